#!/usr/bin/env bash
# End to end: short camera errors during calls. In the sandbox, while the flat's indoor unit
# receives a call's video, the simulated camera goes into its hard error right after it took a
# frame and comes out of it once `lumivex` has given up releasing that frame (it retries for
# about a second). The picture taken before the error is never sent again as new: the frame
# numbers the unit reads back never come twice and keep rising, and the glitch costs no
# restart of the service.
#
# The error meets the service almost always in the release of the frame it just took (the
# camera reads its scene before it waits for the frame's slot). Should it meet a wait instead,
# or the script be too slow to end it within the next wait's tries, the service ends and
# starts a new capture session whose frames count from 1 again: such a call says nothing
# either way and is not counted; three calls must take the release's road.
#
#   camera_glitch_e2e.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
e2e_name=camera-glitch
e2e_log_lines=60
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/installer_lib.sh"
source "$(dirname "$0")/video_lib.sh"
log() { cat "$root/sandbox/station.log"; }
count() { log | grep -ac "$1" || true; }
released_in_error="TriggerV4LNextFrame: V4L fail sync frame"
ended="lumivex has finished"

call=0
fail_detail() {
  [ "$call" -gt 0 ] && [ -d "$work/call$call" ] &&
    { echo "--- call $call: arrival sequence frame"; frames "$work/call$call" | tail -n 40; }
  echo "--- lumivex's errors and ends"
  log | grep -a -e "$released_in_error" -e "V4L Error" -e "$ended" | tail -n 12 || true
}

start_station_with_debug_log
"$sandbox" peer add --root "$root" 10.2.193.0 >/dev/null || fail "peer add"
first_start

# Every picture of the call comes once, in the order the camera took it.
check_call=$(cat <<'PY'
import sys
rows = [tuple(int(v) for v in line.split()) for line in sys.stdin if line.strip()]
numbers = [n for at, seq, n in rows]
if not numbers or min(numbers) <= 0:
    sys.exit(f"pictures without a frame number: {numbers}")
for i, (a, b) in enumerate(zip(numbers, numbers[1:])):
    if b <= a:
        sys.exit(f"frame {b} came after frame {a} (picture {i + 2} of {len(numbers)}): {numbers}")
print(f"{len(numbers)} pictures, frames {numbers[0]}..{numbers[-1]}, none twice")
PY
)

# A call whose ring time runs out before the live picture is back (the unit never picks up:
# each call ends by itself once nobody has answered) says nothing about the glitch either and
# is not counted, once call_ended_on_time has shown that the station ended it on its time; a
# call that ended sooner fails.
counted=0
ran_out=0
while [ "$counted" -lt 3 ]; do
  call=$((call + 1))
  [ "$call" -le 8 ] ||
    fail "only $counted of $((call - 1)) glitches were met in a frame's release" \
         "($ran_out calls ended by themselves before the live picture was back)"
  dir=$work/call$call
  start_unit "$dir"
  dial 0101
  first_pictures() { pictures_at_least "$dir" 5 || call_ended_since "$dial_at"; }
  wait_for "no video reached the unit in call $call" first_pictures
  pid=$(pid_of lumivex)
  [ -n "$pid" ] || fail "lumivex is not running"
  releases=$(count "$released_in_error")
  ends=$(count "$ended")

  live=no
  if pictures_at_least "$dir" 5; then
    "$ctl" --root "$root" camera error on
    # The release of the frame taken last gives up (or, should the error meet a wait, the
    # service ends); then the camera works again, within the next wait's tries.
    gave_up() { [ "$(count "$released_in_error")" -gt "$releases" ] || [ "$(count "$ended")" -gt "$ends" ]; }
    wait_for "lumivex neither gave up a release nor ended in the camera's error" gave_up
    "$ctl" --root "$root" camera error off
    now=$(pictures "$dir")
    back() { pictures_at_least "$dir" $((now + 5)) || call_ended_since "$dial_at"; }
    wait_for "the live picture did not come back in call $call" back
    pictures_at_least "$dir" $((now + 5)) && live=yes
  fi
  [ "$live" = yes ] || call_ended_on_time
  hang_up
  stop_unit

  if [ "$(count "$ended")" -ne "$ends" ] || [ "$(pid_of lumivex)" != "$pid" ]; then
    echo "call $call: lumivex ended in the error (it met a wait), not counted"
    # The launcher starts it again; the next call waits until it runs steadily.
    steady() {
      local p n
      p=$(pid_of lumivex)
      n=$(count "$ended")
      [ -n "$p" ] || return 1
      sleep 3
      [ "$(pid_of lumivex)" = "$p" ] && [ "$(count "$ended")" = "$n" ]
    }
    wait_for "lumivex never ran steadily again" steady
    continue
  fi
  if [ "$live" != yes ]; then
    # What came of it still came once each, in order.
    [ "$(pictures "$dir")" -eq 0 ] || frames "$dir" | python3 -c "$check_call" ||
      fail "call $call: a picture came again"
    echo "call $call: the call ended on its time before the live picture was back, not counted"
    ran_out=$((ran_out + 1))
    continue
  fi
  frames "$dir" | python3 -c "$check_call" || fail "call $call: a picture came again after the glitch"
  counted=$((counted + 1))
done
grep -aq "now reboot" "$root/sandbox/station.log" && fail "the launcher asked for a reboot"
echo "e2e: $counted short camera errors during calls: no picture twice, lumivex ran on"
