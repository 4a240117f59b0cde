#!/usr/bin/env bash
# End to end, in the sandbox: the sandbox's indoor unit (tools/station-sandbox unit) answers
# a visitor's call to flat 1201. The unit hears the station's microphone tone, the station's
# loudspeaker plays the unit's tone, the door opens from the unit (the lock relay pulls), the
# unit watches the camera after the call and saves a picture it received.
#
#   indoor_unit_e2e.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
e2e_name=indoor-unit
e2e_log_lines=40
fail_detail() {
  echo "--- the unit printed"; cat "$work/unit.out" 2>/dev/null || true
  echo "--- board events"; tail -n 20 "$root/sim/events.log" 2>/dev/null || true
  screen_detail
}
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/installer_lib.sh"

mic_hz=1000
unit_hz=600
unit_out=$work/unit.out
picture=$work/unit.png

"$sandbox" start --root "$root" --build "$build" || fail "the sandbox did not start"
first_start

"$ctl" --root "$root" mic tone $mic_hz 0.5 >/dev/null || fail "mic tone"
ons=$(relay_ons)
"$sandbox" unit --root "$root" --foreground 1201 --tone $unit_hz --ring 1 --talk 3 --watch 2 --wait "$E2E_BOUND_S" \
  --picture "$picture" >"$unit_out" 2>&1 &
unit=$!
watch_peer "indoor unit" "$unit" "$unit_out"
waiting() { grep -q "^waiting for a call" "$unit_out"; }
wait_for "the unit never waited for a call" waiting
# The loudspeaker's record starts before the keys: the unit talks a second after it rings,
# whenever this script gets to look. The keys' tones (two tones each, an eighth of a second)
# and the ring-back hold no stretch of the unit's tone.
"$ctl" --root "$root" speaker clear >/dev/null
# The keys at once: typed one by one, a pause of 5 s after "120" (a busy machine) would let
# the dialing window dial flat 120 by itself. The "#" after the fourth digit does nothing.
"$ctl" --root "$root" key "1201#" >/dev/null || fail "keys 1201#"
ringing() { grep -q "^ringing" "$unit_out"; }
wait_for "the unit never rang" ringing

# The unit's whole run is bounded by the station's own pace (ring, talk, the hung-up box,
# monitoring); the bound only keeps a broken station from hanging the run.
unit_ended() { ! kill -0 "$unit" 2>/dev/null; }
wait_for "the unit never ended" unit_ended
rc=0
wait "$unit" || rc=$?
[ "$rc" = 0 ] || fail "the unit ended with status $rc"

for step in "^picked up" "^talked: heard the station's microphone: a $mic_hz Hz tone" \
            "^door: opened" "^hung up$" "^watching the door camera" "^watched: [1-9][0-9]* pictures" \
            "^saved the newest picture received"; do
  grep -q "$step" "$unit_out" || fail "the unit did not print \"$step\""
done
relay_ons_at_least $((ons + 1)) || fail "the lock relay never pulled"

# The loudspeaker played the unit's tone: some quarter second of it is that tone and little
# else (the power at that frequency against the whole power of the stretch).
"$ctl" --root "$root" speaker "$work/speaker.wav" >/dev/null || fail "stationctl speaker"
python3 - "$work/speaker.wav" $unit_hz <<'PY' || fail "the loudspeaker did not play the unit's tone"
import math, struct, sys, wave
w = wave.open(sys.argv[1])
want = float(sys.argv[2])
raw = w.readframes(w.getnframes())
x = struct.unpack("<%dh" % (len(raw) // 2), raw)
n = 2000
for start in range(0, len(x) - n + 1, n // 2):
    b = x[start:start + n]
    total = sum(v * v for v in b) / n
    if total < 300 ** 2:
        continue
    s = sum(v * math.sin(2 * math.pi * want * i / 8000) for i, v in enumerate(b))
    c = sum(v * math.cos(2 * math.pi * want * i / 8000) for i, v in enumerate(b))
    tone = 2 * (s * s + c * c) / (n * n)  # the power of a sine of that frequency
    if tone > 0.8 * total:
        sys.exit(0)
print(f"no stretch of {want:.0f} Hz in {len(x)} samples")
sys.exit(1)
PY

# The picture the unit saved is one of the camera's: a whole PNG of the main stream's size,
# not of one colour.
python3 "$src/tests/e2e/check_png.py" "$picture" 640 480 || fail "the unit's picture is not a camera picture"
echo "e2e: the indoor unit answered 1201, heard $mic_hz Hz, was heard at $unit_hz Hz, opened the door and saved a picture"
