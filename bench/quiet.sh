# Shared by the benchmark scripts (sourced): wait for a quiet machine.

# CPU busy share of the whole machine over one second, in percent.
busy() {
  local a b
  read -r _ a1 a2 a3 a4 a5 a6 a7 a8 _ </proc/stat
  sleep 1
  read -r _ b1 b2 b3 b4 b5 b6 b7 b8 _ </proc/stat
  a=$((a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8))
  b=$((b1 + b2 + b3 + b4 + b5 + b6 + b7 + b8))
  local idle=$(((b4 + b5) - (a4 + a5)))
  echo $((100 - 100 * idle / (b - a > 0 ? b - a : 1)))
}

# Waits up to $1 seconds for the machine to be under 15% busy; sets
# BUSY_BEFORE to the last reading.
wait_quiet() {
  local waited=0 load
  load=$(busy)
  while ((load > 15 && waited < $1)); do
    ((waited == 0)) && say "machine busy (${load}% CPU); waiting up to ${1}s for it to quieten"
    sleep 4
    waited=$((waited + 5))
    load=$(busy)
  done
  BUSY_BEFORE=$load
}
