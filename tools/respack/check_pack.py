#!/usr/bin/python3
"""Checks a generated resource pack against the station's code and its own formats.

usage: check_pack.py SOURCE_DIR PACK_DIR

- every "./Resources/..." file the code names is in the pack (formats with %c or %d are
  tried with the digits 0 to 9; paths listed in resources/runtime_files.txt are made at run
  time and skipped);
- every text id the code names (messagebox_run, messagebox_popup, messagebox_popup_info,
  text_id_string with a literal id, and <text><id> of the layout files) has a valid phrase in
  all six language slots of both phrase fonts, as has every id of resources/phrases.tsv;
- raw screens are 261120 bytes, ".ppng" headers match their file sizes, the GB2312 fonts have
  the sizes the station reads, sounds fit the player's 262144-byte ring.
Prints one line per problem and exits 1 when there is any."""
import os
import re
import struct
import sys

# --help answers before the imports that need the image library; other options are refused.
if __name__ == "__main__":
    import cli
    cli.answer_help(__doc__)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fonts    # noqa: E402
import phrases  # noqa: E402

CODE_DIRS = ["runtime", "net", "access", "media", "gui", "menugui", "launcher", "lumivex"]
PATH_RE = re.compile(r'"\.{1,2}//?Resources/([^"]*)"')
ID_CALLS = re.compile(r'\b(?:messagebox_run|messagebox_popup_info|messagebox_popup)\s*\(\s*(\d+)\s*,\s*(\d+)')
ID_STRING = re.compile(r'\btext_id_string\s*\(\s*(\d+)\s*,')
XML_TEXT_ID = re.compile(r"<text>.*?<id>\s*(\d+)\s*</id>", re.S)

problems = []


def problem(msg):
    problems.append(msg)


def code_files(src):
    for d in CODE_DIRS:
        for root, _, files in os.walk(os.path.join(src, d)):
            for f in files:
                if f.endswith((".cpp", ".h")):
                    yield os.path.join(root, f)


def runtime_paths(src):
    out = []
    with open(os.path.join(src, "resources", "runtime_files.txt")) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                out.append(line.replace("./Resources/", "", 1))
    return out


def check_files(src, pack):
    skip = runtime_paths(src)
    seen = set()
    for path in code_files(src):
        text = open(path, encoding="utf-8", errors="replace").read()
        for m in PATH_RE.finditer(text):
            rel = m.group(1)
            if not rel or rel.endswith("/") or "<" in rel or "%s" in rel:
                continue
            if any(rel == s or (s.endswith("/") and rel.startswith(s)) for s in skip):
                continue
            if (rel, path) in seen:
                continue
            seen.add((rel, path))
            if re.search(r"%[cd]", rel):
                # A name made at run time ("audio/%d-%d.pcm.alaw"): the pack must hold at
                # least one file of that form.
                form = re.compile(re.sub(r"%d", r"\\d+", re.sub(r"%c", ".", re.escape(rel).replace("\\%", "%"))) + "$")
                folder = os.path.join(pack, os.path.dirname(rel))
                found = os.path.isdir(folder) and any(
                    form.match(os.path.join(os.path.dirname(rel), f)) for f in os.listdir(folder))
                if not found:
                    problem("%s names ./Resources/%s, and the pack has no file of that form" %
                            (os.path.relpath(path, src), rel))
            elif not os.path.isfile(os.path.join(pack, rel)):
                problem("%s names ./Resources/%s, which the pack lacks" % (os.path.relpath(path, src), rel))


def read_index(path, index_offset):
    data = open(path, "rb").read()
    return data, index_offset


