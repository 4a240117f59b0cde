#!/usr/bin/env bash
# End to end: the station in its sandbox talks to the simulated MCU at start-up (four version
# queries, the edition, the MAC read, the first handshake, the MCU watchdog started and fed),
# the exit button releases the lock, and opening and closing the door locks it again.
#
#   door_e2e.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
e2e_name=door
e2e_log_lines=40
fail_detail() { "$ctl" --root "$root" mcu 2>/dev/null || true; }
source "$(dirname "$0")/lib.sh"
mcu() { "$ctl" --root "$root" mcu 2>/dev/null | awk -v k="$1" '$1 == k { print $2 }'; }

"$sandbox" start --root "$root" --build "$build" || fail "the sandbox did not start"

# Start-up ends by starting the MCU watchdog; the window manager feeds it from then on.
mcu_at_least() { [ "$(mcu "$1")" -ge "$2" ] 2>/dev/null; }
wait_for "the MCU watchdog was never started" mcu_at_least watchdog_started 1
wait_for "the MCU watchdog is not fed" mcu_at_least watchdog_feeds 1
[ "$(mcu version_queries)" = 4 ] || fail "version queries: $(mcu version_queries)"
[ "$(mcu edition)" = 2 ] || fail "edition: $(mcu edition)"
[ "$(mcu mac_reads)" -ge 1 ] || fail "the MAC was never read"
[ "$(mcu handshake_first)" = 1 ] || fail "no first handshake"
[ "$(mcu handshake_periodic)" = 0 ] || fail "periodic handshakes for firmware version 11"
# The speaker step goes out from a timer, three times 1 s apart from the end of start-up.
mcu_is() { [ "$(mcu "$1")" = "$2" ]; }
wait_for "the speaker step never reached 4" mcu_is spk_volume 4

[ "$("$ctl" --root "$root" relay)" = "relay off" ] || fail "the relay is on at rest"
relay_is() { [ "$("$ctl" --root "$root" relay)" = "relay $1" ]; }
pressed=$SECONDS
"$ctl" --root "$root" exit >/dev/null || fail "exit button"
wait_for "the exit button did not release the lock" relay_is on
"$ctl" --root "$root" door open >/dev/null
# The door counts as shut after 1 s of closed readings, and the relay is released then, long
# before the unlock time of 30 s runs out: it was the shut door that locked, not the time.
"$ctl" --root "$root" door close >/dev/null
wait_for "the shut door did not lock again" relay_is off
[ $((SECONDS - pressed)) -lt 25 ] ||
  fail "the lock closed only $((SECONDS - pressed)) s after the press (its unlock time)"
grep -q "relay on" "$root/sim/events.log" || fail "no relay event"
echo "e2e: MCU start-up frames, exit button, door re-lock"
