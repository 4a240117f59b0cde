"""The station's databases as it leaves the factory: "card.db" with an empty table `card`, and
"short_addr.db" with its backup "short_addr_bak.db", each with an empty short-code table
`main` (building, unit, room, no, shortcode; all integers), which an imported list fills;
"resident.db" with an empty resident directory `resident` (Name, RoomNumber; both text, the
room as four hexadecimal digits), which the management tool fills over UDP 8600.

The program never creates the table; it relies on the nine columns in this order (the card
lookup reads them by position) and on `ID` being unique, so that merging another station's
cards replaces the row of the same card number.
"""
import os
import sqlite3

CARD_TABLE = (
    "CREATE TABLE card ("
    "ID INTEGER NOT NULL UNIQUE, "
    "type INTEGER NOT NULL, "
    "name TEXT, "
    "owner TEXT, "
    "FLOOR INTEGER, "
    "AUTH TEXT, "
    "REG_DATE TEXT, "
    "EXP_DATE TEXT, "
    "note TEXT)"
)


SHORTCODE_TABLE = (
    "CREATE TABLE main (building INTEGER, unit INTEGER, room INTEGER, no INTEGER, "
    "shortcode INTEGER)"
)


RESIDENT_TABLE = "CREATE TABLE resident (Name TEXT, RoomNumber TEXT)"


def make(path, table):
    tmp = path + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    con = sqlite3.connect(tmp)
    con.execute(table)
    con.commit()
    con.close()
    os.replace(tmp, path)


def build(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    make(os.path.join(out_dir, "card.db"), CARD_TABLE)
    for name in ("short_addr.db", "short_addr_bak.db"):
        make(os.path.join(out_dir, name), SHORTCODE_TABLE)
    make(os.path.join(out_dir, "resident.db"), RESIDENT_TABLE)
