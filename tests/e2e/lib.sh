# Shared start of the sandbox end-to-end scripts, sourced with SOURCE_DIR BUILD_DIR as $1 $2.
# Before sourcing, a script may set e2e_name (part of the work directory's name) and
# e2e_log_lines (how much of the station log a failure shows), and may define fail_detail
# (what else a failure prints before the log).
src=$1
build=$2
sandbox=$src/tools/station-sandbox
ctl=$build/tools/stationctl/stationctl
work=$(mktemp -d "${TMPDIR:-/tmp}/station-${e2e_name:-e2e}-XXXXXX")
root=$work/root

# The bound of every wait for the station, a peer or a file: a start, a first picture, an
# answer. It only ends a broken build's run; a busy machine's slowness stays well inside it,
# so it is the same everywhere and sets no pace (the ctest time-outs allow for it).
readonly E2E_BOUND_S=120
export E2E_BOUND_S

cleanup() {
  "$sandbox" stop --root "$root" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  if [ -n "${e2e_wait_ran_out:-}" ]; then under_way; fi
  if declare -F fail_detail >/dev/null; then fail_detail; fi
  [ -f "$root/sandbox/station.log" ] && { echo "--- station log"; tail -n "${e2e_log_lines:-30}" "$root/sandbox/station.log"; }
  exit 1
}

# The peers a script started, for what a wait that runs out shows: "NAME|PID|OUTPUT".
e2e_peers=()
# watch_peer NAME PID [OUTPUT]: a peer (indoor unit, centre) started in the background.
watch_peer() { e2e_peers+=("$1|$2|${3:-}"); }
# What was still under way: the sandbox and the station's programs, each peer (running or
# ended) and the last lines it printed, the screen. The station's log follows in fail.
under_way() {
  local holder entry name pid out p
  echo "--- still under way"
  holder=$(cat "$root/sandbox/pid" 2>/dev/null || true)
  if [ -n "$holder" ] && kill -0 "$holder" 2>/dev/null; then
    echo "sandbox: pid $holder running"
    for p in launcher Vorn lumivex; do
      pid=$(pid_of "$p")
      if [ -n "$pid" ]; then echo "  $p: pid $pid running"; else echo "  $p: not running"; fi
    done
    echo "  screen: $("$ctl" --root "$root" screen 2>&1 | head -n 1)"
  else
    echo "sandbox: ${holder:+pid $holder }not running"
  fi
  for entry in ${e2e_peers[@]+"${e2e_peers[@]}"}; do
    IFS='|' read -r name pid out <<<"$entry"
    if kill -0 "$pid" 2>/dev/null; then echo "$name: pid $pid running"; else echo "$name: pid $pid ended"; fi
    if [ -n "$out" ] && [ -f "$out" ]; then
      echo "--- the last lines $name printed ($out)"
      tail -n 15 "$out"
    fi
  done
}
# A wait that ran out: what it waited for and what was still under way, then as any failure.
wait_failed() {
  e2e_wait_ran_out=1
  fail "$1 (not within ${E2E_BOUND_S} s)"
}
# wait_for WHAT COMMAND...: waits until COMMAND succeeds (the station got somewhere, a peer
# answered, a file appeared); after E2E_BOUND_S it fails with WHAT and what was under way.
wait_for() {
  local what=$1
  shift
  local deadline=$((SECONDS + E2E_BOUND_S))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || wait_failed "$what"
    sleep 0.1
  done
}
# The idle screen with nothing open over it and nothing typed on its command line, and the
# keypad read (as stationctl reads the panel): a key pressed now is the idle screen's own. The
# station leaves this state by itself only for what it is sent (a call, a notice).
idle_ready() { "$ctl" --root "$root" wait-idle 0 >/dev/null 2>&1; }
# A command in the station's namespaces; the pid of one of its programs there (the oldest of
# that name: a program's short-lived flush child bears its name until it renames itself).
station() { "$sandbox" exec --root "$root" --station -- "$@"; }
pid_of() { station pgrep -o -x "$1" 2>/dev/null || true; }
