#!/usr/bin/env bash
# End to end, in the sandbox: the installer logs in, switches the door code on and changes
# it, and a visitor opens the door with the new code (the lock relay pulls, and the scripted
# management centre gets the unlock report with reason 27); a wrong code is reported with
# reason 11, opens nothing, and leaves the entry for another attempt until its idle return is
# due. The installer sets the date (the station's clock follows), the unlock time and the ring
# volume; after a restart the values are back and the new code still opens the door.
#
#   installer_e2e.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
e2e_name=installer
e2e_log_lines=40
fail_detail() {
  echo "--- centre got"; cat "$centre_log" 2>/dev/null || true
  echo "--- board events"; grep -v "watchdog\|vpost" "$root/sim/events.log" 2>/dev/null | tail -n 20 || true
  screen_detail
}
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/installer_lib.sh"
source "$(dirname "$0")/video_lib.sh"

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
# The door code the station keeps (config.ini, 20 bytes from 0x50).
stored_door_code() { dd if="$working/config.ini" bs=1 skip=$((0x50)) count=20 status=none | tr -d '\0'; }
config_is() { [ "$(config_byte "$1")" = "$2" ]; }

# --- Keys on screens that go home by themselves -------------------------------------------------
# Every screen but the idle screen and the call screens goes home after 300 of the station's
# ticks (30 s) without a key. A key is written only while Vorn is held (SIGSTOP): held, the
# station cannot leave its screen, so the script makes sure the screen is the one the key is
# for, with no box over it, and that fewer than 250 ticks have passed since the key before
# (the station's input reads count its ticks); then it writes the key and lets the station
# go on, which takes the key with 5 s to spare. A script held up longer than that never
# writes the key: it waits for the idle return instead (checked in the station's own ticks)
# and the installer's session starts again from the idle screen.
menu_window=       # the screen the next key is for
key_reads=0        # the station's reads when the last key was written
key_at=0           # the clock (ns) just before the last key was written
# key_mark: the station's reads and the clock just before a key is written.
key_mark() { key_reads=$(station_reads); key_at=$(date +%s%N); }
# On the station's side, in one go (Vorn held as briefly as can be): hold Vorn, look, write
# the key or not, let Vorn go on. Prints "key READS", "late READS" or "wait READS".
held_key=$(cat <<'SH'
ctl=$1 match=$2 fb=$3 img=$4 gpio=$5 since=$6 key=$7 window=$8
shift 8  # the windows the screen is told among
vorn=$(pgrep -o -x Vorn) || { echo "no Vorn"; exit 1; }
kill -STOP "$vorn"
trap 'kill -CONT "$vorn"' EXIT
reads=$(awk '$1 == "reads" { print $2 }' "$gpio")
if [ $((reads - since)) -ge 250 ]; then echo "late $reads"; exit 0; fi
case $("$ctl" screen 2>/dev/null) in *"a message box is open"*) echo "wait $reads"; exit 0 ;; esac
[ "$("$match" "$fb" "$img" "$@")" = "$window" ] || { echo "wait $reads"; exit 0; }
"$ctl" key "$key" >/dev/null || { echo "the key $key could not be written"; exit 1; }
echo "key $reads"
SH
)
# menu_key KEY [NEXT]: KEY on menu_window; then waits until NEXT shows (without a box) and
# takes it as the screen of the next key. 1: the idle return came first (no key written).
menu_key() {
  local key=$1 next=${2:-} seen now deadline=$((SECONDS + E2E_BOUND_S))
  while :; do
    now=$(date +%s%N)
    seen=$(station bash -c "$held_key" held_key "$ctl" "$screen_match" "$root/sim/fb0" \
             "$working/Resources/img" "$root/sim/gpio" "$key_reads" "$key" "$menu_window" "${windows[@]}") ||
      fail "key $key on $menu_window: $seen"
    case $seen in
      key\ *) key_reads=${seen#key } key_at=$now; break ;;
      late\ *)
        echo "installer: $((${seen#late } - key_reads)) ticks since the last key on $menu_window:" \
             "too late for \"$key\"; the idle return is waited for and the session made again"
        wait_idle_return "$session_at"
        return 1 ;;
    esac
    [ $SECONDS -lt $deadline ] || wait_failed "$menu_window (without a box) for the key \"$key\""
    sleep 0.1
  done
  if [ -n "$next" ]; then
    shows() { on_screen "$next" && ! box_open; }
    wait_for "the station never showed $next after \"$key\" on $menu_window" shows
    menu_window=$next
  fi
}
# menu_keys KEYS NEXT: each key of KEYS on the same screen, then NEXT.
menu_keys() {
  local keys=$1 i
  for ((i = 0; i < ${#keys} - 1; i++)); do menu_key "${keys:i:1}" || return 1; done
  menu_key "${keys: -1}" "${2:-}"
}
# wait_idle_return MARK [AFTER]: the idle return after the log's MARK, judged in the station's
# own ticks (the numbers of its MSG_TICKs, which its line on the idle return names): 300 ticks
# pass without a key, a box or a window change, and the 301st posts ">>MSG_TIMEUP_30S"; the
# count starts after the last key: AFTER ticks after it when given (what the key itself held
# up, such as a box it opened: its ticks and the tick it closed on), else at some tick after
# it. The wall clock only bounds it from below: the station's ticks keep to a grid of 100 ms,
# and only ticks the station was late with (the key's own hold) may come at once; 3 s are
# allowed for those. Sets idle_ticks (the ticks from the last key to the idle return).
idle_catch_up_ms=3000
wait_idle_return() {
  local at=$1 after=${2:-} line tick from key ms
  # The idle screen's creation ends with the screens' clean-ups (a screen that saves saves
  # there): its last line follows the idle return's.
  home() {
    log_since "$at" | awk '/win_main: idle return on tick/ { i = 1 } i && />>MSG_TIMEUP_30S/ { t = 1 }
                           t && /destructors registered:/ { f = 1 } END { exit !f }' &&
      on_screen xhome
  }
  wait_for "no idle return from $menu_window" home
  ms=$((($(date +%s%N) - key_at) / 1000000))
  line=$(log_since "$at" | grep -a "win_main: idle return on tick" | tail -n 1)
  [[ $line =~ idle\ return\ on\ tick\ ([0-9]+),\ counted\ from\ tick\ ([0-9]+),\ the\ last\ key\ after\ tick\ ([0-9]+) ]] ||
    fail "the idle return's line: $line"
  tick=${BASH_REMATCH[1]} from=${BASH_REMATCH[2]} key=${BASH_REMATCH[3]}
  idle_ticks=$((tick - key))
  [ $((tick - from)) -eq 300 ] ||
    fail "$menu_window went home on tick $tick, the $((tick - from + 1))th tick of its count (from tick" \
         "$from), not the 301st"
  if [ -n "$after" ]; then
    [ $((from - key)) -eq $((after + 1)) ] ||
      fail "$menu_window started its idle count on tick $from, $((from - key)) ticks after the last key" \
           "(after tick $key), not $((after + 1))"
  else
    [ "$from" -gt "$key" ] ||
      fail "$menu_window started its idle count on tick $from, before the last key (after tick $key)"
  fi
  [ "$ms" -ge $((idle_ticks * 100 - idle_catch_up_ms)) ] ||
    fail "$menu_window went home $ms ms after the last key was written, $idle_ticks of its ticks"
}
# installer_login: the installer's login from the idle screen ("#" and "*" within a second;
# the idle screen keeps its key line as it is), then the password.
installer_login() {
  wait_for "no idle screen at rest for the installer's login" entry_line_gone
  key_mark
  "$ctl" --root "$root" key "#*" >/dev/null || fail "login keys"
  menu_window=login_system
  wait_for "the station never showed login_system" on_screen login_system
  menu_keys "$installer#" root
}
# session WHAT FUNCTION: keys on screens that go home by themselves, from the idle screen; made
# again from the idle screen when the idle return came before a key.
session() {
  local what=$1 i
  for i in 1 2 3; do
    session_at=$(log_mark)
    if "$2"; then return 0; fi
    echo "installer: the idle return ended the session ($what); again"
  done
  fail "three times the idle return ended the session ($what)"
}

install_passwords $door_code $installer
start_station_with_debug_log
start_centre
first_start

# Door codes are off on a new station: the installer switches them on and changes the code.
door_code_session() {
  installer_login || return 1
  menu_key 1 system_settings || return 1
  menu_key 4 password_manage || return 1
  # Door code on, unless an earlier session switched it (saved when the screen is left, also
  # by the idle return).
  if ! config_is 125 0; then menu_key 2 || return 1; fi
  if [ "$(stored_door_code)" != "$new_code" ]; then
    menu_key 3 background || return 1                # change the door code
    menu_keys "$(stored_door_code)#" background || return 1
    menu_keys "$new_code#" background || return 1
    menu_keys "$new_code#" password_manage || return 1  # stored; back to the password screen
  fi
  menu_key "*" system_settings || return 1
  menu_key "*" root || return 1
  menu_key "*" xhome || return 1
}
session "door code" door_code_session
config_is 125 0 || fail "the door code switch was not saved"
[ "$(stored_door_code)" = "$new_code" ] || fail "the new door code was not saved"

# A wrong code: reported with reason 11 (0x0B), the lock stays shut. The refusal's notice
# (15 ticks) closes by itself on the 16th and the entry stays for another attempt: nothing is
# pressed, and the idle screen comes only with the idle return, 300 of the station's ticks
# after the notice closed.
# door_code_entry: the door-code entry from the idle screen ("#" alone, then its hold).
door_code_entry() {
  wait_for "no idle screen at rest for the door code" entry_line_gone
  key_mark
  press "#"
  menu_window=public_password
  wait_screen public_password
}
ons=$(relay_ons)
wrong_code_session() {
  door_code_entry
  menu_keys 111111 || return 1
  wrong_at=$(log_mark)
  menu_key "#" || return 1
}
session "a wrong door code" wrong_code_session
wait_for "no report of the wrong code" centre_count_at_least 0401 1
report_ok 0b || fail "the wrong code's report: $(centre_got 0401 | tail -n 1)"
wait_for "the refusal's notice did not close by itself" log_has_since "$wrong_at" "msgbox close auto1"
wait_idle_return "$wrong_at" 16
echo "the entry went home $idle_ticks ticks ($((($(date +%s%N) - key_at) / 1000000)) ms) after the wrong code's \"#\""
[ "$(relay_ons)" = "$ons" ] || fail "a wrong code opened the door"

# Opened by the new code: the relay pulls, the report has reason 27 (0x1B).
new_code_session() {
  door_code_entry
  menu_keys "$new_code#" || return 1
}
session "the new door code" new_code_session
wait_for "the new code did not open the door" relay_ons_at_least $((ons + 1))
wait_for "no report of the opening" centre_count_at_least 0401 2
report_ok 1b || fail "the opening's report: $(centre_got 0401 | tail -n 1)"
wait_screen xhome
wait_for "the lock stayed open" relay_is off

# Date and time, then unlock time and ring volume.
settings_session() {
  installer_login || return 1
  menu_key 1 system_settings || return 1
  menu_key 1 background || return 1                   # date and time: year, month, day, hour, minute, second
  menu_keys "2027s12s25s13s45s30#" system_settings || return 1
  clock=$("$ctl" --root "$root" clock)
  [[ $clock =~ ^2027-12-25\ 13:(4[5-9]|5[0-9]): ]] || fail "the clock reads $clock"
  menu_key 5 background || return 1                   # unlock time
  menu_keys "7#" system_settings || return 1
  config_is 120 7 || fail "unlock time saved as $(config_byte 120)"
  menu_key 2 volume_settings || return 1
  # Ring volume level 2 -> 3, unless an earlier session stepped it already.
  if [ "$(config_byte 74)$(config_byte 75)" != 9090 ]; then menu_key 1 || return 1; fi
  menu_key "*" system_settings || return 1
  [ "$(config_byte 74)$(config_byte 75)" = 9090 ] || fail "ring volume saved as $(config_byte 74)/$(config_byte 75)"
  menu_key "*" root || return 1
  menu_key "*" xhome || return 1
}
session "date, unlock time, ring volume" settings_session

# A restart, as after a power cut: the values are read back, and the new code opens.
"$sandbox" stop --root "$root" >/dev/null || fail "stop"
"$sandbox" start --root "$root" --build "$build" >/dev/null || fail "the sandbox did not start again"
start_centre
wait_screen xhome
ons=$(relay_ons)
# The first key after the start is the first the station reads (first_key waits for that).
restart_code_session() {
  wait_for "no idle screen at rest for the door code" entry_line_gone
  key_mark
  first_key "#"
  menu_window=public_password
  wait_screen public_password
  menu_keys "$new_code#" || return 1
}
session "the new door code after the restart" restart_code_session
wait_for "the new code no longer opens after the restart" relay_ons_at_least $((ons + 1))
wait_for "no report after the restart" centre_count_at_least 0401 3
report_ok 1b || fail "the report after the restart: $(centre_got 0401 | tail -n 1)"
for check in "120 7 unlock time" "74 90 ring volume" "125 0 door code switch"; do
  read -r at want what <<<"$check"
  [ "$(config_byte "$at")" = "$want" ] || fail "$what after the restart: $(config_byte "$at")"
done
echo "e2e: installer login, door code changed and opening by it reported, date, values after a restart"
