#!/usr/bin/env bash
# End to end: door station 2 of the station's unit copies 20000 cards into the running
# station over TCP port 8000; one card more is refused with the 20000 kept; a device that is
# no door station is closed unread.
#
#   card_copy_e2e.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
sandbox=$src/tools/station-sandbox
work=$(mktemp -d "${TMPDIR:-/tmp}/station-e2e-XXXXXX")
root=$work/root
cleanup() {
  "$sandbox" stop --root "$root" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ -f "$root/sandbox/station.log" ] && { echo "--- station log"; tail -n 30 "$root/sandbox/station.log"; }
  exit 1
}

station=10.2.192.0  # the factory address: door station 1 of building 01, unit 1
door2=10.2.192.8    # door station 2 of the same unit
"$sandbox" start --root "$root" --build "$build" --fresh || fail "the sandbox did not start"
"$sandbox" exec --root "$root" -- ip addr add $door2/8 dev bnet0 || fail "no address for the peer"
peer() { "$sandbox" exec --root "$root" -- python3 "$src/tests/e2e/card_peer.py" "$@"; }
cards() {
  python3 -c "import sqlite3,sys; c=sqlite3.connect('file:'+sys.argv[1]+'?mode=ro', uri=True); print(c.execute('select count(*) from card').fetchone()[0])" \
    "$root/mnt/nand1-2/working/Resources/database/card.db"
}

[ "$(peer push $door2 $station 1 20000)" = "2 5" ] || fail "20000 cards were not merged"
[ "$(cards)" = 20000 ] || fail "the station holds $(cards) cards, not 20000"
[ "$(peer push $door2 $station 20001 1)" = "2 7" ] || fail "card 20001 was not refused"
[ "$(cards)" = 20000 ] || fail "the refused copy changed the store"
[ "$(peer push $door2 $station 1 10)" = "2 5" ] || fail "stored cards were not replaced"
[ "$(peer stranger 10.0.0.1 $station)" = closed ] || fail "the management centre was served"
[ ! -e "$root/mnt/nand1-2/working/Resources/tmp.db" ] || fail "the received file stayed"
echo "card copy end to end: ok"
