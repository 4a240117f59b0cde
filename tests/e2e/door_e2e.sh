#!/usr/bin/env bash
# End to end: the station in its sandbox talks to the simulated MCU at start-up (four version
# queries, the edition, the MAC read, the first handshake, the MCU watchdog started and fed),
# the exit button releases the lock, and opening and closing the door locks it again.
#
#   door_e2e.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
e2e_name=door
e2e_log_lines=40
fail_detail() {
  "$ctl" --root "$root" mcu 2>/dev/null || true
  echo "--- board events"; grep -v "watchdog\|vpost" "$root/sim/events.log" 2>/dev/null | tail -n 25 || true
}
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

# The board's events name the station's input reads (it reads once a tick): the read at which
# it first saw each new input level, and the read after which it switched the relay. Counted
# in those reads, the lock's timing is the station's own, whatever the pace of the machine.
events=$root/sim/events.log
# The read number of each "relay on" / "relay off" line, one a line.
relay_reads() { sed -n "s/^[0-9]* relay $1, read \([0-9]*\)\$/\1/p" "$events"; }
relay_count() { relay_reads "$1" | wc -l; }
relay_count_above() { [ "$(relay_count "$1")" -gt "$2" ]; }
# The first read after read $2 at which the station saw the door $1 (open / closed).
door_read_after() {
  awk -v want="gpio-in door $1 " -v after="$2" '
    index($0, want) { n = $NF; if (n + 0 > after + 0) { print n; exit } }' "$events"
}
# The unlock time (seconds, byte 0x78 of the saved settings) in the station's reads.
unlock_reads=$(( $(od -An -tu1 -j 120 -N1 "$root/mnt/nand1-2/working/config.ini" | tr -d ' ') * 10 ))
[ "$unlock_reads" -gt 0 ] || fail "no unlock time in config.ini"

# The exit button releases the lock for the unlock time; the door opened and shut again locks
# it as soon as the station has counted the door shut: on its 10th closed reading in a row
# (1 s), long before the unlock time runs out. The relay goes off at whichever comes first of
# that reading and the unlock time's end. The lock's tick reads the button and then counts the
# unlock time: the press's own tick is the first of it, so the time ends unlock_reads - 1 reads
# after the read that released the relay (a card's or a remote unlock's release comes from
# another thread, before or after that count: door_e2e_tests takes either for its card). The
# door counts as shut only once it had counted as open: 3 open readings in a row. Should the
# script be held up so that the unlock time ended first, the press is made again.
for attempt in 1 2 3; do
  ons=$(relay_count on)
  offs=$(relay_count off)
  "$ctl" --root "$root" exit >/dev/null || fail "exit button"
  wait_for "the exit button did not release the lock" relay_count_above on "$ons"
  on_read=$(relay_reads on | sed -n "$((ons + 1))p")
  "$ctl" --root "$root" door open >/dev/null
  "$ctl" --root "$root" door close >/dev/null
  wait_for "the lock was not closed again" relay_count_above off "$offs"
  off_read=$(relay_reads off | sed -n "$((offs + 1))p")
  open_read=$(door_read_after open "$on_read")
  shut_read=$([ -n "$open_read" ] && door_read_after closed "$open_read" || true)
  time_end=$((on_read + unlock_reads - 1))
  due=$time_end door_due=
  if [ -n "$shut_read" ] && [ $((shut_read - open_read)) -ge 3 ]; then
    door_due=$((shut_read + 9))
    [ "$door_due" -lt "$due" ] && due=$door_due
  fi
  [ "$off_read" -eq "$due" ] ||
    fail "the relay went off at read $off_read (on at read $on_read, the door open at read" \
         "${open_read:-none}, shut at read ${shut_read:-none}): not at read $due, whichever came first" \
         "of the 10th closed reading (read ${door_due:-none}) and the unlock time's end (read $time_end)"
  if [ -n "$door_due" ] && [ "$door_due" -lt "$time_end" ]; then
    echo "door shut at read $shut_read, relay released at read $off_read (relay on at read $on_read)"
    break
  fi
  echo "attempt $attempt: the unlock time ($unlock_reads reads) ended first, at read $off_read" \
       "(the door shut at read ${shut_read:-none}); again"
  [ "$attempt" -lt 3 ] || fail "three times the unlock time ran out before the door was opened and shut"
done
echo "e2e: MCU start-up frames, exit button, door re-lock"
