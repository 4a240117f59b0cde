#!/usr/bin/env bash
# Start-up of `Vorn` on the simulated board: time from exec to the end of the start-up
# sequence ("system_init is done......"), less the sequence's own one-second pause; then the
# resident memory and CPU use of the station idling for 10 s after SYS_READY. The time holds
# the few milliseconds of making the video block, as the launcher does before it starts Vorn.
#
#   bench/startup_bench.sh [BUILD_DIR] [RUNS]     (default: build/bench, 5 runs)
#   bench/startup_bench.sh --smoke [BUILD_DIR]     one run and a 1 s idle: shows only that it
#                                                  runs to its end (tools/run-benches --smoke)
#
# Each run is a fresh process in network and IPC namespaces of its own (the isolation
# launcher), in a throw-away sandbox root holding the program and the resource pack. Only the
# processes this script starts are ever signalled.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
smoke=0
if [ "${1:-}" = --smoke ]; then smoke=1; shift; fi
build=$(cd "${1:-$repo/build/bench}" && pwd)
runs=${2:-5}
idle_s=10
if [ "$smoke" = 1 ]; then runs=1; idle_s=1; fi
isolate=$build/tests/isolation/isolate
vorn=$build/vorn/Vorn
make_block=$build/bench/make_video_block
pack=$build/resources/pack/Resources
for f in "$isolate" "$vorn" "$make_block"; do [ -x "$f" ] || { echo "missing $f (cmake --preset bench && cmake --build --preset bench)" >&2; exit 1; }; done
[ -d "$pack" ] || { echo "missing resource pack $pack (build target resource_pack)" >&2; exit 1; }

readonly OWN_SLEEP_MS=1000   # the pause before the MCU is asked for its version
readonly IDLE_S=$idle_s
readonly DEADLINE_S=60

work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-bench-XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

root=$work/root
wd=$root/mnt/nand1-2/working
mkdir -p "$wd" "$root/mnt/nand1-1" "$root/mnt/nand1-2/update" "$root/mnt/nand1-2/default" \
         "$root/tmp" "$root/sim"
cp "$vorn" "$wd/Vorn"
cp -a "$pack" "$wd/Resources"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Starts the station; sets pid and t0.
start() {
  : >"$work/out.log"
  t0=$(now_ms)
  # The video block first, as the launcher makes it (the program ends at start-up without it).
  (cd "$wd" && STATION_ROOT=$root exec "$isolate" sh -c '"$1" && exec ./Vorn 7 8' sh "$make_block" \
     >"$work/out.log" 2>&1) &
  pid=$!
}

wait_text() {
  local text=$1 deadline=$((SECONDS + DEADLINE_S))
  until grep -qF -- "$text" "$work/out.log"; do
    kill -0 "$pid" 2>/dev/null || { echo "Vorn ended early:" >&2; tail "$work/out.log" >&2; exit 1; }
    [ $SECONDS -lt $deadline ] || { echo "no '$text' within ${DEADLINE_S}s" >&2; exit 1; }
    sleep 0.005
  done
}

stop() {
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

# A new station builds its config.ini with both log switches off: build it once, then switch
# the log (4185 at 0x484) and the console (56153 at 0x488) on, so the steps can be seen.
start
deadline=$((SECONDS + DEADLINE_S))
until [ "$(stat -c %s "$wd/config.ini" 2>/dev/null || echo 0)" -eq 1264 ]; do
  [ $SECONDS -lt $deadline ] || { echo "no config.ini" >&2; exit 1; }
  sleep 0.05
done
stop
python3 - "$wd/config.ini" <<'EOF'
import struct, sys
p = sys.argv[1]
b = bytearray(open(p, 'rb').read())
struct.pack_into('<II', b, 0x484, 4185, 56153)
open(p, 'wb').write(b)
EOF

total=0
best=""
for ((i = 1; i <= runs; i++)); do
  rm -f "$root/sim/events.log"
  start
  wait_text "system_init is done......"
  ms=$(( $(now_ms) - t0 - OWN_SLEEP_MS ))
  total=$((total + ms))
  if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  echo "run $i: start-up to SYS_READY ${ms} ms (without the ${OWN_SLEEP_MS} ms pause)"
  if [ "$i" -lt "$runs" ]; then stop; fi
done

# Idle: the last station, once the window manager has taken over.
wait_text "ui:system_state.all==SYS_READY"
hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
c0=$(cpu_ticks)
sleep "$IDLE_S"
c1=$(cpu_ticks)
rss_kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
hwm_kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
threads=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status")
stop

echo "start-up to SYS_READY: mean $((total / runs)) ms, best $best ms over $runs runs"
awk -v d=$((c1 - c0)) -v hz="$hz" -v s="$IDLE_S" \
  'BEGIN { printf "idle %d s: CPU %.2f%% of one core (%d ticks)\n", s, 100 * d / hz / s, d }'
echo "resident memory: ${rss_kb} kB now, ${hwm_kb} kB peak; ${threads} threads"
