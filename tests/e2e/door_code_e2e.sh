#!/usr/bin/env bash
# End to end, in the sandbox: with door codes switched on, a visitor types "#" and the door
# code at once, a key every 0.3 s, without waiting for the door-code window. The lock relay
# pulls, the management centre gets the unlock report with reason 27, and no flat is called:
# the cloud relay at 10.0.0.3, which gets a copy of every call ask, gets none. A room number
# dialled afterwards does reach it (the listener is awake). A "#" typed with stationctl type on
# the idle screen saves the station's answer, given once its wait for a "*" (the installer
# login) is over: the box saying door codes are off, and once they are on, the door-code entry.
#
#   door_code_e2e.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
e2e_name=door-code
e2e_log_lines=40
fail_detail() {
  echo "--- centre got"; cat "$centre_log" 2>/dev/null || true
  echo "--- cloud relay got"; cat "$cloud_log" 2>/dev/null || true
  echo "--- board events"; tail -n 20 "$root/sim/events.log" 2>/dev/null || true
  screen_detail
}
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/installer_lib.sh"

door_code=274819
installer=407215
cloud_log=$work/cloud.log

# The cloud relay's copy of the station's call asks (family 3, code 1), one a line.
call_asks() {
  [ -f "$cloud_log" ] || return 0
  awk 'substr($0, 77, 4) == "0301"' "$cloud_log"
}
call_asks_at_least() { [ "$(call_asks | wc -l)" -ge "$1" ]; }
key() { "$ctl" --root "$root" key "$1" >/dev/null || fail "key $1"; }

install_passwords $door_code $installer
"$sandbox" start --root "$root" --build "$build" || fail "the sandbox did not start"
start_centre
rm -f "$work/cloud.ready"
"$sandbox" exec --root "$root" -- python3 "$src/tests/e2e/record_peer.py" 10.0.0.3 "$cloud_log" \
  "$work/cloud.ready" >>"$work/cloud.out" 2>&1 &
disown
wait_for "the cloud relay did not start" test -e "$work/cloud.ready"

first_start

# What stationctl type saves for a last "#" on the idle screen: the answer, not the "#" the
# station holds for a "*". Door codes are off: the box that says so, which closes by itself
# after about a second (saved as seen even when it has closed before the screen settled).
"$ctl" --root "$root" type "#" "$work/hash-off.png" >/dev/null || fail "stationctl type #"
seen=$(shot_shows "$work/hash-off.png")
grep -q 'a message box is open: .*"This function is disabled"' <<<"$seen" ||
  fail "stationctl type \"#\" saved, with door codes off: $seen"
wait_for "the box never closed, or the idle screen kept something typed" idle_ready

# Door codes are off on a new station: the installer switches them on.
login $installer
press 1; wait_screen system_settings
press 4; wait_screen password_manage
press 2                                # door code on, saved when the screen is left
press "*"; wait_screen system_settings
door_codes_on() { [ "$(config_byte 125)" = 0 ]; }
wait_for "the door code switch was not saved" door_codes_on
press "*"; wait_screen root
press "*"; wait_screen xhome

# With door codes on, the door-code entry; "*" leaves it (seconds into the entry's 30 s).
wait_for "no idle screen with nothing open and nothing typed" idle_ready
"$ctl" --root "$root" type "#" "$work/hash-on.png" >/dev/null || fail "stationctl type #"
seen=$(shot_window "$work/hash-on.png")
[ "$seen" = public_password ] ||
  fail "stationctl type \"#\" saved, with door codes on: $seen ($(shot_shows "$work/hash-on.png"))"
press "*"
wait_for "the door-code entry was not left for the idle screen with nothing typed" idle_ready

# "#" and the code at once: a key every 0.3 s, whatever the screen shows meanwhile.
ons=$(relay_ons)
key "#"
for k in $(grep -o . <<<"$door_code#"); do
  sleep 0.3
  key "$k"
done
wait_for "the door code typed at once did not open the door" relay_ons_at_least $((ons + 1))
wait_for "no report of the opening" centre_count_at_least 0401 1
line=$(centre_got 0401 | tail -n 1)
[ "${line:88:2}" = 1b ] || fail "the opening was reported with reason ${line:88:2}"
wait_screen xhome
# A flat call would have asked by now: the intercept queries take 1.5 s, then the first call
# ask goes to the flat and its copy to the cloud relay. The lock closes again after its
# unlock time, which is longer.
wait_for "the lock stayed open" relay_is off
[ "$(call_asks | wc -l)" = 0 ] || fail "a flat was called: $(call_asks | head -n 1)"

# The listener hears a call when there is one: room 101 is dialled, then hung up. The number
# goes at once, as a visitor types it: the dialing window dials by itself 5 s after a key, so
# keys typed one by one on a busy machine could dial "1" or "10" (the keys typed after the
# "1" are held for the dialing window on its way).
wait_for "no idle screen with nothing open and nothing typed to dial from" idle_ready
key "101#"
wait_for "the call to room 101 never reached the cloud relay" call_asks_at_least 1
key "*"
# No flat answers: the call may have ended by itself before the "*" came. The "*" then
# reached what followed it, a box (which takes it and closes by itself) or the idle screen
# (where the station drops a lone "*" 10 s later): every way ends on the idle screen with
# nothing open and nothing typed.
wait_for "the call was not hung up" idle_ready
echo "e2e: door code typed at once opened the door and called nobody"
