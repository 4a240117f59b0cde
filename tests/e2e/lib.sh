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
cleanup() {
  "$sandbox" stop --root "$root" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  if declare -F fail_detail >/dev/null; then fail_detail; fi
  [ -f "$root/sandbox/station.log" ] && { echo "--- station log"; tail -n "${e2e_log_lines:-30}" "$root/sandbox/station.log"; }
  exit 1
}
# wait_for WHAT SECS COMMAND...: waits for the station to get somewhere; the bound only
# keeps a broken build from hanging.
wait_for() {
  local what=$1 secs=$2
  shift 2
  local deadline=$((SECONDS + secs))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || fail "$what"
    sleep 0.05
  done
}
# A command in the station's namespaces; the pid of one of its programs there (the oldest of
# that name: a program's short-lived flush child bears its name until it renames itself).
station() { "$sandbox" exec --root "$root" --station -- "$@"; }
pid_of() { station pgrep -o -x "$1" || true; }
