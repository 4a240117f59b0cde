#!/usr/bin/env bash
# End to end: the programs come back and the station's queues are its own. In the sandbox:
# every System V queue of the station has mode 600; messages another process writes onto the
# card queue (a made-up payload address, the worker's stop) leave Vorn running with the same
# pid; `lumivex` killed by SIGSEGV is started again after the launcher's one-second wait, and
# the next call's video reaches the indoor unit that answers it.
#
#   programs_e2e.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
e2e_name=programs
e2e_log_lines=40
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/installer_lib.sh"
source "$(dirname "$0")/video_lib.sh"

# In a sanitizer build the address sanitizer's own SIGSEGV handler would turn the crash into
# an exit with a report: here the signal must reach the launcher as the board's kernel sends it.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0"

# The station (building 01, unit 01) and indoor unit 1 of its flat 0101, written from the
# address rule: flat group 238.0.102.193, unit 10.2.193.0.
start_station_with_debug_log
"$sandbox" peer add --root "$root" 10.2.193.0 >/dev/null || fail "peer add"
fb=$root/sim/fb0
painted() { [ "$(stat -c %s "$fb" 2>/dev/null || echo 0)" -eq 261120 ] && ! cmp -s -n 261120 "$fb" /dev/zero; }
wait_for "the screen stayed blank" painted
queues() { [ "$(station ipcs -q | awk '$1 ~ /^0x/' | wc -l)" -eq 5 ]; }
wait_for "the station's five queues were never made" queues

# Every queue is its owner's alone.
modes=$(station ipcs -q | awk '$1 ~ /^0x/ { print $1, $4 }')
while read -r key mode; do
  [ "$mode" = 600 ] || fail "queue $key has mode $mode"
done <<<"$modes"

# Another process posts on the card queue (key 3500): ten bodies naming memory it made up, the
# worker's stop, and last a message of another size, which the queue drops. The queue empties
# only when one worker has taken all twelve, in order: it went on past the first eleven.
vorn=$(pid_of Vorn)
[ -n "$vorn" ] || fail "Vorn is not running"
forge=$(cat <<'PY'
import ctypes, struct
libc = ctypes.CDLL(None, use_errno=True)
qid = libc.msgget(3500, 0)
assert qid >= 0, ctypes.get_errno()
def post(mtype, body):
    buf = struct.pack("l", mtype) + body
    assert libc.msgsnd(qid, buf, len(body), 0o4000) == 0, ctypes.get_errno()
for _ in range(10):
    post(1, struct.pack("<IIQ", 40, 0, 0x1000))
post(99, bytes(16))
post(1, bytes(3))
PY
)
station python3 -c "$forge" || fail "the messages could not be posted"
drained() { [ "$(station ipcs -q | awk '$1 == "0x00000dac" { print $6 }')" = 0 ]; }
wait_for "the card queue was not read" drained
[ "$(pid_of Vorn)" = "$vorn" ] || fail "Vorn did not survive the messages (pid $vorn, now $(pid_of Vorn))"
grep -qa "Vorn has finished" "$root/sandbox/station.log" && fail "Vorn ended"

