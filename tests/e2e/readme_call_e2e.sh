#!/usr/bin/env bash
# End to end, in the sandbox: the README's visitor's call, typed right after the start has
# returned, as tools/run-station starts the station (it returns once the idle screen is up).
# On a first start the language choice closes by itself first; on a restart the idle screen
# comes straight away. Both times the unit of flat 1201 answers, hears the microphone, opens
# the door and saves its picture in the sandbox. A unit that starts slowly, as on a busy
# machine, still gets the call: the unit command returns only once the unit listens. A unit
# still waiting when the sandbox is stopped says so. The README's keys, and what the unit says
# a visitor types, are a room's four digits, without "#".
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

# The unit's pid in the background, from the command's last line; whether it has ended (gone,
# or a zombie its new parent has not reaped yet).
runner_of() { sed -n 's/^indoor unit: listening; it goes on in the background (pid \([0-9]*\)).*/\1/p' "$1"; }
ended() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1) || return 0
  [ -z "$state" ] || [ "$state" = Z ]
}

# The keys the README types for flat 1201: its four digits, which dial at the fourth (a "#"
# after them would do nothing); the unit says the same when it waits for the call.
keys=$(sed -n 's|^ *build/default/tools/stationctl/stationctl --root sandbox key \([^ ]*\) .*|\1|p' \
         "$src/README.md")
[ "$keys" = 1201 ] || fail "the README's visitor types '$keys' to call flat 1201"

# The README's three lines, each run to its end as a person types them; then the unit's run
# in the background to its end. $1: which start; more arguments: the unit's own options.
readme_call() {
  local which=$1
  shift
  "$sandbox" unit --root "$root" 1201 "$@" >"$work/unit.out" 2>&1 ||
    fail "the unit command failed ($which)"
  "$ctl" --root "$root" mic tone 1000 >/dev/null || fail "mic tone"
  grep -qF 'waiting for a call to flat 1201 (a visitor types "1201": it dials at its last digit)' \
    "$work/unit.out" || fail "the unit does not say what a visitor types ($which)"
  "$ctl" --root "$root" key "$keys" >/dev/null || fail "key $keys ($which)"
  local unit
  unit=$(runner_of "$work/unit.out")
  [ -n "$unit" ] || fail "the unit command did not say the unit listens ($which)"
  watch_peer "indoor unit ($which)" "$unit" "$work/unit.out"
  wait_for "the unit never ended ($which)" ended "$unit"
  grep -q "ended with status" "$work/unit.out" && fail "the unit failed ($which)"
  for step in "^ringing" "^talked: heard the station's microphone: a 1000 Hz tone" "^door: opened" \
              "^saved the newest picture received .* as $root/indoor-1201-1.jpg\$"; do
    grep -q "$step" "$work/unit.out" || fail "the unit did not print \"$step\" ($which)"
  done
  [ -s "$root/indoor-1201-1.jpg" ] || fail "no picture in the sandbox ($which)"
  rm -f "$root/indoor-1201-1.jpg"
}
relay_ons() { grep -c "relay on" "$root/sim/events.log" || true; }

# A first start: back at the idle screen, past the language choice nobody answered.
"$sandbox" start --root "$root" --build "$build" --fresh --wait-idle "$E2E_BOUND_S" >"$work/start.out" 2>&1 ||
  wait_failed "the first start did not reach the idle screen: $(tail -n 3 "$work/start.out")"
[ "$("$ctl" --root "$root" screen | cut -d: -f1)" = idle ] || fail "start returned before the idle screen"
readme_call "first start"
[ "$(relay_ons)" -ge 1 ] || fail "the lock never opened on the first start"

# A restart of the same station.
"$sandbox" start --root "$root" --build "$build" --replace --wait-idle "$E2E_BOUND_S" >"$work/start.out" 2>&1 ||
  wait_failed "the restart did not reach the idle screen: $(tail -n 3 "$work/start.out")"
readme_call "restart"

# A unit slow to start, as on a busy machine: it listens only seconds after it was started,
# later than the station asks a flat that does not answer. The keys typed once the command has
# returned still call it. (The wrapper's pause stands for the machine's load.)
mv "$root/sandbox/indoorunit" "$root/sandbox/indoorunit.real"
cat >"$root/sandbox/indoorunit" <<'SLOW'
#!/usr/bin/env bash
sleep 5
exec "$(dirname "$0")/indoorunit.real" "$@"
SLOW
chmod +x "$root/sandbox/indoorunit"
readme_call "slow unit" --wait "$E2E_BOUND_S"
mv -f "$root/sandbox/indoorunit.real" "$root/sandbox/indoorunit"

# A unit waiting for a call when the sandbox stops says why it ended.
out=$work/unit-stopped.out
"$sandbox" unit --root "$root" 1201 >"$out" 2>&1 || fail "the unit command failed: $(cat "$out")"
unit=$(runner_of "$out")
[ -n "$unit" ] || fail "the unit command did not say the unit listens: $(cat "$out")"
watch_peer "indoor unit (sandbox stopped)" "$unit" "$out"
"$sandbox" stop --root "$root" >/dev/null
wait_for "the unit outlived the sandbox" ended "$unit"
grep -q "sandbox in $root was stopped" "$out" || fail "the unit did not say the sandbox stopped: $(cat "$out")"
grep -q "Killed" "$out" && fail "the unit's end shows the shell's Killed notice"
echo "e2e: the README's call works on a first start, on a restart and with a slow unit"
