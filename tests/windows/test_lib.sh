# What the Windows checks' shell scripts share, sourced after they set
# `script` (their name, for messages), `work` (a scratch folder whose *.log
# files a failure shows) and `prefix` (the Wine prefix):
#
#   script=msi_test.sh work=$(mktemp -d) prefix=...
#   . "$here/test_lib.sh"

# A Windows program in the prefix.
run() { "$here/wine_run.sh" --prefix "$prefix" "$@"; }

# Says what went wrong and shows the logs, then exits 1.
fail() {
  echo "$script: $*" >&2
  for log in "$work"/*.log; do
    [ -s "$log" ] && sed "s|^|$(basename "$log"): |" "$log" >&2
  done
  exit 1
}

# Waits up to 30 s for a condition (a command).
await() {
  tries=0
  until "$@"; do
    tries=$((tries + 1))
    [ "$tries" -le 150 ] || return 1
    sleep 0.2
  done
}

# The data of the value $2 of the registry key $1, as reg query shows it;
# empty when there is none.
reg_value() {
  run reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z]* *//p"
}

# A TCP port on 127.0.0.1 that nothing listens on now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