# A crash of the video service: the launcher starts it again one second after it ended, not
# sooner and not after a longer pause. Measured in the kernel's own time on the station's
# side: the boot clock just before the kill and when the end was seen (a pidfd of the old
# service), against the start time the kernel gave the new one (field 22 of its stat, in clock
# ticks since boot). The kill comes before the end and the end is seen after it, so a busy
# machine's lateness can only make each of the two one-sided checks more lenient:
#   new start - kill      >= 1 s (less one clock tick: the start time is in whole ticks)
#   new start - end seen  <= 1 s + restart_slack_ms
# The slack covers the launcher's own wake-ups around its one-second wait (it learns of the
# end, logs it, sleeps, forks); a wait of the wrong length exceeds it.
restart_slack_ms=500
restart=$(cat <<'PY'
import os, select, signal, sys, time

bound = float(sys.argv[1])
hz = os.sysconf("SC_CLK_TCK")


def stat(pid):
    with open(f"/proc/{pid}/stat") as f:
        s = f.read()
    return s[s.rindex(")") + 2:].split()  # from field 3 (state) on


def services():
    """(start ticks, pid, parent) of every process named lumivex, oldest first."""
    out = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/comm") as f:
                if f.read().strip() != "lumivex":
                    continue
            st = stat(d)
        except OSError:
            continue
        out.append((int(st[19]), int(d), int(st[1])))
    return sorted(out)


def ran_out(what):
    print(f"{what} (not within {bound:.0f} s); lumivex processes (start ticks, pid, parent): "
          f"{services()}", file=sys.stderr)
    sys.exit(2)


def boot_ms():
    return time.clock_gettime(time.CLOCK_BOOTTIME) * 1000


found = services()
if not found:
    ran_out("no lumivex to kill")
_, old, launcher = found[0]  # the oldest: a flush child of the service bears its name too
end_fd = os.pidfd_open(old)
killed = boot_ms()
os.kill(old, signal.SIGSEGV)
if not select.select([end_fd], [], [], bound)[0]:
    ran_out(f"lumivex (pid {old}) did not end on SIGSEGV")
ended = boot_ms()
deadline = time.monotonic() + bound
while True:
    # The launcher's new child (not a flush child of an old service).
    new = [(t, p) for t, p, parent in services() if p != old and parent == launcher]
    if new:
        break
    if time.monotonic() > deadline:
        ran_out(f"no new lumivex from the launcher (pid {launcher}) after pid {old} ended")
    time.sleep(0.01)
start_ticks, pid = new[0]
print(f"{old} {pid} {killed:.0f} {ended:.0f} {start_ticks * 1000 // hz} {1000 // hz}")
PY
)
read -r old_pid new_pid killed ended started tick < <(station python3 -c "$restart" "$E2E_BOUND_S" 2>"$work/restart.err") ||
  { cat "$work/restart.err"; e2e_wait_ran_out=1; fail "lumivex did not come back"; }
grep -qa "lumivex crashed by signal 11" "$root/sandbox/station.log" || fail "no crash report"
after_kill=$((started - killed))
after_end=$((started - ended))
[ $((after_kill + tick)) -ge 1000 ] ||
  fail "lumivex (pid $new_pid) started $after_kill ms after pid $old_pid was killed: before the launcher's one second"
[ "$after_end" -le $((1000 + restart_slack_ms)) ] ||
  fail "lumivex (pid $new_pid) started $after_end ms after pid $old_pid was seen ended: not after the launcher's one second"
restart=$(awk '/lumivex crashed by signal 11/ { on = 1; next }
               on && /thread_video_watcher fork again/ { print; exit }' "$root/sandbox/station.log" | tr -d '\r')
[[ $restart == *"fork again in 1 second"* ]] ||
  fail "lumivex was not started again after the launcher's 1 s wait: ${restart:-no restart line}"
echo "lumivex started again $after_end ms after its end was seen ($after_kill ms after the kill)"

# The next call, from the idle screen: the flat's unit answers it wanting video, and gets the
# camera's picture.
first_start
start_unit "$work/call"
rm -f "$root/sim/video/"*
got_video() { "$ctl" --root "$root" video "$work/video.png" 10.2.193.0 main >/dev/null 2>&1; }
# The unit never picks up: a call ends by itself once nobody has answered within the ring time,
# and one that ended before its video came, on the station's own time, is made again.
video_or_end() { got_video || call_ended_since "$dial_at"; }
for attempt in 1 2 3 last; do
  [ "$attempt" != last ] || fail "three calls ended by themselves before their video came"
  dial 0101
  wait_for "no video reached the unit after the restart" video_or_end
  got_video && break
  call_ended_on_time
  echo "call, attempt $attempt: the call ended on its time before the video came; again"
  hang_up
done
python3 "$src/tests/e2e/check_png.py" "$work/video.png" 640 480 || fail "the video is no picture"
hang_up
stop_unit
echo "e2e: queues 600, Vorn kept its pid, lumivex back after SIGSEGV, the next call's video arrived"
