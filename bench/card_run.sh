# shellcheck shell=bash
# Sourced by the card benchmarks inside the private pcscd's namespaces: puts
# the virtual card in reader 0 and starts the service beside it, and stops
# both when the shell exits. Needs BUILD_DIR (the Release build) and die.

CARD_PID=
SVC_PID=
# shellcheck disable=SC2317  # called by the trap
stop_card_and_service() {
  for p in $SVC_PID $CARD_PID; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
}
trap stop_card_and_service EXIT

# start_card WORK [virtual_eid option...]: returns once pcscd sees the card.
start_card() {
  local work=$1 _
  shift
  "$BUILD_DIR/testing/virtual_eid" --reader 0 --ready "$work/card.ready" "$@" 2>"$work/card.log" &
  CARD_PID=$!
  for _ in $(seq 300); do
    [ -e "$work/card.ready" ] && break
    kill -0 "$CARD_PID" 2>/dev/null || break
    sleep 0.05
  done
  [ -e "$work/card.ready" ] || die "the virtual card did not become ready: $(cat "$work/card.log")"
}

# start_service WORK PORT [NAME=value...]: the service with a home of its own
# (WORK/home) and the given environment; returns once it listens and has
# written its token, whose path is then in TOKEN.
start_service() {
  local work=$1 port=$2 up='' _
  shift 2
  mkdir -p "$work/home"
  env -u ORDIVEX_ALLOWED_ORIGINS -u ORDIVEX_ALLOW_NO_TOKEN -u XDG_CONFIG_HOME \
    HOME="$work/home" ORDIVEX_PORT="$port" "$@" "$BUILD_DIR/ordivex" 2>"$work/service.log" &
  SVC_PID=$!
  TOKEN=$work/home/.config/zentavolta-ordivex/token
  for _ in $(seq 250); do
    if [ -s "$TOKEN" ] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      up=1
      break
    fi
    sleep 0.02
  done
  [ -n "$up" ] || die "the service did not start: $(cat "$work/service.log")"
}
