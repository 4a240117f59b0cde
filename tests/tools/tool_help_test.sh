#!/usr/bin/env bash
# Every tool (each script of tools/ and each program built from tools/) answers --help with
# its usage and status 0 without building or running anything, and refuses an unknown option
# with its usage and a non-zero status; run-station and station-sandbox refuse a wrong,
# missing or empty option value (--peers abc, --jobs=, a peer that is no 10.x.y.z address)
# and options that do not go together with status 2 and the usage before any work, and a
# start without a built station fails before it makes anything. tools/run-tests takes a jobs
# count as tools/run-station does, and tools/run-station returns once the idle screen is up
# (unless it follows the station's output).
#
#   tool_help_test.sh SOURCE_TREE STATIONCTL [PROGRAM...]   (the other programs built from tools/)
set -u
src=$1 stationctl=$2
programs=("${@:3}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# The tools in a copy whose installer, sandbox, cmake and ctest only record that they ran.
mkdir -p "$work/repo/tools" "$work/bin"
for t in run-station run-tests run-test-programs run-benches stress-tests station-sandbox; do
  cp "$src/tools/$t" "$work/repo/tools/"
done
mv "$work/repo/tools/station-sandbox" "$work/station-sandbox"
record() { printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$1" "$work/calls" >"$2"; chmod +x "$2"; }
cp "$src/tools/install-deps" "$work/install-deps"
record install-deps "$work/repo/tools/install-deps"
record sandbox "$work/repo/tools/station-sandbox"
for b in cmake ctest ninja apt-get sudo unshare nsenter setsid; do record "$b" "$work/bin/$b"; done
# ctest also keeps the resource file it was given (the caller removes its own).
printf 'while [ $# -gt 0 ]; do [ "$1" = --resource-spec-file ] && cp "$2" "%s"; shift; done\n' \
  "$work/spec" >>"$work/bin/ctest"
run() { PATH="$work/bin:$PATH" JOBS= CMAKE_BUILD_PARALLEL_LEVEL= "$@"; }

# tool | how it is called
tools=("$work/repo/tools/run-station" "$work/repo/tools/run-tests"
       "$work/repo/tools/run-test-programs" "$work/repo/tools/run-benches"
       "$work/repo/tools/stress-tests"
       "$work/station-sandbox" "$work/install-deps"
       "$src/tools/check-host-safety" "$src/tools/check-layers" "$src/tools/measure-e2e-cost"
       "$src/tools/respack/respack.py" "$src/tools/respack/check_pack.py"
       "$src/tools/respack/ascii_tables.py" "$stationctl" "${programs[@]}")
# Nothing of tools/ is left out: each script there, each program built from there.
for f in "$src"/tools/* "$src"/tools/respack/*; do
  [ -f "$f" ] && [ -x "$f" ] || continue
  name=$(basename "$f")
  printf '%s\n' "${tools[@]}" | grep -q "/$name\$" || { echo "$name is not asked for --help here"; fail=1; }
done
for d in "$src"/tools/*/CMakeLists.txt; do
  name=$(basename "$(dirname "$d")")
  printf '%s\n' "${tools[@]}" | grep -q "/$name\$" || { echo "the program $name is not asked for --help here"; fail=1; }
done
for t in "${tools[@]}"; do
  name=$(basename "$t")
  for help in --help -h; do
    rm -f "$work/calls"
    out=$(run "$t" $help 2>"$work/err") && rc=0 || rc=$?
    [ "$rc" = 0 ] || { echo "$name $help: status $rc"; fail=1; }
    grep -qi "usage\|$name" <<<"$out" || { echo "$name $help printed no usage: $out"; fail=1; }
    [ ! -e "$work/calls" ] || { echo "$name $help ran: $(cat "$work/calls")"; fail=1; }
  done
  for bad in --no-such-option --frobnicate=1; do
    rm -f "$work/calls"
    out=$(run "$t" $bad 2>&1) && rc=0 || rc=$?
    [ "$rc" != 0 ] || { echo "$name $bad: status 0"; fail=1; }
    grep -qi "usage" <<<"$out" || { echo "$name $bad printed no usage: $out"; fail=1; }
    [ ! -e "$work/calls" ] || { echo "$name $bad ran: $(cat "$work/calls")"; fail=1; }
  done
done
# A wrong value or a missing one is refused like an unknown option: status 2, why and the usage
# on stderr, nothing on stdout, before any work (no install, no build, no sandbox, no folder).
# tool | its arguments (ROOT: a folder that must not be made)
refusals=("run-station|--peers abc" "run-station|--peers" "run-station|--peers 60001"
          "run-station|--peers -1" "run-station|--peers 1e3" "run-station|-j 0"
          "run-station|--root ROOT --peers abc" "run-station|--root"
          "station-sandbox|start --root ROOT --peers abc" "station-sandbox|start --root ROOT --peers"
          "station-sandbox|start --root ROOT --peers 60001" "station-sandbox|start --root ROOT --peers 12x"
          "station-sandbox|start --root ROOT --wait-idle soon" "station-sandbox|start --root"
          "station-sandbox|start --root ROOT --build" "station-sandbox|stop --root"
          "station-sandbox|status --root" "station-sandbox|exec --root" "station-sandbox|unit --root"
          "run-station|--jobs=" "run-station|--jobs" "run-station|-j5x"
          "station-sandbox|start --root ROOT --wait-idle 60 --foreground"
          "station-sandbox|start --root ROOT --foreground --wait-idle 60"
          "station-sandbox|peer add --root ROOT" "station-sandbox|peer del --root ROOT 192.168.1.7"
          "station-sandbox|peer add --root ROOT 10.0.0.256" "station-sandbox|peer add --root ROOT 10.1.2"
          "station-sandbox|peer add --root ROOT 10.1.2.3x" "station-sandbox|peer add --root ROOT 10.08.0.1")
for c in "${refusals[@]}"; do
  IFS='|' read -r name how <<<"$c"
  t=$work/repo/tools/$name
  [ "$name" = station-sandbox ] && t=$work/station-sandbox
  rm -rf "$work/calls" "$work/refused"
  # shellcheck disable=SC2086
  out=$(run "$t" ${how//ROOT/$work/refused} 2>"$work/err") && rc=0 || rc=$?
  [ "$rc" = 2 ] || { echo "$name $how: status $rc, not 2: $(cat "$work/err")"; fail=1; }
  grep -qi "usage" "$work/err" || { echo "$name $how: no usage on stderr: $(cat "$work/err")"; fail=1; }
  [ -z "$out" ] || { echo "$name $how printed on stdout: $out"; fail=1; }
  [ ! -e "$work/calls" ] || { echo "$name $how ran: $(cat "$work/calls")"; fail=1; }
  [ ! -e "$work/refused" ] || { echo "$name $how made its root folder"; fail=1; }
done
# Both take the same peer counts: the most run-station passes on, station-sandbox takes (it
# goes on to look for the build).
rm -f "$work/calls"
run "$work/repo/tools/run-station" --peers 60000 >/dev/null 2>&1
grep -Eq '^sandbox start .*--peers 60000( |$)' "$work/calls" ||
  { echo "run-station --peers 60000: $(cat "$work/calls" 2>/dev/null)"; fail=1; }
err=$(run "$work/station-sandbox" start --root "$work/sb" --build "$work/no-build" --peers 60000 2>&1 >/dev/null)
grep -q "no build directory" <<<"$err" || { echo "station-sandbox start --peers 60000: $err"; fail=1; }

# A build that is not there, or holds no station, fails the start (status 1, saying so) before
# the root folder is made.
# build folder | what the start says
mkdir -p "$work/empty-build"
nobuilds=("no-build|no build directory" "empty-build|launcher and Vorn are not built")
for c in "${nobuilds[@]}"; do
  IFS='|' read -r dir want <<<"$c"
  rm -rf "$work/calls" "$work/refused"
  err=$(run "$work/station-sandbox" start --root "$work/refused" --build "$work/$dir" 2>&1 >/dev/null) && rc=0 || rc=$?
  [ "$rc" = 1 ] || { echo "station-sandbox start --build $dir: status $rc: $err"; fail=1; }
  grep -q "$want" <<<"$err" || { echo "station-sandbox start --build $dir said: $err"; fail=1; }
  [ ! -e "$work/refused" ] || { echo "station-sandbox start --build $dir made its root folder"; fail=1; }
  [ ! -e "$work/calls" ] || { echo "station-sandbox start --build $dir ran: $(cat "$work/calls")"; fail=1; }
done

# A subcommand's --help is the usage too; after exec's "--" it belongs to the command.
for sub in start stop status unit exec; do
  run "$work/station-sandbox" $sub --help >/dev/null 2>&1 || { echo "station-sandbox $sub --help failed"; fail=1; }
done

# The jobs count: option | environment | the -j that build and tests get.
cases=("-j 3||3" "--jobs 5||5" "-j7||7" "--jobs=2||2" "|JOBS=4|4" "|CMAKE_BUILD_PARALLEL_LEVEL=6|6"
       "-j 2|JOBS=9|2")
for c in "${cases[@]}"; do
  IFS='|' read -r opts env want <<<"$c"
  for t in run-tests run-station; do
    rm -f "$work/calls" "$work/spec"
    # shellcheck disable=SC2086
    (export JOBS= CMAKE_BUILD_PARALLEL_LEVEL= STATION_REALTIME_JOBS= ${env:+"$env"}; PATH="$work/bin:$PATH" \
      "$work/repo/tools/$t" $opts >/dev/null 2>&1) || { echo "$t $opts $env failed"; fail=1; continue; }
    grep -Eq "^cmake --build .* -j $want( |\$)" "$work/calls" ||
      { echo "$t $opts $env: built with $(grep '^cmake --build' "$work/calls")"; fail=1; }
    if [ "$t" = run-tests ]; then
      # N cores' worth of tests: ctest's -j never binds before the resource file's N cores do.
      grep -Eq "^ctest .* -j $((want * 10)) --resource-spec-file [^ ]+ " "$work/calls" ||
        { echo "$t $opts $env: tested with $(grep '^ctest' "$work/calls")"; fail=1; }
      # A hundred "cpu" slots a core (a computing test takes a hundred, cmake/Station.cmake).
      python3 -c 'import json, sys
spec = json.load(open(sys.argv[1]))["local"][0]
sys.exit(0 if spec["cpu"][0]["slots"] == int(sys.argv[2]) * 100 and spec["realtime"][0]["slots"] >= 1 else 1)' \
        "$work/spec" "$want" || { echo "$t $opts $env: resource file $(cat "$work/spec")"; fail=1; }
    fi
  done
done
for bad in "-j 0" "-j x" "--jobs"; do
  rm -f "$work/calls"
  # shellcheck disable=SC2086
  run "$work/repo/tools/run-tests" $bad >/dev/null 2>&1 && { echo "run-tests $bad: status 0"; fail=1; }
  [ ! -e "$work/calls" ] || { echo "run-tests $bad ran: $(cat "$work/calls")"; fail=1; }
done
rm -f "$work/calls"
run "$work/repo/tools/run-tests" --preset asan >/dev/null 2>&1
grep -q '^install-deps --preset asan' "$work/calls" && grep -q '^ctest --preset asan' "$work/calls" ||
  { echo "run-tests --preset asan: $(cat "$work/calls")"; fail=1; }

# run-station returns at the idle screen; following the output, it does not wait.
rm -f "$work/calls"
run "$work/repo/tools/run-station" >/dev/null 2>&1
grep -Eq '^sandbox start .*--wait-idle [0-9]+' "$work/calls" ||
  { echo "run-station does not wait for the idle screen: $(grep '^sandbox' "$work/calls")"; fail=1; }
rm -f "$work/calls"
run "$work/repo/tools/run-station" --foreground >/dev/null 2>&1
grep -q -- '--wait-idle' "$work/calls" &&
  { echo "run-station --foreground waits: $(grep '^sandbox' "$work/calls")"; fail=1; }
exit $fail
