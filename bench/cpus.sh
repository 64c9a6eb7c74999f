# Shared by the benchmark scripts (sourced): the processors they run on.
#
# The goals compare the service with nginx and Go on a two-core machine that
# the servers and wrk share: on a larger machine, a benchmark runs itself and
# everything it starts on two of its processors, so that its figures compare
# with those. BENCH_CPUS chooses others, as taskset takes them ("2,3",
# "0-3"); BENCH_CPUS=all runs on every processor.

# The processors this process may run on, one per line.
allowed_cpus() {
  local list part
  list=$(awk '$1 == "Cpus_allowed_list:" { print $2 }' /proc/self/status)
  local IFS=,
  for part in $list; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}

# pin_cpus SCRIPT ARGS...: runs the script again on the chosen processors,
# once (BENCH_PINNED tells the second run); returns when there is nothing to
# pin. Sets BENCH_CPU_NOTE for the report.
pin_cpus() {
  if [ -n "${BENCH_PINNED:-}" ]; then
    BENCH_CPU_NOTE="on processors $BENCH_PINNED"
    return 0
  fi
  local want=${BENCH_CPUS:-}
  if [ "$want" = all ]; then
    BENCH_CPU_NOTE="on all $(nproc) processors"
    return 0
  fi
  if [ -z "$want" ]; then
    local -a cpus
    mapfile -t cpus < <(allowed_cpus)
    if ((${#cpus[@]} <= 2)); then
      BENCH_CPU_NOTE="on all ${#cpus[@]} processors"
      return 0
    fi
    want="${cpus[0]},${cpus[1]}"
  fi
  command -v taskset >/dev/null || die "taskset (util-linux) is needed to choose processors"
  BENCH_PINNED=$want exec taskset -c "$want" "$@"
}
