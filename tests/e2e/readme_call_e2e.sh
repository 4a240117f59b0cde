#!/usr/bin/env bash
# End to end, in the sandbox: the README's visitor's call, typed right after the start has
# returned, as tools/run-station starts the station (it returns once the idle screen is up).
# On a first start the language choice closes by itself first; on a restart the idle screen
# comes straight away. Both times the unit of flat 1201 answers, hears the microphone, opens
# the door and saves its picture in the sandbox. A unit still waiting when the sandbox is
# stopped says so.
#
#   readme_call_e2e.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
e2e_name=readme-call
e2e_log_lines=40
fail_detail() {
  echo "--- the unit printed"; cat "$work/unit.out" 2>/dev/null || true
  echo "--- the screen: $("$ctl" --root "$root" screen 2>&1 || true)"
}
source "$(dirname "$0")/lib.sh"

# The README's three lines, the unit in the background; returns once the unit has ended.
readme_call() {
  "$sandbox" unit --root "$root" 1201 >"$work/unit.out" 2>&1 &
  local unit=$!
  "$ctl" --root "$root" mic tone 1000 >/dev/null || fail "mic tone"
  "$ctl" --root "$root" key 1201# >/dev/null || fail "key 1201# ($1)"
  local rc=0
  wait "$unit" || rc=$?
  [ "$rc" = 0 ] || fail "the unit ended with status $rc ($1)"
  for step in "^ringing" "^talked: heard the station's microphone: a 1000 Hz tone" "^door: opened" \
              "^saved the newest picture received .* as $root/indoor-1201-1.jpg\$"; do
    grep -q "$step" "$work/unit.out" || fail "the unit did not print \"$step\" ($1)"
  done
  [ -s "$root/indoor-1201-1.jpg" ] || fail "no picture in the sandbox ($1)"
  rm -f "$root/indoor-1201-1.jpg"
}
relay_ons() { grep -c "relay on" "$root/sim/events.log" || true; }

# A first start: back at the idle screen, past the language choice nobody answered.
"$sandbox" start --root "$root" --build "$build" --fresh --wait-idle 300 >"$work/start.out" 2>&1 ||
  fail "the first start did not reach the idle screen: $(tail -n 3 "$work/start.out")"
[ "$("$ctl" --root "$root" screen | cut -d: -f1)" = idle ] || fail "start returned before the idle screen"
readme_call "first start"
[ "$(relay_ons)" -ge 1 ] || fail "the lock never opened on the first start"

# A restart of the same station.
"$sandbox" start --root "$root" --build "$build" --replace --wait-idle 300 >"$work/start.out" 2>&1 ||
  fail "the restart did not reach the idle screen: $(tail -n 3 "$work/start.out")"
readme_call "restart"

# A unit waiting for a call when the sandbox stops says why it ended.
out=$work/unit-stopped.out
: >"$out"
"$sandbox" unit --root "$root" 1201 >"$out" 2>&1 &
unit=$!
waiting() { grep -q "^waiting for a call" "$out"; }
wait_for "the unit never waited for a call" 60 waiting
"$sandbox" stop --root "$root" >/dev/null
rc=0
wait "$unit" || rc=$?
[ "$rc" != 0 ] || fail "a unit ended by the sandbox's stop exited with status 0"
grep -q "sandbox in $root was stopped" "$out" || fail "the unit did not say the sandbox stopped: $(cat "$out")"
grep -q "Killed" "$out" && fail "the unit's end shows the shell's Killed notice"
echo "e2e: the README's call works on a first start and on a restart"
