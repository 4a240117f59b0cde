#!/usr/bin/env bash
# End to end, in the sandbox: the installer logs in, switches the door code on and changes
# it, and a visitor opens the door with the new code (the lock relay pulls, and the scripted
# management centre gets the unlock report with reason 27); a wrong code is reported with
# reason 11 and opens nothing. The installer sets the date (the station's clock follows), the
# unlock time and the ring volume; after a restart the values are back and the new code
# still opens the door.
#
#   installer_e2e.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
e2e_name=installer
e2e_log_lines=40
fail_detail() {
  echo "--- centre got"; cat "$centre_log" 2>/dev/null || true
  echo "--- board events"; tail -n 20 "$root/sim/events.log" 2>/dev/null || true
  screen_detail
}
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/installer_lib.sh"

door_code=861342     # this installation's door code and installer password
installer=407215
new_code=505127

# An unlock report (family 4, code 1) as the table gives it: the system prefix, to the
# centre's address code, from the station's (door station 1 of building 01, unit 1), the
# station's challenge and response (16 bytes), family, code, 7 data bytes: sequence number
# (2), reason, four bytes FF.
report_ok() {
  local reason=$1 line
  line=$(centre_got 0401 | tail -n 1)
  [[ $line =~ ^4b41564b4156a5a5a5a5110000000000320101000100[0-9a-f]{32}04010700[0-9a-f]{4}${reason}ffffffff$ ]]
}

install_passwords $door_code $installer
"$sandbox" start --root "$root" --build "$build" || fail "the sandbox did not start"
start_centre

first_start

# Door codes are off on a new station: the installer switches them on and changes the code.
login $installer
press 1; wait_screen system_settings
press 4; wait_screen password_manage
press 2                                # door code on
press 3; wait_screen background        # change the door code
press "$door_code#"
press "$new_code#"
press "$new_code#"                     # stored; back to the password screen
wait_screen password_manage
[ "$(config_byte 125)" = 0 ] || fail "the door code switch was not saved"
press "*"; wait_screen system_settings
press "*"; wait_screen root
press "*"; wait_screen xhome

# A wrong code: reported with reason 11 (0x0B), the lock stays shut.
ons=$(relay_ons)
press "#"; wait_screen public_password
press "111111#"
wait_for "no report of the wrong code" centre_count_at_least 0401 1
report_ok 0b || fail "the wrong code's report: $(centre_got 0401 | tail -n 1)"
# The refusal's notice closes by itself (1.5 s); "*" on the emptied entry then leaves. The "*"
# goes once the notice has been seen and has closed again (seen within 3 s, or let go): one
# that still reaches the notice is dropped, and the idle return brings the station home. On a
# busy machine the entry may have gone home by itself before the script looks: then no "*".
seen_by=$((SECONDS + 3))
until box_open || [ $SECONDS -ge $seen_by ]; do sleep 0.1; done
notice_closed() { entry_without_box || on_screen xhome; }
wait_for "the refusal's notice never closed" notice_closed
if on_screen public_password; then "$ctl" --root "$root" key "*" >/dev/null; fi
wait_screen xhome
[ "$(relay_ons)" = "$ons" ] || fail "a wrong code opened the door"
# Opened by the new code: the relay pulls, the report has reason 27 (0x1B).
press "#"; wait_screen public_password
press "$new_code#"
wait_for "the new code did not open the door" relay_ons_at_least $((ons + 1))
wait_for "no report of the opening" centre_count_at_least 0401 2
report_ok 1b || fail "the opening's report: $(centre_got 0401 | tail -n 1)"
wait_screen xhome
wait_for "the lock stayed open" relay_is off

# Date and time, then unlock time and ring volume.
login $installer
press 1; wait_screen system_settings
press 1; wait_screen background        # date and time: year, month, day, hour, minute, second
press "2027s12s25s13s45s30#"
wait_screen system_settings
clock=$("$ctl" --root "$root" clock)
[[ $clock =~ ^2027-12-25\ 13:(4[5-9]|5[0-9]): ]] || fail "the clock reads $clock"
press 5; wait_screen background        # unlock time
press "7#"
wait_screen system_settings
[ "$(config_byte 120)" = 7 ] || fail "unlock time saved as $(config_byte 120)"
press 2; wait_screen volume_settings
press 1                                # ring volume level 2 -> 3
press "*"; wait_screen system_settings
[ "$(config_byte 74)$(config_byte 75)" = 9090 ] || fail "ring volume saved as $(config_byte 74)/$(config_byte 75)"
press "*"; wait_screen root
press "*"; wait_screen xhome

# A restart, as after a power cut: the values are read back, and the new code opens.
"$sandbox" stop --root "$root" >/dev/null || fail "stop"
"$sandbox" start --root "$root" --build "$build" >/dev/null || fail "the sandbox did not start again"
start_centre
wait_screen xhome
ons=$(relay_ons)
first_key "#"
wait_screen public_password
press "$new_code#"
wait_for "the new code no longer opens after the restart" relay_ons_at_least $((ons + 1))
wait_for "no report after the restart" centre_count_at_least 0401 3
report_ok 1b || fail "the report after the restart: $(centre_got 0401 | tail -n 1)"
for check in "120 7 unlock time" "74 90 ring volume" "125 0 door code switch"; do
  read -r at want what <<<"$check"
  [ "$(config_byte "$at")" = "$want" ] || fail "$what after the restart: $(config_byte "$at")"
done
echo "e2e: installer login, door code changed and opening by it reported, date, values after a restart"
