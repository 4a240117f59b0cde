#!/usr/bin/env bash
# stationctl screen tells the screens apart by the resource pack's full-screen pictures, and
# stationctl wait-idle returns once the idle screen is up and the keypad is read, and else
# gives up saying what the screen shows; stationctl type saves the station's answer to a lone
# "#" on the idle screen, not the "#" it shows while it waits for a "*". The panel here is a file the test writes, as the
# simulated board's panel is.
#
#   stationctl_screen_test.sh STATIONCTL PACK_RESOURCES
set -u
ctl=$1 pack=$2
work=$(mktemp -d)
waiter="" typer=""
cleanup() {
  [ -n "$waiter" ] && kill "$waiter" 2>/dev/null
  [ -n "$typer" ] && kill "$typer" 2>/dev/null
  exec 3>&- 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail=0
root=$work/root
res=$root/mnt/nand1-2/working/Resources
mkdir -p "$res/img" "$res/Customization" "$root/sim"
for p in xhome language_multi_language_li background public_password dialing root; do
  cp "$pack/img/$p.bin" "$res/img/" || { echo "no picture $p in $pack"; exit 1; }
done
ctl() { "$ctl" --root "$root" "$@"; }
# The panel shows a picture, with a band of "text" drawn over it (as titles and help lines are).
show() {
  cp "$1" "$root/sim/fb0.new"
  printf '\377%.0s' $(seq 20000) | dd of="$root/sim/fb0.new" bs=1 seek=30000 conv=notrunc status=none
  mv "$root/sim/fb0.new" "$root/sim/fb0"
}

# No panel yet.
out=$(ctl screen) && { echo "screen without a panel: status 0"; fail=1; }
grep -q '^none:' <<<"$out" || { echo "screen without a panel: $out"; fail=1; }

# Picture shown | what screen says
cases=("language_multi_language_li|language" "xhome|idle" "public_password|other"
       "background|other")
for c in "${cases[@]}"; do
  IFS='|' read -r pic want <<<"$c"
  show "$res/img/$pic.bin"
  out=$(ctl screen) || { echo "screen on $pic failed"; fail=1; }
  [ "${out%%:*}" = "$want" ] || { echo "screen on $pic: $out (want $want)"; fail=1; }
done

# The installer's language setting draws its back pill over the same picture (rows 236-271,
# columns 310-378): not the first start's choice.
cp "$res/img/language_multi_language_li.bin" "$root/sim/fb0.new"
for row in $(seq 236 271); do
  printf '\377%.0s' $(seq 138) | dd of="$root/sim/fb0.new" bs=1 seek=$(( (row * 480 + 310) * 2 )) conv=notrunc status=none
done
mv "$root/sim/fb0.new" "$root/sim/fb0"
out=$(ctl screen)
grep -q "^language: the installer's language setting" <<<"$out" || { echo "screen on the language setting: $out"; fail=1; }

# Not idle: wait-idle gives up at once with 0 s, saying what is shown.
show "$res/img/language_multi_language_li.bin"
err=$(ctl wait-idle 0 2>&1 >/dev/null) && { echo "wait-idle on the language choice: status 0"; fail=1; }
grep -q 'the screen shows the language choice' <<<"$err" || { echo "wait-idle gave up with: $err"; fail=1; }
grep -q '"#" picks English' <<<"$err" || { echo "wait-idle does not say how to leave the language choice: $err"; fail=1; }

# The idle screen, but nobody reads the keypad: not ready.
show "$res/img/xhome.bin"
err=$(ctl wait-idle 0 2>&1 >/dev/null) && { echo "wait-idle without a keypad reader: status 0"; fail=1; }
grep -q 'does not read its keypad' <<<"$err" || { echo "wait-idle without a keypad reader: $err"; fail=1; }

# The keypad is read (its FIFO has a reader): the idle screen is ready.
mkfifo "$root/sim/keypad"
exec 3<>"$root/sim/keypad"
ctl wait-idle 0 >/dev/null || { echo "wait-idle on the idle screen with its keypad read failed"; fail=1; }

# A waiter on the language choice returns once the idle screen comes (the bound only keeps a
# broken tool from hanging the test).
show "$res/img/language_multi_language_li.bin"
ctl wait-idle 120 >"$work/waited" 2>&1 &
waiter=$!
ctl screen | grep -q '^language' || { echo "the language choice is not shown"; fail=1; }
kill -0 "$waiter" 2>/dev/null || { echo "wait-idle returned on the language choice: $(cat "$work/waited")"; fail=1; }
show "$res/img/xhome.bin"
wait "$waiter" || { echo "wait-idle failed once the idle screen came: $(cat "$work/waited")"; fail=1; }
waiter=""

# stationctl type saves what the station answers to a lone "#" on the idle screen, not the "#"
# the station shows on its command line while it waits (about a second) for a "*": the tool
# still looks at the "#" after twenty looks (a settled screen takes three), and saves the
# screen that comes after it. The panel changes once the key has come, and again once the
# tool has looked at the "#" that often or has saved its picture.
hash_shown=$work/hash.bin              # the idle screen, a "#" on its command line
cp "$res/img/xhome.bin" "$hash_shown"
for row in $(seq 228 250); do
  printf '\377%.0s' $(seq 60) | dd of="$hash_shown" bs=1 seek=$(( (row * 480 + 225) * 2 )) conv=notrunc status=none
done
show "$hash_shown"
out=$(ctl screen)
[ "${out%%:*}" = idle ] || { echo "screen on the idle screen with a \"#\": $out"; fail=1; }
show "$res/img/xhome.bin"
ctl type "#" "$work/typed.png" >"$work/typed.out" 2>&1 &
typer=$!
timeout 120 head -c 1 <&3 >/dev/null || { echo "type did not press \"#\": $(cat "$work/typed.out")"; fail=1; }
show "$hash_shown"
# Counts the tool's looks at the panel (each a read of sim/fb0) until there are enough, its
# picture is saved or it has ended; the bound only keeps a broken tool from hanging the test.
python3 - "$root/sim" 20 "$work/typed.png" "$typer" <<'EOF_PY'
import ctypes, os, select, struct, sys, time
sim, enough, picture, pid = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
IN_CLOSE_NOWRITE = 0x10
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
if fd < 0 or libc.inotify_add_watch(fd, sim.encode(), IN_CLOSE_NOWRITE) < 0:
    sys.exit("no inotify watch on " + sim)
def running():
    try:
        with open("/proc/%s/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in "ZX"
    except OSError:
        return False
looks, bound = 0, time.monotonic() + 120
while looks < enough and not os.path.exists(picture) and running() and time.monotonic() < bound:
    if not select.select([fd], [], [], 0.1)[0]:
        continue
    buf, at = os.read(fd, 65536), 0
    while at < len(buf):
        _, _, _, size = struct.unpack_from("iIII", buf, at)
        looks += buf[at + 16:at + 16 + size].rstrip(b"\0") == b"fb0"
        at += 16 + size
EOF_PY
show "$res/img/public_password.bin"
wait "$typer" || { echo "type \"#\" failed: $(cat "$work/typed.out")"; fail=1; }
typer=""
ctl screenshot "$work/answer.png" >/dev/null || { echo "no screenshot of the answer"; fail=1; }
cmp -s "$work/typed.png" "$work/answer.png" ||
  { echo "type \"#\" did not save the station's answer (the door-code entry) but what came before it"; fail=1; }

# A customised idle background is the idle screen too.
cp "$res/img/root.bin" "$res/Customization/new_background.bin"
show "$res/Customization/new_background.bin"
out=$(ctl screen)
[ "${out%%:*}" = idle ] || { echo "screen on the customised background: $out"; fail=1; }

# Bad limits are refused.
for bad in -1 x 5s; do
  ctl wait-idle "$bad" >/dev/null 2>&1 && { echo "wait-idle $bad: status 0"; fail=1; }
done
exit $fail
