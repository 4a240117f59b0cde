#!/usr/bin/env bash
# stationctl's voice commands on a sandbox root: the chip's record printed as kept, and the
# silence marker set and cleared.
#
#   stationctl_voice_test.sh STATIONCTL
set -euo pipefail
ctl=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/stationctl-voice-XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/sim"
fail() { echo "FAIL: $*"; exit 1; }

"$ctl" --root "$root" voice >/dev/null 2>&1 && fail "a record shown before the station opened the chip"
printf 'line open\nreset 3\nwrite 1E44 00B1\namp on\n' > "$root/sim/fm1188"
out=$("$ctl" --root "$root" voice)
[ "$out" = "$(printf 'answers yes\nline open\nreset 3\nwrite 1E44 00B1\namp on')" ] || fail "record: $out"
"$ctl" --root "$root" voice silent >/dev/null
[ -e "$root/sim/fm1188_silent" ] || fail "silent marker"
[ "$("$ctl" --root "$root" voice | head -1)" = "answers no" ] || fail "silent shown"
"$ctl" --root "$root" voice answer >/dev/null
[ ! -e "$root/sim/fm1188_silent" ] || fail "answer clears the marker"
"$ctl" --root "$root" voice loud 2>/dev/null && fail "an unknown word was taken"
echo PASS
