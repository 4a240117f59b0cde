#!/usr/bin/env bash
# stationctl's camera and video commands on a sandbox root: the scene file the simulated
# camera reads; the last picture a unit got saved as JPEG (byte for byte) or PNG, by unit and
# stream, and a clear refusal when none has come.
#
#   stationctl_video_test.sh STATIONCTL
set -euo pipefail
ctl=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/stationctl-video-XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/sim"
fail() { echo "FAIL: $*"; exit 1; }

[ "$("$ctl" --root "$root" camera)" = "moving, light 128" ] || fail "default scene"
"$ctl" --root "$root" camera still
"$ctl" --root "$root" camera light 40
[ "$(tr '\n' ' ' <"$root/sim/camera")" = "still light 40 " ] || fail "scene: $(cat "$root/sim/camera")"
"$ctl" --root "$root" camera light 300 2>/dev/null && fail "a light above 255 was taken"
"$ctl" --root "$root" camera moving
[ "$("$ctl" --root "$root" camera)" = "moving, light 40" ] || fail "moving again"
# The hard error is a word of its own: the scene around it stays.
"$ctl" --root "$root" camera error on
[ "$("$ctl" --root "$root" camera)" = "moving, light 40, error" ] || fail "error on"
"$ctl" --root "$root" camera still
[ "$(tr '\n' ' ' <"$root/sim/camera")" = "still light 40 error " ] || fail "scene: $(cat "$root/sim/camera")"
"$ctl" --root "$root" camera error 2>/dev/null && fail "error without on or off was taken"
"$ctl" --root "$root" camera error off
"$ctl" --root "$root" camera moving
[ "$("$ctl" --root "$root" camera)" = "moving, light 40" ] || fail "error off"

"$ctl" --root "$root" video "$root/none.jpg" 2>/dev/null && fail "a picture before any came"
mkdir -p "$root/sim/video"
# A 16x16 grey baseline JPEG.
base64 -d >"$root/sim/video/10.3.5.2-main.jpg" <<'B64'
/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHRofHh0aHBwg
JC4nICIsIxwcKDcpLDAxNDQ0Hyc5PTgyPC4zNDL/wAALCAAQABABAREA/8QAHwAAAQUBAQEBAQEAAAAA
AAAAAAECAwQFBgcICQoL/8QAtRAAAgEDAwIEAwUFBAQAAAF9AQIDAAQRBRIhMUEGE1FhByJxFDKBkaEI
I0KxwRVS0fAkM2JyggkKFhcYGRolJicoKSo0NTY3ODk6Q0RFRkdISUpTVFVWV1hZWmNkZWZnaGlqc3R1
dnd4eXqDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uHi
4+Tl5ufo6erx8vP09fb3+Pn6/9oACAEBAAA/APn+v//Z
B64
"$ctl" --root "$root" video "$root/out.jpg" 10.3.5.2 main >/dev/null || fail "video jpg"
cmp -s "$root/out.jpg" "$root/sim/video/10.3.5.2-main.jpg" || fail "not the unit's picture"
"$ctl" --root "$root" video "$root/out.png" >/dev/null || fail "video png"
[ "$(head -c 8 "$root/out.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "not a PNG"
"$ctl" --root "$root" video "$root/r.jpg" reduced 2>/dev/null && fail "a reduced picture that never came"
"$ctl" --root "$root" video "$root/o.jpg" 10.3.5.34 2>/dev/null && fail "another unit's picture"
echo ok
