#!/usr/bin/env bash
# stationctl screen tells the screens apart by the resource pack's full-screen pictures, and
# stationctl wait-idle returns once the idle screen is up and the keypad is read, and else
# gives up saying what the screen shows. The panel here is a file the test writes, as the
# simulated board's panel is.
#
#   stationctl_screen_test.sh STATIONCTL PACK_RESOURCES
set -u
ctl=$1 pack=$2
work=$(mktemp -d)
waiter=""
cleanup() {
  [ -n "$waiter" ] && kill "$waiter" 2>/dev/null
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