def phrase_ok(data, index_offset, tid, slot):
    e = index_offset + (tid * fonts.SLOTS + slot) * fonts.ENTRY_SIZE
    if e + 13 > len(data):
        return "no index entry"
    if data[e] != 0xFF or data[e + 1] != 0xFF or data[e + 11] != 0 or data[e + 12] != 0:
        return "entry not marked valid"
    off, length, w, h = struct.unpack_from("<IHHH", data, e + 2)
    if w == 0 or h == 0:
        return "empty bitmap"
    if length < ((w + 7) // 8) * h or length > 12288:
        return "bitmap length %d does not fit %dx%d or the working buffer" % (length, w, h)
    if off + length > len(data):
        return "bitmap outside the file"
    return None


def check_text_ids(src, pack):
    table = phrases.load(os.path.join(src, "resources", "phrases.tsv"))
    wanted = {p.id: "resources/phrases.tsv" for p in table}
    for path in code_files(src):
        text = open(path, encoding="utf-8", errors="replace").read()
        for m in ID_CALLS.finditer(text):
            for g in m.groups():
                wanted.setdefault(int(g), os.path.relpath(path, src))
        for m in ID_STRING.finditer(text):
            wanted.setdefault(int(m.group(1)), os.path.relpath(path, src))
    xml_dir = os.path.join(pack, "xml")
    if os.path.isdir(xml_dir):
        for f in sorted(os.listdir(xml_dir)):
            if f.endswith(".xml"):
                for m in XML_TEXT_ID.finditer(open(os.path.join(xml_dir, f), encoding="utf-8", errors="replace").read()):
                    wanted.setdefault(int(m.group(1)), "xml/" + f)
    for name, index in (("Font_res_24.bin", fonts.PHRASE24_INDEX), ("Font_res_16.bin", fonts.PHRASE16_INDEX)):
        path = os.path.join(pack, "font", name)
        if not os.path.isfile(path):
            problem("pack lacks font/%s" % name)
            continue
        data = open(path, "rb").read()
        for tid, where in sorted(wanted.items()):
            for slot in range(fonts.SLOTS):
                why = phrase_ok(data, index, tid, slot)
                if why:
                    problem("text id %d (named in %s), %s slot %d (%s): %s" %
                            (tid, where, name, slot, phrases.LANGS[slot], why))


def check_card_db(path):
    """The shipped card store: an empty table `card` of nine columns, `ID` first and unique."""
    import sqlite3
    if not os.path.isfile(path):
        problem("database/card.db is missing")
        return
    con = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    try:
        cols = [r[1] for r in con.execute("PRAGMA table_info(card)")]
        if len(cols) != 9 or cols[0] != "ID" or cols[1] != "type" or cols[4] != "FLOOR" \
                or cols[5] != "AUTH" or cols[6] != "REG_DATE" or cols[7] != "EXP_DATE":
            problem("database/card.db: table card has columns %s" % cols)
        elif con.execute("SELECT count(*) FROM card").fetchone()[0] != 0:
            problem("database/card.db must ship without cards")
        unique = any(con.execute("PRAGMA index_info(%s)" % ("\"%s\"" % r[1])).fetchall()
                     == [(0, 0, "ID")] for r in con.execute("PRAGMA index_list(card)") if r[2])
        if not unique:
            problem("database/card.db: ID is not unique")
    finally:
        con.close()


def check_formats(pack):
    img = os.path.join(pack, "img")
    for root, _, files in os.walk(img):
        for f in files:
            p = os.path.join(root, f)
            size = os.path.getsize(p)
            if f.endswith(".bin") and size != 261120:
                problem("img/%s is %d bytes, not a 480x272 RGB565 screen" % (f, size))
            if f.endswith(".ppng"):
                with open(p, "rb") as fh:
                    head = fh.read(8)
                w, h = struct.unpack("<II", head) if len(head) == 8 else (0, 0)
                if not (0 < w <= 480 and 0 < h <= 272) or size != 8 + w * h * 4:
                    problem("img/%s: header %dx%d does not match its %d bytes" % (f, w, h, size))
    for name, want in (("hz.bin", fonts.HZ16_SIZE), ("hz24.bin", fonts.HZ24_SIZE)):
        p = os.path.join(pack, "font", name)
        if not os.path.isfile(p) or os.path.getsize(p) != want:
            problem("font/%s must be %d bytes" % (name, want))
    check_card_db(os.path.join(pack, "database", "card.db"))
    audio = os.path.join(pack, "audio")
    for f in sorted(os.listdir(audio)) if os.path.isdir(audio) else []:
        size = os.path.getsize(os.path.join(audio, f))
        if size == 0 or size > 262144:
            problem("audio/%s is %d bytes (1 to 262144 play whole)" % (f, size))


def main():
    src, pack = sys.argv[1], sys.argv[2]
    if not os.path.isdir(pack):
        print("check_pack: no pack at %s (build the resource_pack target)" % pack)
        return 1
    check_files(src, pack)
    check_text_ids(src, pack)
    check_formats(pack)
    for p in problems:
        print(p)
    print("check_pack: %d problem(s)" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
