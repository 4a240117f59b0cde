# Shared part of the camera scripts, sourced after lib.sh: indoor unit 1 of flat 0101
# (10.2.193.0) keeping every main picture it gets, and the frame numbers read back from them.
card_number=$build/tests/e2e/card_number

# start_unit DIR: the unit, answering the station's calls and keeping its pictures in DIR.
unit_pid=
start_unit() {
  local out
  out=$work/unit-$(basename "$1").out
  rm -f "$work/unit-ready" "$work/unit-stop"
  "$sandbox" exec --root "$root" -- python3 "$src/tests/e2e/video_peer.py" "$1" \
    "$work/unit-ready" "$work/unit-stop" >"$out" 2>&1 &
  unit_pid=$!
  watch_peer "indoor unit ($(basename "$1"))" "$unit_pid" "$out"
  wait_for "the indoor unit did not start" test -e "$work/unit-ready"
}
stop_unit() {
  touch "$work/unit-stop"
  wait "$unit_pid" || true
  unit_pid=
}
pictures() { find "$1" -name '*.jpg' | wc -l; }
pictures_at_least() { [ "$(pictures "$1")" -ge "$2" ]; }
# "<arrival ns> <sequence> <frame number>" of every picture in DIR, in the order they came.
frames() {
  local files
  files=$(find "$1" -name '*.jpg' | sort)
  [ -n "$files" ] || return 0
  # shellcheck disable=SC2086
  "$card_number" $files | while read -r n path; do
    name=$(basename "$path" .jpg)
    echo "${name%%-*} ${name##*-} $n"
  done | sort -n
}
