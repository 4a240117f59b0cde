#!/usr/bin/env bash
# End to end, in the sandbox: the service code "*73#" opens the service screen, whose keys
# drop the caches and switch the log on and off (saved at once). In the factory test menu the
# talk-tone test records what the microphone hears (stationctl mic) and plays it back byte for
# byte; the output test pulls and releases the lock relay and leaves it released with the
# lights as the station keeps them. Factory defaults end the program in order, and the
# launcher starts it again on the default settings: the language window of a first start,
# key tones on, the unlock time back at 30 s and the installation's pictures and notice
# removed.
#
#   factory_e2e.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
e2e_name=factory
e2e_log_lines=40
fail_detail() {
  echo "--- board events"; tail -n 20 "$root/sim/events.log" 2>/dev/null || true
  "$ctl" --root "$root" audio 2>/dev/null || true
  screen_detail
}
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/installer_lib.sh"

installer=407215
audio() { "$ctl" --root "$root" audio 2>/dev/null | awk -v k="$1" '$1 == k { print $2 }'; }
u32_at() { od -An -tu4 -j "$1" -N4 "$working/config.ini" | tr -d ' '; }

install_passwords 861342 $installer
"$sandbox" start --root "$root" --build "$build" || fail "the sandbox did not start"
first_start

# The service screen, from the idle screen's key line.
"$ctl" --root "$root" key "*73#" >/dev/null || fail "service code"
wait_screen background
press '$'
wait_for "the service screen's \"\$\" dropped no caches" grep -q "drop-caches" "$root/sim/events.log"
log_was=$(u32_at 1156)
press 1
log_is() { [ "$(u32_at 1156)" = "$1" ]; }
wait_for "the log switch was not saved on" log_is 4185
press 1
wait_for "the log switch was not saved off" log_is "$log_was"
press "*"; wait_screen xhome

# Key tones off, so that the loudspeaker plays nothing but what the tests play; the unlock
# time. Factory defaults put both back.
login $installer
press 1; wait_screen system_settings
press 2; wait_screen volume_settings
press 4
press "*"; wait_screen system_settings
[ "$(config_byte 123)" = 1 ] || fail "key tones saved as $(config_byte 123)"
press 5; wait_screen background
press "7#"
wait_screen system_settings
[ "$(config_byte 120)" = 7 ] || fail "unlock time saved as $(config_byte 120)"
press "*"; wait_screen root
press 2; wait_screen config_settings
press 4; wait_screen factory_test

# Talk-tone test: it records 5 s (40000 bytes) of what the microphone hears at once; "#"
# after the recording plays it back. The test records and plays on a thread of its own, which
# ends once the test takes keys again: the window drops a "#" or "*" that comes while the test
# still ends its phase, so each is pressed only once that thread is gone. The menu runs no
# such thread: any thread the station has beyond the menu's is the test's.
threads() { station sh -c 'ls "/proc/$1/task"' sh "$(pid_of Vorn)" | sort -n; }
menu_threads=$(threads)
test_thread_gone() { [ "$(threads)" = "$menu_threads" ]; }
# The recording sets the voice processor's record preset (1E44 00B1) and sets it back (0091)
# after its last block.
presets_back() { "$ctl" --root "$root" voice | grep -c '^write 1E44 0091$' || true; }
presets_before=$(presets_back)
python3 "$src/tests/e2e/loop_audio.py" make "$work/noise.alaw" 48000
"$ctl" --root "$root" mic file "$work/noise.alaw" loop >/dev/null || fail "mic"
overruns_before=$(audio dsp1_overruns)
press 4; wait_screen background
# Whatever the loudspeaker played before (the tone of the key that switched key tones off)
# has ended: its record starts here.
speaker_idle() { [ "$(audio dsp_open)" = 0 ]; }
wait_for "the loudspeaker stays open" speaker_idle
"$ctl" --root "$root" speaker clear >/dev/null
recorded() { [ "$(presets_back)" -gt "$presets_before" ] && test_thread_gone; }
wait_for "the talk-tone test's recording did not end" recorded
[ ! -s "$root/sim/speaker.alaw" ] || fail "the talk-tone test played before its \"#\""
press "#"
wait_for "the talk-tone test played nothing back" test -s "$root/sim/speaker.alaw"
played_all() {
  [ "$(stat -c %s "$root/sim/speaker.alaw")" -ge 40000 ] && [ "$(audio dsp_open)" = 0 ] && test_thread_gone
}
wait_for "the playback did not end" played_all
read -r bytes pieces < <(python3 "$src/tests/e2e/loop_audio.py" find "$work/noise.alaw" "$root/sim/speaker.alaw")
gaps=$(( $(audio dsp1_overruns) - overruns_before ))
[ "$bytes" = 40000 ] && [ "$pieces" -ge 1 ] && [ "$pieces" -le $((1 + gaps)) ] ||
  fail "played back $bytes bytes in $pieces pieces of what the microphone heard ($gaps gaps)"
"$ctl" --root "$root" mic off >/dev/null
press "*"; wait_screen factory_test

# Output test: icon 4 is the lock relay.
press 6; wait_screen output
relay_is off || fail "the output test switched the relay at opening"
press 4
wait_for "the output test did not pull the relay" relay_is on
press 4
wait_for "the output test did not release the relay" relay_is off
press 4
wait_for "the output test did not pull the relay again" relay_is on
press "*"; wait_screen factory_test
relay_is off || fail "the output test left the door unlocked"
[ "$("$ctl" --root "$root" lights | tr '\n' ' ')" = "keypad_light on camera_light off " ] ||
  fail "lights after the output test: $("$ctl" --root "$root" lights | tr '\n' ' ')"

# Factory defaults: yes, then the program ends in order and the launcher starts it again.
for f in new_logo.ppng message.txt; do echo installed >"$working/Resources/Customization/$f"; done
starts=$(grep -c "clock-set" "$root/sim/events.log")
press 8
press "#"
started_again() { [ "$(grep -c "clock-set" "$root/sim/events.log")" -gt "$starts" ]; }
wait_for "the station was not started again" started_again
grep -q "Child exited with code 0" "$root/sandbox/station.log" || fail "the program did not end with status 0"
wait_for "no language window after factory defaults" on_screen language_multi_language_li
for f in new_logo.ppng message.txt; do
  [ ! -e "$working/Resources/Customization/$f" ] || fail "$f was not removed"
done
[ "$(config_byte 120)" = 30 ] || fail "unlock time after factory defaults: $(config_byte 120)"
[ "$(config_byte 123)" = 0 ] || fail "key tones after factory defaults: $(config_byte 123)"
echo "e2e: service code, talk-tone loop, output relay, factory defaults and the restart"
