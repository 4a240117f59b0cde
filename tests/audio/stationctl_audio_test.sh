#!/usr/bin/env bash
# stationctl's sound commands on a sandbox root: the microphone's control file for a tone, a
# file of samples and silence; the loudspeaker record saved as a 16-bit WAV file, decoded
# from A-law as G.711 gives it; clearing the record.
#
#   stationctl_audio_test.sh STATIONCTL
set -euo pipefail
ctl=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/stationctl-audio-XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/sim"
fail() { echo "FAIL: $*"; exit 1; }

"$ctl" --root "$root" mic tone 1000 0.25
[ "$(cat "$root/sim/mic")" = "tone 1000.000 0.2500" ] || fail "tone: $(cat "$root/sim/mic")"
"$ctl" --root "$root" mic tone 5000 2>/dev/null && fail "a tone above 4000 Hz was taken"

printf '\x01\x02\x03' > "$root/voice.alaw"
"$ctl" --root "$root" mic file "$root/voice.alaw" loop
[ "$(cat "$root/sim/mic")" = "file mic.alaw loop" ] || fail "file: $(cat "$root/sim/mic")"
cmp -s "$root/voice.alaw" "$root/sim/mic.alaw" || fail "the samples were not copied"
"$ctl" --root "$root" mic off
[ "$(cat "$root/sim/mic")" = "silence" ] || fail "off: $(cat "$root/sim/mic")"

# A-law 0xD5 is +8, 0x2A is -32256, 0xAA is +32256.
printf '\xd5\x2a\xaa' > "$root/sim/speaker.alaw"
"$ctl" --root "$root" speaker "$root/out.wav" >/dev/null
got=$(od -An -tx1 -v "$root/out.wav" | tr -d ' \n')
# RIFF, 42, WAVE, fmt chunk of 16: PCM, mono, 8000 Hz, 16000 bytes/s, align 2, 16 bits;
# data of 6 bytes: 8, -32256, 32256.
expect=524946462a00000057415645666d74201000000001000100401f0000803e000002001000646174610600000008000082007e
[ "$got" = "$expect" ] || fail "wav bytes: $got"

"$ctl" --root "$root" speaker clear
[ ! -s "$root/sim/speaker.alaw" ] || fail "the record was not cleared"
echo ok
