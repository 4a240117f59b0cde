# Shared part of the installer scripts, sourced after lib.sh: the installation's own
# passwords, the scripted management centre, keys, windows and waits.
working=$root/mnt/nand1-2/working
centre_log=$work/centre.log
screen_match=$build/tests/e2e/screen_match
# The full-screen pictures of the windows these scripts pass through.
windows=(xhome language_multi_language_li login_system public_password root system_settings config_settings
         password_manage volume_settings background factory_test output)

# The passwords of this installation, in the customisation file the defaults are read from,
# in place before the station's first start.
install_passwords() {
  mkdir -p "$working/Resources/Customization"
  printf '[config.ini]\npublic_pwd=%s\nproject_pwd=%s\n' "$1" "$2" \
    >"$working/Resources/Customization/customization.dat"
}

# The scripted management centre at 10.0.0.1 (centre_peer.py); it ends with the sandbox.
start_centre() {
  rm -f "$work/centre.ready"
  "$sandbox" exec --root "$root" -- python3 "$src/tests/e2e/centre_peer.py" "$centre_log" \
    "$work/centre.ready" >>"$work/centre.out" 2>&1 &
  watch_peer centre $! "$work/centre.out"
  disown
  wait_for "the centre did not start" test -e "$work/centre.ready"
}

# The datagrams the centre got with this family and code (hex, one a line).
centre_got() {
  [ -f "$centre_log" ] || return 0
  awk -v fc="$1" 'substr($0, 77, 4) == fc' "$centre_log"
}
centre_count_at_least() { [ "$(centre_got "$1" | wc -l)" -ge "$2" ]; }

screen() { "$screen_match" "$root/sim/fb0" "$working/Resources/img" "${windows[@]}"; }
on_screen() { [ "$(screen)" = "$1" ]; }
# What a failure shows of the screen (E2E_SCREENSHOT: where to save it as well).
screen_detail() {
  echo "--- the screen shows: $(screen 2>/dev/null)"
  if [ -n "${E2E_SCREENSHOT:-}" ]; then "$ctl" --root "$root" screenshot "$E2E_SCREENSHOT" >/dev/null 2>&1 || true; fi
}
on_any_screen() {
  local now w
  now=$(screen)
  for w in "$@"; do [ "$now" = "$w" ] && return 0; done
  return 1
}
# A message box is open over the window (as the station's own tool reads the panel).
box_open() { "$ctl" --root "$root" screen | grep -q "a message box is open"; }
entry_without_box() { on_screen public_password && ! box_open; }
wait_screen() { wait_for "the station never showed $1" on_screen "$1"; }

# What a screenshot saved by stationctl shows, as stationctl screen reads a panel: the picture
# put back on the panel of a scratch board beside the station's working folder.
shot_shows() {
  local shot=$work/shot-root
  mkdir -p "$shot/sim" "$shot/mnt/nand1-2"
  ln -sfn "$working" "$shot/mnt/nand1-2/working"
  python3 "$src/tests/e2e/check_png.py" "$1" 480 272 "$shot/sim/fb0" >/dev/null || fail "$1: $(python3 "$src/tests/e2e/check_png.py" "$1" 480 272)"
  "$ctl" --root "$shot" screen
}
# The window a screenshot shows, by the full-screen pictures of the windows above.
shot_window() {
  shot_shows "$1" >/dev/null
  "$screen_match" "$work/shot-root/sim/fb0" "$working/Resources/img" "${windows[@]}"
}

# Keys pressed one by one, each once the screen has settled after the one before.
press() { "$ctl" --root "$root" type "$1" "$work/screen.png" >/dev/null || fail "keys $1"; }

# The station reads its keypad some time after its first screen: until then a key reaches
# nobody, and stationctl says so with status 3 (nothing pressed). The first key that is read
# is `type`d as press does; any other failure fails.
first_key() {
  local deadline=$((SECONDS + E2E_BOUND_S)) rc
  while :; do
    rc=0
    "$ctl" --root "$root" type "$1" "$work/screen.png" >/dev/null 2>"$work/first_key.err" || rc=$?
    [ "$rc" = 3 ] || break
    [ $SECONDS -lt $deadline ] || wait_failed "the station never read its keypad"
    sleep 0.2
  done
  [ "$rc" = 0 ] || fail "the first key $1: $(cat "$work/first_key.err")"
}

# A copy of the panel once two looks 0.2 s apart find it the same (a window drawn whole).
panel_settled() {
  cp "$root/sim/fb0" "$1.before"
  sleep 0.2
  cp "$root/sim/fb0" "$1"
  cmp -s "$1.before" "$1"
}
panel_window() { "$screen_match" "$1" "$working/Resources/img" "${windows[@]}"; }

# What took first_start's "s": "language" (its focus moved off the panel first seen) or "idle"
# (the window had gone by itself; on the idle screen the key does nothing).
s_taken_by() {
  local now=$work/after-s.fb
  if idle_ready; then
    s_taker=idle
    return 0
  fi
  cp "$root/sim/fb0" "$now"
  if [ "$(panel_window "$now")" = language_multi_language_li ] && ! cmp -s "$now" "$1"; then
    s_taker=language
    return 0
  fi
  return 1
}

# A new station's first start: the language window, where "#" takes English. Left without a
# key for about 25-30 s it gives way by itself to the idle screen (English kept). A "#" meant
# for the window could reach the idle screen after it: there it opens the box saying door
# codes are off (door codes are off at a first start, whatever code the customisation file
# sets), which takes the keys that follow until it closes by itself. So the first key is "s":
# on the language window it moves the focus and starts the window's 30 s again, on the idle
# screen it does nothing. The panel tells which took it; only on a language window seen to
# have taken it do "w" (back to English) and "#" follow, seconds into its new 30 s, at once.
# Returns on the idle screen with nothing open and nothing typed, the keypad read.
first_start() {
  local chooser=$work/language.fb
  wait_for "no language window and no idle screen" on_any_screen language_multi_language_li xhome
  wait_for "the screen never stood still" panel_settled "$chooser"
  s_taker=idle
  if [ "$(panel_window "$chooser")" = language_multi_language_li ]; then
    first_key s
    wait_for "the language window neither took \"s\" nor gave way to the idle screen" \
      s_taken_by "$chooser"
  fi
  if [ "$s_taker" = language ]; then
    "$ctl" --root "$root" key "w#" >/dev/null || fail "keys w# on the language window"
  fi
  wait_for "no idle screen with nothing open and nothing typed after the language" idle_ready
}

# The installer's login from the idle screen: "#" and "*" within a second (stationctl sends
# them in one piece), then the password. Only on the idle screen with nothing open and nothing
# typed: a box on its timer, or one still to come for a lone "#", would take the "#".
login() {
  wait_for "no idle screen with nothing open and nothing typed for the login" idle_ready
  "$ctl" --root "$root" key "#*" >/dev/null || fail "login keys"
  wait_screen login_system
  press "$1#"
  wait_screen root
}

relay_ons() { grep -c "relay on" "$root/sim/events.log" || true; }
relay_ons_at_least() { [ "$(relay_ons)" -ge "$1" ]; }
relay_is() { [ "$("$ctl" --root "$root" relay)" = "relay $1" ]; }

# A byte of config.ini at an offset of its record (decimal).
config_byte() { od -An -tu1 -j "$1" -N1 "$working/config.ini" | tr -d ' '; }
