"""The station's card store as it leaves the factory: "card.db" with an empty table `card`.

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


def build(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "card.db")
    tmp = path + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    con = sqlite3.connect(tmp)
    con.execute(CARD_TABLE)
    con.commit()
    con.close()
    os.replace(tmp, path)
