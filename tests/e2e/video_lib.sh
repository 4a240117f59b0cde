# Shared part of the scripts that call a flat, sourced after lib.sh and installer_lib.sh:
# indoor unit 1 of flat 0101 (10.2.193.0) keeping every main picture it gets, the frame numbers
# read back from them, and the visitor's keys of a call (dialing, hanging up), each of which
# finds out from the station's log where it landed.
card_number=$build/tests/e2e/card_number

# start_unit DIR: the unit, answering the station's calls and keeping its pictures in DIR, and
# in DIR/calls the stamps of what the station sent it, of its answers and of each call's end
# in the station's log (tests/e2e/video_peer.py).
# The unit joins the flat's group on its own address, which must be on the link: a board
# reboot makes the link anew, and the sandbox puts the address back once the new link is made.
unit_address=10.2.193.0
unit_group=238.0.102.193
unit_address_on_link() {
  "$sandbox" exec --root "$root" -- ip -o -4 addr show dev bnet0 2>/dev/null |
    grep -acF " inet $unit_address/" >/dev/null
}
unit_pid=
unit_dir=
start_unit() {
  local out
  unit_dir=$1
  out=$work/unit-$(basename "$1").out
  wait_for "the unit's address $unit_address is not on the building network's link" unit_address_on_link
  rm -f "$work/unit-ready" "$work/unit-stop"
  "$sandbox" exec --root "$root" -- python3 "$src/tests/e2e/video_peer.py" "$1" \
    "$work/unit-ready" "$work/unit-stop" "$root/sandbox/station.log" >"$out" 2>&1 &
  unit_pid=$!
  watch_peer "indoor unit ($(basename "$1"))" "$unit_pid" "$out"
  wait_for "the indoor unit did not start" test -e "$work/unit-ready"
}
# The unit looks for the stop file between its reads; ended, it stays a zombie until waited for.
unit_state() { sed -n 's/.*) \(.\).*/\1/p' "/proc/$unit_pid/stat" 2>/dev/null || true; }
unit_ended() { local st; st=$(unit_state); [ -z "$st" ] || [ "$st" = Z ]; }
stop_unit() {
  touch "$work/unit-stop"
  wait_for "the indoor unit did not stop" unit_ended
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

# --- The station's log ------------------------------------------------------------------------
# With its debug switch on, the station logs where each key is taken ("process_input:*" on the
# idle screen, "dialing_indoor:1" in the dialing window, "visitor hangs up" when a call takes
# the "*", "OK pressed!" when a box takes the "#"), the call it places ("CALLOUT: addr=..."),
# the end of a call ("HandUp.....") and each box that closes on its timer ("msgbox close
# auto1"). The screen a script looked at may be gone when its key lands (a box closes, a call
# ends, an idle return comes); the log says what the key met.

# A new station started with its debug log on: started once so that it writes its settings
# (they are written before its first screen), the switch (56153 at offset 0x488 of
# config.ini) put into them, and started again.
start_station_with_debug_log() {
  "$sandbox" start --root "$root" --build "$build" || fail "the sandbox did not start"
  wait_for "no first screen" on_any_screen language_multi_language_li xhome
  "$sandbox" stop --root "$root" >/dev/null || fail "the sandbox did not stop"
  [ "$(stat -c %s "$working/config.ini")" = 1264 ] || fail "no settings after the first start"
  printf '\x59\xdb\x00\x00' | dd of="$working/config.ini" bs=1 seek=$((0x488)) conv=notrunc status=none
  "$sandbox" start --root "$root" --build "$build" >/dev/null || fail "the sandbox did not start again"
}
# A mark in the log (its size), and what the log says after a mark (line ends without "\r").
log_mark() { stat -c %s "$root/sandbox/station.log"; }
log_since() { tail -c +"$(($1 + 1))" "$root/sandbox/station.log" | tr -d '\r'; }
# (grep -c reads all of its input: a grep -q that stops at the first match would end the
# pipe's writer by SIGPIPE, which pipefail takes for a failure.)
log_has_since() { log_since "$1" | grep -acF -- "$2" >/dev/null; }
log_count_since() { log_since "$1" | grep -aoF -- "$2" | wc -l; }
# The station's input reads so far: it reads its inputs once a tick, so this counts its ticks.
station_reads() { awk '$1 == "reads" { print $2 }' "$root/sim/gpio"; }

# --- The screen -------------------------------------------------------------------------------
# The idle screen with no box over it.
idle_without_box() { [[ $("$ctl" --root "$root" screen 2>/dev/null) == idle:* ]]; }
# The idle screen's entry line is drawn: its place differs from the idle screen's picture.
entry_line_shown() {
  python3 - "$root/sim/fb0" "$working/Resources" <<'PY'
import sys
fb_path, res = sys.argv[1:3]
width, top, left, bottom, right = 480, 220, 180, 260, 300  # the entry line's place
size = width * 272 * 2
for name in ("Customization/new_background.bin", "img/new_background.bin",
             "Customization/xhome.bin", "img/xhome.bin"):
    try:
        with open(f"{res}/{name}", "rb") as f:
            idle = f.read()
    except OSError:
        continue
    if len(idle) == size:
        break
else:
    sys.exit("no idle picture in " + res)
with open(fb_path, "rb") as f:
    fb = f.read()
rows = (fb[2 * (r * width + left):2 * (r * width + right)] != idle[2 * (r * width + left):2 * (r * width + right)]
        for r in range(top, bottom))
sys.exit(0 if len(fb) == size and any(rows) else 1)
PY
}
entry_line_gone() { idle_without_box && ! entry_line_shown; }

# --- A visitor's call -------------------------------------------------------------------------
# dial NUMBER: a visitor calls a flat from the idle screen at rest (nothing typed: hang_up
# leaves it so); returns once the station has placed the call, with dial_at the log's mark from
# just before the keys that placed it.
#
# The first digit opens the dialing window; the rest and "#" follow at once, in one write, so
# that they all reach that window, which logs each ("dialing_indoor:1"); then it calls
# ("CALLOUT"). The window dials by itself 5 s after the last key: held up that long before the
# rest came, the script finds the window's own "#" before its keys. The keys then end where
# they land (the refusal's box, a new entry, another call); once the last of them (the "#") has
# been taken somewhere and the station is at rest on its idle screen again, it dials again.
dial() {
  local number=$1 first=${1:0:1} rest=${1:1} at at_ns reads0 took want ticks
  want=$(printf '%s#' "$rest" | sed 's/./dialing_indoor:&\n/g')
  while :; do
    wait_for "no idle screen at rest to dial $number from" entry_line_gone
    at=$(log_mark)
    at_ns=$(date +%s%N)
    reads0=$(station_reads)
    "$ctl" --root "$root" key "$first" >/dev/null || fail "key $first"
    wait_for "the idle screen never took the first digit of $number" log_has_since "$at" "process_input:"
    # Unmasked: taken on an empty key line (digits after a "*" or "#" are logged as "*").
    log_has_since "$at" "process_input:$first" || fail "the idle screen held an entry when $number was dialed"
    wait_for "no dialing window for $number" log_has_since "$at" "dialing on create"
    "$ctl" --root "$root" key "$rest#" >/dev/null || fail "keys $rest#"
    wait_for "the dialing window took no key" log_has_since "$at" "dialing_indoor:"
    took=$(log_since "$at" | grep -ao "dialing_indoor:." | sed -n 1p)
    if [ "$took" = "dialing_indoor:${rest:0:1}" ]; then
      # The rest was written with it: it follows, before the window could dial by itself.
      took_all() { [ "$(log_since "$at" | grep -ao "dialing_indoor:." | wc -l)" -gt "${#rest}" ]; }
      wait_for "the dialing window did not take all of $rest#" took_all
      took=$(log_since "$at" | grep -ao "dialing_indoor:." | sed -n "1,$((${#rest} + 1))p")
      [ "$took" = "$(printf '%s' "$want")" ] ||
        fail "the dialing window took $(echo "$took" | sed 's/dialing_indoor://' | tr -d '\n') for $rest#"
      wait_for "the station did not call $number" log_has_since "$at" "CALLOUT: addr="
      dial_at=$at
      dial_ns=$at_ns
      return 0
    fi
    # The window's own "#" came first: only after 50 of the station's ticks without a key (the
    # first of them may have been read before the mark).
    ticks=$(($(station_reads) - reads0))
    [ "$ticks" -ge 49 ] || fail "the dialing window dialed \"$first\" by itself $ticks ticks after it opened"
    echo "dial $number: the dialing window dialed \"$first\" by itself before the rest came; dialing again"
    hash_taken() {
      [ "$(log_count_since "$at" "dialing_indoor:#")" -ge 2 ] || log_has_since "$at" "OK pressed!" ||
        log_has_since "$at" "process_input:#"
    }
    wait_for "the \"#\" of $number was taken nowhere" hash_taken
    wait_for "the station did not come back to its idle screen" entry_line_gone
  done
}

# hang_up: the visitor's "*" that ends a call. The call may have ended by itself before the
# key lands (nobody answered within the ring time, the talk's countdown, the unit gone quiet):
# then its box takes the "*" without a word, or the idle screen takes it and begins an entry
# with it, which it drops 10 s after the last key. Returns once the station is back on its idle
# screen with nothing typed: after the station's "visitor hangs up", or, when the call had
# ended by itself, after a key no screen acts on ("s") has followed the "*" through the idle
# screen, which logs both in the order they came, and the entry the "*" began has dropped.
hang_up() {
  local at
  at=$(log_mark)
  "$ctl" --root "$root" key '*' >/dev/null || fail "the hang-up key"
  wait_for "the station did not come back to its idle screen after the hang-up" idle_without_box
  if log_has_since "$at" "visitor hangs up"; then return 0; fi
  "$ctl" --root "$root" key s >/dev/null || fail "key s"
  wait_for "the idle screen did not take the key after the hang-up's \"*\"" log_has_since "$at" "process_input:s"
  if log_has_since "$at" "process_input:*"; then
    echo "hang-up: the call had ended by itself; the \"*\" began an entry on the idle screen, which drops by itself"
    wait_for "the idle screen's entry never dropped" entry_line_gone
  else
    echo "hang-up: the call had ended by itself; its box took the \"*\""
  fi
}
# The station ended the call since the log mark $1 (nobody answered, the talk's end, a hang-up).
call_ended_since() { log_has_since "$1" "HandUp....."; }

# call_ended_on_time: the call placed by the last dial, which the unit started with start_unit
# never picks up, has ended by itself ("HandUp....." after dial_at). Returns once the stamps
# show that the station ended it on its own time, and fails the script, with the times, when
# it ended sooner (or a talk ended in a call nobody picked up). The station asks the flat
# three times 10 ticks apart and decides 10 ticks after the third: unanswered, the call ends
# there; answered, it rings until 30 runs of 10 ticks after the unit's answer, while it asks
# the unit's heartbeat every 30 ticks and counts the link lost at the third ask left
# unanswered for 10 ticks. Each time is bounded from below by the kernel's receive stamps of
# what the station sent the unit, the unit's stamps of its answers and the unit's stamps of
# the station's log around the call's end, less one 100 ms tick (where in its tick a timer
# began); from above only generously. How the call ended the log says: each end but that of
# the asks logs its cause after "HandUp.....", and before it the call was decided to ring
# ("wait pick ask...") unless it ended in its asks.
call_ended_on_time() {
  local end_at kind
  end_at=$(tail -c +"$((dial_at + 1))" "$root/sandbox/station.log" | { grep -aboF "HandUp....." || true; } |
    sed -n 's/:.*//; 1p')
  [ -n "$end_at" ] || fail "call_ended_on_time: the call has not ended"
  end_at=$((dial_at + end_at))
  causes() {
    tail -c +"$((end_at + 1))" "$root/sandbox/station.log" | tr -d '\r' |
      grep -aoF -e "wait pick timeout..." -e "talk timeout..." -e "Hand timeout quite..." | sed -n 1p
  }
  if ! tail -c +"$((dial_at + 1))" "$root/sandbox/station.log" | head -c "$((end_at - dial_at))" | tr -d '\r' |
    grep -acF "wait pick ask..." >/dev/null; then
    kind=asks
  else
    has_cause() { [ -n "$(causes)" ]; }
    wait_for "the call's end logged no cause after it rang" has_cause
    case $(causes) in
      "wait pick timeout...") kind=ring ;;
      "talk timeout...") kind=talk ;;
      *) kind=link ;;
    esac
  fi
  unit_saw_end() { grep -acE " end $end_at\$" "$unit_dir/calls" >/dev/null; }
  wait_for "the unit did not read the call's end in the station's log" unit_saw_end
  if [ "$kind" = ring ]; then
    hang_up_ask() {
      awk -v from="$dial_ns" -v to="$unit_group" '$1 >= from && $2 == "in" && $3 == "302" && $5 == to' \
        "$unit_dir/calls" | grep -ac . >/dev/null
    }
    wait_for "no hang-up ask reached the unit at the ring's end" hang_up_ask
  fi
  local verdict
  verdict=$(python3 - "$kind" "$dial_ns" "$end_at" "$E2E_BOUND_S" "$unit_dir/calls" "$unit_group" 2>&1 <<'PY'
import sys
kind, dial_ns, end_at, bound_s = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
group = sys.argv[6]
# What the station sent the flat's group (not its copies to other hosts), the unit's answers,
# and the ends it read in the log.
with open(sys.argv[5]) as f:
    rows = [r for r in (line.split() for line in f) if r and (r[1] != "in" or r[4:5] == [group])]
TICK, ASK, RING, BEAT, BEAT_WAIT = 100, 1000, 30000, 3000, 1000  # ms
bound = bound_s * 1000
opened, seen = next((int(r[0]), int(r[1])) for r in rows if r[2] == "end" and int(r[3]) == end_at)
got = [(int(r[0]), r[1], r[2], r[3] if len(r) > 3 else "-") for r in rows
       if r[2] != "end" and dial_ns <= int(r[0]) <= seen]
# Each ask as it first came.
firsts = {}
for t, way, cmd, n in got:
    if way == "in" and cmd == "301":
        firsts.setdefault(n, t)
asks = sorted(firsts.values())
ask_numbers = sorted(firsts, key=firsts.get)
t0 = asks[0] if asks else dial_ns
ms = lambda t: (t - t0) / 1e6
wrong = []
times = (f"asks at {[round(ms(t)) for t in asks]} ms, the end in the log between {ms(opened):.0f} and "
         f"{ms(seen):.0f} ms")
if ask_numbers[:3] != ["0", "1", "2"]:
    wrong.append(f"the call ended before its three asks (numbers {ask_numbers})")
else:
    for i in (1, 2):
        gap = ms(asks[i]) - ms(asks[i - 1])
        if not ASK - TICK <= gap <= bound:
            wrong.append(f"ask {i} came {gap:.0f} ms after ask {i - 1}, not {ASK} ms")
if kind == "asks" and len(asks) >= 3 and ms(opened) - ms(asks[2]) < ASK - TICK:
    wrong.append(f"the asks ran out at most {ms(seen) - ms(asks[2]):.0f} ms after the third "
                 f"(not shown {ASK} ms after it: the log lacked the end at {ms(opened):.0f} ms)")
if kind == "ring":
    replies = [t for t, way, cmd, n in got if way == "out" and cmd == "381"]
    reply = replies[0] if replies else None
    after = [int(r[0]) for r in rows if r[1:3] == ["in", "302"] and reply and int(r[0]) > reply]
    if reply is None or not after:
        wrong.append("the ring ended with no answer of the unit or no hang-up ask after it")
    else:
        rang = (after[0] - reply) / 1e6
        times += f", the unit's answer at {ms(reply):.0f} ms, the hang-up ask at {ms(after[0]):.0f} ms"
        if not RING - TICK <= rang <= RING + bound:
            wrong.append(f"the ring ended {rang:.0f} ms after the unit's answer, not {RING} ms")
if kind == "link":
    beats = [t for t, way, cmd, n in got if way == "in" and cmd == "351"]
    answers = [t for t, way, cmd, n in got if way == "out" and cmd == "352"]
    times += (f", heartbeat asks at {[round(ms(t)) for t in beats]} ms, the unit's answers at "
              f"{[round(ms(t)) for t in answers]} ms")
    if len(beats) < 3:
        wrong.append(f"the link was counted lost after {len(beats)} heartbeat asks")
    else:
        for a, b in zip(beats[-3:], beats[-2:]):
            if not BEAT - TICK <= (b - a) / 1e6 <= bound:
                wrong.append(f"heartbeat asks {(b - a) / 1e6:.0f} ms apart, not {BEAT} ms")
        if ms(opened) - ms(beats[-1]) < BEAT_WAIT - TICK:
            wrong.append(f"the link was counted lost at most {ms(seen) - ms(beats[-1]):.0f} ms after "
                         f"the third unanswered heartbeat ask (not shown {BEAT_WAIT} ms after it)")
if kind == "talk":
    wrong.append("a talk ended in a call nobody picked up")
what = {"asks": "its asks ran out", "ring": "nobody picked up within the ring time",
        "link": "the link was lost", "talk": "its talk ended"}[kind]
msg = f"the call ended by itself ({what}): {times}"
if wrong:
    sys.exit(msg + "; " + "; ".join(wrong))
print(msg)
PY
  ) || fail "the station ended the call sooner than its time: $verdict"
  echo "$verdict"
}
