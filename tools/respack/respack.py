#!/usr/bin/python3
"""Builds the station's resource pack ("./Resources/") from the sources in resources/ and
fonts of Debian packages.

usage: respack.py SRC_DIR OUT_DIR PART...   (PART: fonts, pictures, sounds, files, database)

OUT_DIR receives font/, img/, audio/, database/ (and what resources/files/ holds) as the
station reads them. Every run gives the same
bytes for the same sources and packages.
"""
import os
import sys

# --help answers before the imports that need the image library; other options are refused.
if __name__ == "__main__":
    import cli
    cli.answer_help(__doc__)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fonts      # noqa: E402
import phrases    # noqa: E402


def build_fonts(src, out):
    d = os.path.join(out, "font")
    os.makedirs(d, exist_ok=True)
    table = phrases.load(os.path.join(src, "phrases.tsv"))
    fonts.make_hz16(os.path.join(d, "hz.bin"))
    fonts.make_hz24(os.path.join(d, "hz24.bin"))
    fonts.make_phrase_font(os.path.join(d, "Font_res_24.bin"), table, fonts.STYLE24, fonts.PHRASE24_INDEX)
    fonts.make_phrase_font(os.path.join(d, "Font_res_16.bin"), table, fonts.STYLE16, fonts.PHRASE16_INDEX)


def build_pictures(src, out):
    import pictures
    pictures.build(src, os.path.join(out, "img"))


def build_sounds(src, out):
    import sounds
    sounds.build(src, os.path.join(out, "audio"))


def build_files(src, out):
    """Text resources kept as they are (layouts, menus, default settings): resources/files/
    mirrors "./Resources/"."""
    import shutil
    base = os.path.join(src, "files")
    for root, _, names in os.walk(base):
        for n in sorted(names):
            if n.startswith("."):
                continue
            s = os.path.join(root, n)
            d = os.path.join(out, os.path.relpath(s, base))
            os.makedirs(os.path.dirname(d), exist_ok=True)
            shutil.copyfile(s, d + ".tmp")
            os.replace(d + ".tmp", d)


def build_database(src, out):
    import database
    database.build(os.path.join(out, "database"))


def main():
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    src, out = sys.argv[1], sys.argv[2]
    for part in sys.argv[3:]:
        {"fonts": build_fonts, "pictures": build_pictures, "sounds": build_sounds,
         "files": build_files, "database": build_database}[part](src, out)


if __name__ == "__main__":
    main()
