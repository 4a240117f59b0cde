#!/usr/bin/env bash
# tools/run-station builds only what the sandbox needs: it asks for the `station` target, and
# that target holds every program and file tools/station-sandbox takes from the build, and
# no test.
#
#   run_station_test.sh SOURCE_TREE BUILD_DIR NINJA
set -u
src=$1 build=$2 ninja=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# run-station in a copy whose installer, sandbox and cmake only record what they were asked.
mkdir -p "$work/repo/tools" "$work/bin"
cp "$src/tools/run-station" "$work/repo/tools/"
printf '#!/bin/sh\nexit 0\n' >"$work/repo/tools/install-deps"
printf '#!/bin/sh\necho "sandbox $*" >>"%s"\n' "$work/calls" >"$work/repo/tools/station-sandbox"
printf '#!/bin/sh\necho "cmake $*" >>"%s"\n' "$work/calls" >"$work/bin/cmake"
chmod +x "$work/repo/tools/"* "$work/bin/cmake"
PATH="$work/bin:$PATH" "$work/repo/tools/run-station" --root "$work/sb" >/dev/null 2>&1 || {
  echo "run-station failed"; fail=1; }
builds=$(grep -c '^cmake --build' "$work/calls" 2>/dev/null || true)
if [ "$builds" != 1 ]; then
  echo "run-station ran $builds builds"; fail=1
elif ! grep -Eq '^cmake --build .*--target station( |$)' "$work/calls"; then
  echo "run-station builds more than the sandbox needs: $(grep '^cmake --build' "$work/calls")"
  fail=1
fi
grep -q '^sandbox start .*--root '"$work/sb" "$work/calls" || {
  echo "run-station did not start the sandbox"; fail=1; }

# The programs station-sandbox looks for in the build, and the resource pack it copies.
needed=(resource_pack)
for prog in $(sed -n 's/.*find_program "\$build" \([A-Za-z_]*\).*/\1/p' "$src/tools/station-sandbox") \
            $(sed -n 's/^ *for prog in \(.*\); do$/\1/p' "$src/tools/station-sandbox"); do
  needed+=("$prog")
done
[ ${#needed[@]} -ge 6 ] || { echo "station-sandbox names only: ${needed[*]}"; fail=1; }
deps=$("$ninja" -C "$build" -t query station 2>/dev/null)
[ -n "$deps" ] || { echo "no target station in $build"; fail=1; }
for n in "${needed[@]}"; do
  awk '{print $NF}' <<<"$deps" | grep -Eq "(^|/)$n\$" ||
    { echo "target station does not build $n"; fail=1; }
done
if grep -Eq '_tests$|/isolate$' <<<"$deps"; then
  echo "target station builds tests"; fail=1
fi
exit $fail
