#!/usr/bin/env bash
# stationctl screen tells the screens apart by the resource pack's full-screen pictures, and
# stationctl wait-idle returns once the idle screen is up and the keypad is read, and else
# gives up saying what the screen shows (also while something is typed on the idle screen);
# stationctl key sends its keys in one piece, and key and type say with status 3 that the
# station does not read its keypad; stationctl type saves the station's answer to a lone "#" on
# the idle screen, not the "#" it shows while it waits for a "*", saves a box that closed by
# itself before the screen settled as the answer, fails saying so when the answer came and
# went unseen, and says when a screen kept changing. The panel here is a file the test writes,
# as the simulated board's panel is.
#
#   stationctl_screen_test.sh STATIONCTL PACK_RESOURCES
set -u
ctl=$1 pack=$2
work=$(mktemp -d)
waiter="" typer="" blinker=""
cleanup() {
  [ -n "$waiter" ] && kill "$waiter" 2>/dev/null
  [ -n "$typer" ] && kill "$typer" 2>/dev/null
  [ -n "$blinker" ] && kill "$blinker" 2>/dev/null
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
for p in msgbox msgbox_with_yes msgbox_with_yes_no; do
  cp "$pack/img/$p.ppng" "$res/img/" || { echo "no box face $p in $pack"; exit 1; }
done
ctl() { "$ctl" --root "$root" "$@"; }
# The panel shows a picture, with a band of "text" drawn over it (as titles and help lines are).
show() {
  cp "$1" "$root/sim/fb0.new"
  printf '\377%.0s' $(seq 20000) | dd of="$root/sim/fb0.new" bs=1 seek=30000 conv=notrunc status=none
  mv "$root/sim/fb0.new" "$root/sim/fb0"
}
# The panel shows a panel file as it is.
show_as_is() {
  cp "$1" "$root/sim/fb0.new"
  mv "$root/sim/fb0.new" "$root/sim/fb0"
}

# No panel yet.
out=$(ctl screen) && { echo "screen without a panel: status 0"; fail=1; }
grep -q '^none:' <<<"$out" || { echo "screen without a panel: $out"; fail=1; }

# Nobody reads the keypad: key and type press nothing and say so with status 3.
for how in "key 1" "type 1 $work/none.png"; do
  # shellcheck disable=SC2086
  err=$(ctl $how 2>&1 >/dev/null) && rc=0 || rc=$?
  [ "$rc" = 3 ] || { echo "$how without a keypad reader: status $rc: $err"; fail=1; }
  grep -q 'not reading its keypad' <<<"$err" || { echo "$how without a keypad reader said: $err"; fail=1; }
done
[ ! -e "$work/none.png" ] || { echo "type without a keypad reader saved a picture"; fail=1; }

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

# key "#*": the keypad driver's records of both keys, in order (press, sync, release, sync;
# the matrix wired transposed), written in one piece.
ctl key "#*" >/dev/null || { echo "key \"#*\" failed"; fail=1; }
python3 - <<'EOF_PY' || fail=1
import os, struct, sys
keys = "123w456s789@*0#$"
def code(k):
    i = keys.index(k)
    return ord(keys[(i % 4) * 4 + i // 4])
want = []
for k in "#*":
    want += [(1, code(k), 1), (0, 0, 0), (1, code(k), 0), (0, 0, 0)]
data = os.read(3, 4096)  # the keypad's FIFO, read here
got = [struct.unpack_from("HHi", data, at + 16) for at in range(0, len(data), 24)]
if got != want:
    sys.exit("key \"#*\" wrote %s, not %s" % (got, want))
EOF_PY

# count_looks ENOUGH PICTURE PID [FIRST [THEN]]: counts the tool's looks at the panel (each a
# read of sim/fb0) until there are ENOUGH, its picture is saved or it has ended. FIRST (a
# panel) is shown once the counting has begun, THEN as soon as it ends: the tool sees FIRST
# exactly that often. The bound only keeps a broken tool from hanging the test.
count_looks() {
  python3 - "$root/sim" "$1" "$2" "$3" "${4:-}" "${5:-}" <<'EOF_PY'
import ctypes, os, select, shutil, struct, sys, time
sim, enough, picture, pid, first, then = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6]
IN_CLOSE_NOWRITE = 0x10
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
if fd < 0 or libc.inotify_add_watch(fd, sim.encode(), IN_CLOSE_NOWRITE) < 0:
    sys.exit("no inotify watch on " + sim)
def show(panel):
    if panel:
        shutil.copyfile(panel, os.path.join(sim, "fb0.new"))
        os.rename(os.path.join(sim, "fb0.new"), os.path.join(sim, "fb0"))
show(first)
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
show(then)
EOF_PY
}
# Waits until type has pressed its key (the keypad's four records of it have come).
key_pressed() {
  timeout 120 head -c 96 <&3 >/dev/null || { echo "type did not press its key: $(cat "$1")"; fail=1; }
}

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
key_pressed "$work/typed.out"
show "$hash_shown"
count_looks 20 "$work/typed.png" "$typer"
show "$res/img/public_password.bin"
wait "$typer" || { echo "type \"#\" failed: $(cat "$work/typed.out")"; fail=1; }
typer=""
ctl screenshot "$work/answer.png" >/dev/null || { echo "no screenshot of the answer"; fail=1; }
cmp -s "$work/typed.png" "$work/answer.png" ||
  { echo "type \"#\" did not save the station's answer (the door-code entry) but what came before it"; fail=1; }

# The idle screen with something typed: named so, and not ready for wait-idle.
show "$hash_shown"
out=$(ctl screen)
grep -q '^idle: the idle screen, something typed' <<<"$out" || { echo "screen with a \"#\" typed: $out"; fail=1; }
err=$(ctl wait-idle 0 2>&1 >/dev/null) && { echo "wait-idle with a \"#\" typed: status 0"; fail=1; }
grep -q 'something typed' <<<"$err" || { echo "wait-idle with a \"#\" typed said: $err"; fail=1; }

# The answer to a lone "#" is the box saying door codes are off, which closes by itself about
# a second later: shown here for two of the tool's looks, too few to settle, then gone. type
# saves the box as it saw it, not the idle screen after it.
box_shown=$work/box.bin             # the idle screen with a box's face drawn over it
python3 - "$res/img/xhome.bin" "$res/img/msgbox_with_yes.ppng" "$box_shown" <<'EOF_PY'
import struct, sys
panel = bytearray(open(sys.argv[1], "rb").read())
face = open(sys.argv[2], "rb").read()
w, h = struct.unpack_from("<II", face)
for i in range(w * h):
    r, g, b, a = face[8 + 4 * i:12 + 4 * i]
    if a == 255:
        struct.pack_into("<H", panel, 2 * i, ((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3))
open(sys.argv[3], "wb").write(panel)
EOF_PY
show_as_is "$box_shown"
ctl screen | grep -q 'a message box is open' || { echo "the box drawn here is not read as a box: $(ctl screen)"; fail=1; }
ctl screenshot "$work/box.png" >/dev/null || { echo "no screenshot of the box"; fail=1; }
show "$res/img/xhome.bin"
ctl type "#" "$work/typed-box.png" >"$work/typed-box.out" 2>&1 &
typer=$!
key_pressed "$work/typed-box.out"
count_looks 3 "$work/typed-box.png" "$typer" "$hash_shown"
count_looks 2 "$work/typed-box.png" "$typer" "$box_shown" "$res/img/xhome.bin"
wait "$typer" || { echo "type \"#\" with a box that closed by itself failed: $(cat "$work/typed-box.out")"; fail=1; }
typer=""
cmp -s "$work/typed-box.png" "$work/box.png" ||
  { echo "type \"#\" did not save the box that closed by itself but what came after it"; fail=1; }

# The "#" goes and the idle screen comes back with no answer seen (the box came and went while
# the tool was held up): type fails, saying so, and saves nothing.
ctl type "#" "$work/typed-unseen.png" >"$work/typed-unseen.out" 2>&1 &
typer=$!
key_pressed "$work/typed-unseen.out"
count_looks 3 "$work/typed-unseen.png" "$typer" "$hash_shown" "$res/img/xhome.bin"
wait "$typer" && { echo "type \"#\" with its answer unseen: status 0"; fail=1; }
typer=""
grep -q 'came and went unseen' "$work/typed-unseen.out" ||
  { echo "type \"#\" with its answer unseen said: $(cat "$work/typed-unseen.out")"; fail=1; }
[ ! -e "$work/typed-unseen.png" ] || { echo "type \"#\" with its answer unseen saved a picture"; fail=1; }

# A screen that keeps changing is taken as last seen after about 3 s, saying so; the key is
# pressed all the same. The panel changes after each of the tool's looks (a new picture each
# time), so no two looks in a row see the same one, whatever the machine's pace.
python3 - "$root/sim" "$res/img/xhome.bin" "$work/moving.started" <<'EOF_PY' &
import ctypes, os, select, struct, sys
sim, base, started = sys.argv[1], open(sys.argv[2], "rb").read(), sys.argv[3]
IN_CLOSE_NOWRITE = 0x10
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init1(os.O_CLOEXEC)
if fd < 0 or libc.inotify_add_watch(fd, sim.encode(), IN_CLOSE_NOWRITE) < 0:
    sys.exit("no inotify watch on " + sim)
def show(n):
    with open(os.path.join(sim, "fb0.new"), "wb") as f:
        f.write(base[:1000] + struct.pack("<I", n) + base[1004:])
    os.rename(os.path.join(sim, "fb0.new"), os.path.join(sim, "fb0"))
shown = 0
show(shown)
open(started, "w").close()
while True:  # ended by the test once the tool has ended
    buf, at = os.read(fd, 65536), 0
    while at < len(buf):
        _, _, _, size = struct.unpack_from("iIII", buf, at)
        if buf[at + 16:at + 16 + size].rstrip(b"\0") == b"fb0":
            shown += 1
            show(shown)
        at += 16 + size
EOF_PY
blinker=$!
until [ -e "$work/moving.started" ] || ! kill -0 "$blinker" 2>/dev/null; do sleep 0.05; done
ctl type w "$work/typed-moving.png" >"$work/typed-moving.out" 2>&1 ||
  { echo "type on a moving screen failed: $(cat "$work/typed-moving.out")"; fail=1; }
kill "$blinker"
wait "$blinker" 2>/dev/null
blinker=""
grep -q 'kept changing' "$work/typed-moving.out" ||
  { echo "type on a moving screen said: $(cat "$work/typed-moving.out")"; fail=1; }
timeout 120 head -c 96 <&3 >/dev/null || { echo "type on a moving screen pressed nothing"; fail=1; }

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
