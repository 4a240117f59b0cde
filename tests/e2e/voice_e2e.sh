#!/usr/bin/env bash
# End to end: the station in its sandbox brings the voice processor up (stationctl voice shows
# the start register cleared, the amplifier off and the speaker muted), and a tuning tool on
# the building network, written from the packet table, identifies the station and reboots it;
# the sandbox's launcher starts it again and the processor is configured once more.
#
#   voice_e2e.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
e2e_name=voice
e2e_log_lines=40
fail_detail() { "$ctl" --root "$root" voice 2>/dev/null | tail -n 20 || true; }
source "$(dirname "$0")/lib.sh"
# Start-ups the chip has seen configured: the start register cleared, amplifier off, muted.
configured() {
  "$ctl" --root "$root" voice 2>/dev/null |
    awk 'prev2 == "write 1E3A 0000" && prev == "amp off" && $0 == "write 1E3F 0000" { n++ }
         { prev2 = prev; prev = $0 } END { print n + 0 }'
}
configured_at_least() { [ "$(configured)" -ge "$1" ]; }

"$sandbox" start --root "$root" --build "$build" --peers 1 || fail "the sandbox did not start"
wait_for "the voice processor was never configured" configured_at_least 1
"$ctl" --root "$root" voice | head -1 | grep -qx "answers yes" || fail "the chip is silent"

# The tuning tool at 10.1.0.1:1188: identify by broadcast, then reboot the station at the
# address the identify reply came from.
tool=$(cat <<'PY'
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.bind(("10.1.0.1", 1188))
s.settimeout(int(sys.argv[1]))
tag = b"FM_DEBUG*\0"
def ask(code, to):
    s.sendto(tag + bytes([code, 13, 0]), (to, 1188))
    return s.recvfrom(2048)
reply, (station, _) = ask(0, "10.255.255.255")
assert reply[:10] == tag and reply[10] == 1, reply
assert reply[11] | reply[12] << 8 == len(reply) and reply[-1] == 0, reply
reply, _ = ask(2, station)
assert reply == tag + bytes([3, 13, 0]), reply
print(station)
PY
)
station=$("$sandbox" exec --root "$root" -- python3 -c "$tool" "$E2E_BOUND_S") || wait_failed "the tuning tool got no answer"
[ -n "$station" ] || fail "no station address"

# The reboot goes through the MCU and the board; the launcher starts the program again.
wait_for "no reboot through the MCU" grep -q "mcu-reboot" "$root/sim/events.log"
wait_for "the processor was not configured again after the reboot" configured_at_least 2
echo "e2e: voice processor configured, tuning tool identified and rebooted $station, configured again"
