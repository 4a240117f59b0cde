#!/usr/bin/env bash
# stationctl's door commands on a sandbox root, against a fake station: a card and the tamper
# switch as whole 6-byte records in the card reader's FIFO; the door contact and the exit
# button in the input word (bit 0 set: open; bit 1 clear: pressed), the button released only
# after the station has read it pressed; the relay, lights and MCU read-outs.
#
#   stationctl_door_test.sh STATIONCTL
set -euo pipefail
ctl=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/stationctl-door-XXXXXX")
fake=
cleanup() {
  touch "$root/stop"
  [ -n "$fake" ] && wait "$fake" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root/sim"
fail() { echo "FAIL: $*"; exit 1; }
rec() { head -c 6 <&3 | od -An -tx1 | tr -d ' \n'; }

"$ctl" --root "$root" card 1234 2>/dev/null && fail "a card was taken without a card reader"
mkfifo "$root/sim/card_reader"
exec 3<>"$root/sim/card_reader"
"$ctl" --root "$root" card 1234567 >/dev/null
[ "$(rec)" = "000012d68700" ] || fail "card record"
"$ctl" --root "$root" card 0xDEADBEEF >/dev/null
[ "$(rec)" = "00deadbeef00" ] || fail "hexadecimal card record"
"$ctl" --root "$root" card 4294967296 2>/dev/null && fail "a number above 32 bits was taken"
"$ctl" --root "$root" tamper on >/dev/null
[ "$(rec)" = "0d0000000000" ] || fail "tamper on"
"$ctl" --root "$root" tamper off >/dev/null
[ "$(rec)" = "0d0100000000" ] || fail "tamper off"

"$ctl" --root "$root" relay 2>/dev/null && fail "relay read before the station opened its GPIO"
# The fake station reads its inputs at its own pace and notes each word it saw.
printf 'keypad_light 0\ncamera_light 1\nrelay 1\nreads 0\n' > "$root/sim/gpio"
(
  n=0
  while [ ! -e "$root/stop" ]; do
    n=$((n + 1))
    cat "$root/sim/gpio_inputs" 2>/dev/null >> "$root/seen" || echo 2 >> "$root/seen"
    printf 'keypad_light 0\ncamera_light 1\nrelay 1\nreads %d\n' $n > "$root/sim/gpio.tmp"
    mv "$root/sim/gpio.tmp" "$root/sim/gpio"
    sleep 0.005
  done
) &
fake=$!
"$ctl" --root "$root" exit >/dev/null
grep -qx 0 "$root/seen" || fail "the station never saw the button pressed"
[ "$(cat "$root/sim/gpio_inputs")" = 2 ] || fail "button not released: $(cat "$root/sim/gpio_inputs")"
"$ctl" --root "$root" door open >/dev/null
[ "$(cat "$root/sim/gpio_inputs")" = 3 ] || fail "door open: $(cat "$root/sim/gpio_inputs")"
"$ctl" --root "$root" door close >/dev/null
[ "$(cat "$root/sim/gpio_inputs")" = 2 ] || fail "door closed: $(cat "$root/sim/gpio_inputs")"
[ "$("$ctl" --root "$root" relay)" = "relay on" ] || fail "relay"
[ "$("$ctl" --root "$root" lights)" = $'keypad_light off\ncamera_light on' ] || fail "lights"

"$ctl" --root "$root" mcu 2>/dev/null && fail "mcu read before the station opened its card reader"
printf 'frames 3\nversion_queries 4\n' > "$root/sim/mcu"
[ "$("$ctl" --root "$root" mcu)" = $'frames 3\nversion_queries 4' ] || fail "mcu"
echo ok
