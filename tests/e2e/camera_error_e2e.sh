#!/usr/bin/env bash
# End to end: the camera fails during a call. In the sandbox, while the flat's indoor unit
# receives the call's video, the simulated camera goes into its hard error: no picture the
# camera took before the error reaches the unit after it as a new frame (pictures already on
# their way arrive once, none again); `lumivex` ends with a failure and the launcher starts it
# again; once the camera works again the next call carries a live picture (frame numbers that
# go on rising).
#
#   camera_error_e2e.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
e2e_name=camera-error
e2e_log_lines=60
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/installer_lib.sh"
source "$(dirname "$0")/video_lib.sh"
log() { cat "$root/sandbox/station.log"; }

fail_detail() {
  for d in call1 call2; do
    [ -d "$work/$d" ] && { echo "--- $d: arrival sequence frame"; frames "$work/$d" | tail -n 40; }
  done
  echo "--- lumivex's ends"
  log | grep -a -A1 "lumivex has finished" | tail -n 12 || true
}

start_station_with_debug_log
"$sandbox" peer add --root "$root" 10.2.193.0 >/dev/null || fail "peer add"
first_start

# The unit never picks up: a call ends by itself once nobody has answered within the ring time.
# pictures_in_call DIR N: waits until DIR holds N pictures (0) or the call has ended (1). A
# call that ended is made again only once call_ended_on_time has shown it ended on its time.
pictures_in_call() {
  enough() { pictures_at_least "$1" "$2" || call_ended_since "$dial_at"; }
  wait_for "no video reached the unit (${2} pictures)" enough "$1" "$2"
  pictures_at_least "$1" "$2"
}
# The camera works again: a service still counting its failed tries when the error ends either
# takes the frames again or fails once more and is started again; a call comes once one has
# run for 3 s (a failing one ends within 2).
ends() { log | grep -ac "lumivex has finished" || true; }
settled() {
  local pid n
  pid=$(pid_of lumivex)
  n=$(ends)
  [ -n "$pid" ] || return 1
  sleep 3
  [ "$(pid_of lumivex)" = "$pid" ] && [ "$(ends)" = "$n" ]
}

# Pictures that came before the error, and what came after it: only pictures already on
# their way, each once, in the order the camera took them.
check_call1=$(cat <<'PY'
import sys
t_err = int(sys.argv[1])
rows = [tuple(int(v) for v in line.split()) for line in sys.stdin if line.strip()]
before = [n for at, seq, n in rows if at < t_err]
after = [(seq, n) for at, seq, n in rows if at >= t_err]
if len(before) < 10 or min(before) <= 0:
    sys.exit(f"the live picture before the error: {before}")
seen = set(before)
last = max(before)
for seq, n in after:
    if n in seen or n < last:
        sys.exit(f"frame {n} (sequence {seq}) came again after the error; before: ..{before[-5:]}, "
                 f"after: {after}")
    seen.add(n)
    last = n
print(f"{len(before)} pictures before the error, {len(after)} on their way after it")
PY
)
# The first call: the unit answers wanting video and gets the live picture. It must stay up
# from the camera's error until the service started again has met the error too: a call that
# ended by itself before is made again once the camera works.
for attempt in 1 2 3 last; do
  [ "$attempt" != last ] ||
    fail "three first calls ended by themselves before the service started again had met the error"
  rm -rf "$work/call1"
  start_unit "$work/call1"
  dial 0101
  if ! pictures_in_call "$work/call1" 10; then
    call_ended_on_time
    echo "first call, attempt $attempt: the call ended on its time before 10 pictures came; again"
    hang_up
    stop_unit
    continue
  fi
  old=$(pid_of lumivex)
  [ -n "$old" ] || fail "lumivex is not running"

  # The camera's hard error, mid-call.
  t_err=$(date +%s%N)
  "$ctl" --root "$root" camera error on
  # The launcher's report of that end: the first "Child exited" line after it (other programs'
  # output may come in between) carries the status.
  ended_with_failure() {
    [ "$(log | awk -v pid="lumivex has finished: PID = $old." '
           index($0, pid) { on = 1; next }
           on && /Child exited with code/ { print $NF; exit }')" = 1 ]
  }
  wait_for "lumivex did not end with a failure" ended_with_failure
  # (The pid is kept as seen: the service started again may end and another start meanwhile.)
  started_again() { again=$(pid_of lumivex); [ -n "$again" ] && [ "$again" != "$old" ]; }
  wait_for "lumivex was not started again" started_again
  grep -aq ": V4L sync frame = [0-9]* error: " "$root/sandbox/station.log" || fail "the camera's error was not logged"
  # The restarted service finds the camera still failing: it too publishes nothing, and ends.
  wait_for "the service started again (pid $again) did not end in the camera's error" \
    grep -aqF "lumivex has finished: PID = $again." "$root/sandbox/station.log"
  # Up until then, the call was up: it has not ended, or ended only after that end.
  first_at() { log_since "$dial_at" | { grep -aboF -- "$1" || true; } | sed -n 's/:.*//; 1p'; }
  call_end=$(first_at "HandUp.....")
  service_end=$(first_at "lumivex has finished: PID = $again.")
  ended_before=no
  if [ -n "$call_end" ] && [ "$call_end" -lt "$service_end" ]; then
    call_ended_on_time
    ended_before=yes
  fi
  hang_up
  stop_unit
  frames "$work/call1" | python3 -c "$check_call1" "$t_err" || fail "an old picture reached the unit as new"
  [ "$ended_before" = yes ] || break
  echo "first call, attempt $attempt: the call ended on its time before the service started" \
       "again had met the error; again once the camera works"
  "$ctl" --root "$root" camera error off
  wait_for "lumivex never ran steadily once the camera worked again" settled
done

# The camera works again: the next call shows the live picture.
check_call2=$(cat <<'PY'
import sys
rows = [tuple(int(v) for v in line.split()) for line in sys.stdin if line.strip()]
numbers = [n for at, seq, n in rows]
if min(numbers) <= 0 or any(b <= a for a, b in zip(numbers, numbers[1:])):
    sys.exit(f"not a live picture: {numbers}")
print(f"{len(numbers)} live pictures, frames {numbers[0]}..{numbers[-1]}")
PY
)
"$ctl" --root "$root" camera error off
wait_for "lumivex never ran steadily once the camera worked again" settled
for attempt in 1 2 3 last; do
  [ "$attempt" != last ] || fail "three next calls ended by themselves before 15 pictures came"
  rm -rf "$work/call2"
  start_unit "$work/call2"
  dial 0101
  pictures_in_call "$work/call2" 15 && live=yes || live=no
  [ "$live" = yes ] || call_ended_on_time
  hang_up
  stop_unit
  [ "$live" = no ] || break
  [ "$(pictures "$work/call2")" -eq 0 ] || frames "$work/call2" | python3 -c "$check_call2" ||
    fail "the next call has no live picture"
  echo "next call, attempt $attempt: the call ended on its time before 15 pictures came; again"
done
frames "$work/call2" | python3 -c "$check_call2" || fail "the next call has no live picture"
grep -aq "now reboot" "$root/sandbox/station.log" && fail "the launcher asked for a reboot"
echo "e2e: no old picture as new after the camera's error, lumivex failed and came back, the next call is live"
