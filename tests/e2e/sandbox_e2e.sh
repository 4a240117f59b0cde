#!/usr/bin/env bash
# End to end: the sandbox tool lays out the board's tree and starts the station; the station
# paints its screen; stationctl saves the screen as a PNG; stopping the sandbox leaves no
# process of it behind.
#
#   sandbox_e2e.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh"

"$sandbox" start --root "$root" --build "$build" --peers 2 || fail "the sandbox did not start"

# The board's tree, with the programs in the working directory.
for d in mnt/nand1-2/working/Resources mnt/nand1-1 mnt/nand1-2/update mnt/nand1-2/default tmp sim; do
  [ -d "$root/$d" ] || fail "missing $d"
done
for p in launcher Vorn lumivex; do
  [ -x "$root/mnt/nand1-2/working/$p" ] || fail "missing program $p"
done

# Wait for the station to come up far enough to paint its screen. This waits for processes to
# start; the bound only keeps a broken build from hanging the run.
fb=$root/sim/fb0
painted() { [ "$(stat -c %s "$fb" 2>/dev/null || echo 0)" -eq 261120 ] && ! cmp -s -n 261120 "$fb" /dev/zero; }
wait_for "the screen stayed blank" painted

# The station lives in namespaces of its own, wired to the building network.
"$sandbox" exec --root "$root" --station -- ip -o link show eth0 >/dev/null ||
  fail "no eth0 on the station's side"
peer_addrs=$("$sandbox" exec --root "$root" -- ip -o -4 addr show dev bnet0)
for a in 10.0.0.100 10.0.0.1 10.1.0.2; do
  grep -q "inet $a/8" <<<"$peer_addrs" || fail "building network lacks $a"
done
[ "$("$sandbox" exec --root "$root" --station -- readlink /proc/self/ns/net)" != "$(readlink /proc/self/ns/net)" ] ||
  fail "the station shares this network namespace"

"$ctl" --root "$root" screenshot "$work/screen.png" >/dev/null || fail "stationctl screenshot failed"
python3 "$src/tests/e2e/check_png.py" "$work/screen.png" 480 272 || fail "the screenshot is not the station's screen"

# Every process of the sandbox, before stopping it.
pids=()
collect() {
  local p=$1 c
  pids+=("$p")
  for c in $(cat "/proc/$p/task/"*/children 2>/dev/null); do collect "$c"; done
}
collect "$(cat "$root/sandbox/pid")"
# At least the sandbox's two first processes and launcher (Vorn may be between two runs).
[ ${#pids[@]} -ge 3 ] || fail "expected the sandbox and launcher running, found pids ${pids[*]}"

leftover() {
  local p
  for p in "${pids[@]}"; do
    [ -d "/proc/$p" ] || continue
    if grep -qszx "STATION_ROOT=$root" "/proc/$p/environ" ||
       tr '\0' '\n' <"/proc/$p/cmdline" 2>/dev/null | grep -qF "$root"; then
      echo "$p"
    fi
  done
}
[ -n "$(leftover)" ] || fail "cannot recognise the sandbox's processes"
"$sandbox" stop --root "$root" >/dev/null || fail "stop failed"
left=$(leftover)
[ -z "$left" ] || fail "processes of the sandbox still run: $left"
"$sandbox" status --root "$root" >/dev/null && fail "status still reports a running station"
echo "e2e: sandbox started, screen captured, sandbox stopped with nothing left running"
