#!/usr/bin/env bash
# End to end, in the sandbox: the installer registers a card by its number in the card menu,
# lists it and deletes it; door station 2 of the station's unit copies 20000 cards into the
# running station over TCP port 8000, one card more is refused with the 20000 kept, and a
# device that is no door station is closed unread; the installer copies the 20000 cards to a
# receiving door station, whose file opens with every card, and deletes them all.
#
#   card_copy_e2e.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/installer_lib.sh"

station=10.2.192.0  # the factory address: door station 1 of building 01, unit 1
door2=10.2.192.8    # door station 2 of the same unit
"$sandbox" start --root "$root" --build "$build" --fresh || fail "the sandbox did not start"
"$sandbox" exec --root "$root" -- ip addr add $door2/8 dev bnet0 || fail "no address for the peer"
peer() { "$sandbox" exec --root "$root" -- python3 "$src/tests/e2e/card_peer.py" "$@"; }
# A copy by the peer (push or stranger): what it printed; what it said on stderr (a wait that
# ran out says what it waited for) is in $work/peer.err for the failure.
peer_says() { peer "$@" 2>"$work/peer.err" || true; }
peer_failed() { fail "$1: the peer printed \"$2\"; $(cat "$work/peer.err")"; }
count() {
  python3 -c "import sqlite3,sys; c=sqlite3.connect('file:'+sys.argv[1]+'?mode=ro', uri=True); print(c.execute(sys.argv[2]).fetchone()[0])" \
    "$root/mnt/nand1-2/working/Resources/database/card.db" "${1:-select count(*) from card}"
}
# The screens write the store on their own thread: wait (bounded) for what a key caused.
count_is() { [ "$(count "$2")" = "$1" ]; }
wait_count() {
  local want=$1 query=${2:-}
  wait_for "the store never held $want (${query:-cards})" count_is "$want" "$query"
}
# Keys typed into one window go at once; the screen is awaited only after the last one, which
# may switch windows.
type_keys() {
  if [ ${#1} -gt 1 ]; then "$ctl" --root "$root" key "${1%?}" >/dev/null || fail "stationctl key $1"; fi
  "$ctl" --root "$root" type "${1: -1}" "$work/screen.png" >/dev/null || fail "stationctl type $1"
}
# Keys typed at once, the screen awaited by the caller. The station takes them in order, each
# by the window up by then (a window on its way gets the keys typed for it). The notices that
# close by themselves (after 1.5 or 2 s) are closed by a key typed with the ones before it: on
# a busy machine the next stationctl could come after the notice's own time, and its key would
# reach the window below.
keys_at_once() { "$ctl" --root "$root" key "$1" >/dev/null || fail "stationctl key $1"; }
screen_says() { "$ctl" --root "$root" screen | grep -q -- "$1"; }
wait_card_menu() { wait_for "the card menu never came back" screen_says "drawn on card_manage.bin"; }

# Once the station has configured its address it closes a stranger's connection unread.
said=$(peer_says stranger 10.0.0.1 $station)
[ "$said" = closed ] || peer_failed "the management centre was served" "$said"

# The installer's card menu: the language at first start, then (on the idle screen with
# nothing open and nothing typed) the login, system settings, cards.
first_start
login 539264
type_keys "1"
type_keys "6"
type_keys "1"                  # register a user card
keys_at_once "12345##*"        # the number, register, close "Card registered", back to the card menu
wait_count 1 "select count(*) from card where ID = 12345 and type = 1"
wait_card_menu
type_keys "2"                  # the list
type_keys "#"
type_keys "3"                  # delete a card
keys_at_once "12345###*"       # the number, the question, yes, close "Card deleted", back
wait_count 0
wait_card_menu
# The merges below can outlast the card menu's 30 s without a key on a busy machine: a key that
# changes nothing there ("w" moves the menu's focus) keeps the menu up meanwhile. Stopped, the
# loop ends once a press under way has gone in, so that no "w" follows the keys below.
(
  pause=
  trap '[ -z "$pause" ] || kill "$pause" 2>/dev/null; exit 0' TERM
  while :; do
    sleep 10 >/dev/null 2>&1 &
    pause=$!
    wait "$pause" || true
    "$ctl" --root "$root" key w >/dev/null 2>&1 || true
  done
) &
keepalive=$!

said=$(peer_says push $door2 $station 1 20000)
[ "$said" = "2 5" ] || peer_failed "20000 cards were not merged" "$said"
[ "$(count)" = 20000 ] || fail "the station holds $(count) cards, not 20000"
said=$(peer_says push $door2 $station 20001 1)
[ "$said" = "2 7" ] || peer_failed "card 20001 was not refused" "$said"
[ "$(count)" = 20000 ] || fail "the refused copy changed the store"
said=$(peer_says push $door2 $station 1 10)
[ "$said" = "2 5" ] || peer_failed "stored cards were not replaced" "$said"
[ ! -e "$root/mnt/nand1-2/working/Resources/tmp.db" ] || fail "the received file stayed"

# Copy to door station 2: a receiver written from the byte table stores what arrives.
peer receive $door2 "$work/copied.db" "$work/listening" >"$work/receiver.txt" 2>"$work/receiver.err" &
receiver=$!
watch_peer receiver $receiver "$work/receiver.err"
# The station tries its copy once: the receiver must be listening before the keys go.
wait_for "the receiver never listened" test -e "$work/listening"
kill $keepalive
wait $keepalive || true
type_keys "5"                  # copy the cards
type_keys "#"                  # a door station of the own unit
type_keys "2#"                 # number 2
wait $receiver || fail "the receiver got no copy: $(cat "$work/receiver.err")"
read -r from size got <"$work/receiver.txt"
[ "$from" = $station ] && [ "$size" = "$got" ] || fail "receiver saw: $(cat "$work/receiver.txt")"
[ "$(python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute('select count(*) from card').fetchone()[0])" "$work/copied.db")" = 20000 ] ||
  fail "the copied file does not hold the 20000 cards"
# The window keeps its keys until it has the sender's result (after the sender's flush): the
# installer waits for it.
wait_for "the copy window never said the copy succeeded" screen_says "status line reads .*(text id 161)"

type_keys "*"                  # back to the card menu (the number field is empty again)
type_keys "4"                  # delete all
type_keys "#"                  # yes
wait_count 0
echo "card screens and card copy end to end: ok"
