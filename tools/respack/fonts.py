"""The font files of the resource pack: "hz.bin", "hz24.bin", "Font_res_24.bin" and
"Font_res_16.bin"."""
import os
import struct

from PIL import Image, ImageDraw, ImageFont

import fontpaths

HZ16_SIZE = 267616   # what the station reads of "hz.bin" (32 bytes a glyph)
HZ24_SIZE = 600048   # what the station reads of "hz24.bin" (72 bytes a glyph)
PHRASE24_INDEX = 0x112C70
PHRASE16_INDEX = 0x7D493
ENTRY_SIZE = 64
SLOTS = 6


def gb2312_chars(count):
    """(index, character or None) for the first `count` cells of the GB2312 table."""
    for i in range(count):
        hi, lo = 0xA1 + i // 94, 0xA1 + i % 94
        try:
            ch = bytes([hi, lo]).decode("gb2312")
        except UnicodeDecodeError:
            ch = None
        yield i, ch


def load_unifont():
    glyphs = {}
    with open(fontpaths.find("unifont-hex")) as f:
        for line in f:
            cp, _, bits = line.strip().partition(":")
            glyphs[int(cp, 16)] = bits
    return glyphs


def make_hz16(path):
    """16x16 glyphs, 16 rows of two bytes, from GNU Unifont."""
    uni = load_unifont()
    out = bytearray(HZ16_SIZE)
    for i, ch in gb2312_chars(HZ16_SIZE // 32):
        if ch is None or ord(ch) not in uni:
            continue
        bits = uni[ord(ch)]
        if len(bits) == 64:
            data = bytes.fromhex(bits)
        else:  # a half-width glyph: left half of the cell
            half = bytes.fromhex(bits)
            data = bytes(b for row in half for b in (row, 0))
        out[i * 32:(i + 1) * 32] = data
    write(path, out)


def make_hz24(path):
    """24x24 glyphs stored column by column (three bytes a column), from WenQuanYi Zen Hei."""
    font = ImageFont.truetype(fontpaths.find("wqy-zenhei"), 23)
    out = bytearray(HZ24_SIZE)
    img = Image.new("L", (24, 24))
    draw = ImageDraw.Draw(img)
    asc, desc = font.getmetrics()
    for i, ch in gb2312_chars(HZ24_SIZE // 72):
        if ch is None:
            continue
        draw.rectangle((0, 0, 23, 23), fill=0)
        draw.text((12, 12), ch, font=font, fill=255, anchor="mm")
        px = img.load()
        glyph = bytearray(72)
        for c in range(24):
            for r in range(24):
                if px[c, r] >= 110:
                    glyph[c * 3 + r // 8] |= 0x80 >> (r % 8)
        out[i * 72:(i + 1) * 72] = glyph
    write(path, out)


def write(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


# ---- phrase fonts ---------------------------------------------------------------------------

class PhraseStyle:
    def __init__(self, line_height, sizes, face, threshold):
        self.line_height = line_height
        self.sizes = sizes          # font sizes to try, largest first
        self.face = face
        self.threshold = threshold
        self._fonts = {}

    def font(self, size):
        if size not in self._fonts:
            self._fonts[size] = ImageFont.truetype(fontpaths.find(self.face), size)
        return self._fonts[size]


STYLE24 = PhraseStyle(24, [19, 18, 17, 16, 15, 14, 13, 12, 11], "dejavu-sans-bold", 100)
STYLE16 = PhraseStyle(16, [13, 12, 11, 10, 9], "dejavu-sans-bold", 110)
LINE_GAP = 2


SHY = "\u00ad"  # a soft hyphen: a break that shows "-" at the end of its line, else nothing


def _pieces(text):
    """(separator, piece) pairs: a line may break before each piece. The separator is " "
    (a space, dropped at a break), "" (after a hyphen, which stays) or SHY."""
    out, cur, sep = [], "", None
    for ch in text:
        if ch == " " or ch == SHY:
            out.append((sep, cur))
            cur, sep = "", ch
        elif ch == "-":
            out.append((sep, cur + "-"))
            cur, sep = "", ""
        else:
            cur += ch
    out.append((sep, cur))
    return [(s, p) for s, p in out if p] or [(None, "")]


def wrap(text, font, width, max_lines):
    lines, cur = [], ""
    for sep, piece in _pieces(text):
        joined = piece if not cur else cur + (" " if sep == " " else "") + piece
        if not cur or font.getlength(joined) <= width:
            cur = joined
        else:
            lines.append(cur + ("-" if sep == SHY else ""))
            cur = piece
    lines.append(cur)
    if len(lines) > max_lines or any(font.getlength(l) > width for l in lines):
        return None
    return lines


# Bitmaps carry a column of margin on each side of the ink: a phrase fits "fit" pixels when
# its text is measured against two pixels less.
MARGIN = 2


def layout_phrase(text, style, width, max_lines):
    """(font size, lines) of the largest size at which the text fits."""
    whole = text.replace(SHY, "")
    room = width - MARGIN
    for size in style.sizes:
        font = style.font(size)
        if font.getlength(whole) <= room:
            return size, [whole]
        if max_lines > 1:
            lines = wrap(text, font, room, max_lines)
            if lines:
                return size, lines
    size = style.sizes[-1]
    return size, [whole]


def render_phrase(text, style, width, max_lines):
    """Returns (width, height, bitmap bytes) of a phrase: rows of ceil(width/8) bytes, MSB
    first, lines centred on each other."""
    size, lines = layout_phrase(text, style, width, max_lines)
    font = style.font(size)
    lh = style.line_height
    asc, desc = font.getmetrics()
    widths = [int(round(font.getlength(l))) + 2 for l in lines]
    w = max(1, max(widths))
    h = lh * len(lines) + LINE_GAP * (len(lines) - 1)
    img = Image.new("L", (w, h), 0)
    draw = ImageDraw.Draw(img)
    # Baseline so that ascenders and descenders of the face sit inside the line height.
    top = (lh - (asc + desc)) // 2
    for i, line in enumerate(lines):
        x = (w - widths[i]) // 2 + 1
        y = i * (lh + LINE_GAP) + top
        draw.text((x, y), line, font=font, fill=255)
    px = img.load()
    # Trim empty columns on the right so that centring uses the ink's width.
    last = 0
    for x in range(w):
        if any(px[x, y] >= style.threshold for y in range(h)):
            last = x
    w = min(w, last + 2)
    bpr = (w + 7) // 8
    data = bytearray(bpr * h)
    for y in range(h):
        for x in range(w):
            if px[x, y] >= style.threshold:
                data[y * bpr + x // 8] |= 0x80 >> (x % 8)
    return w, h, bytes(data)


def make_phrase_font(path, phrases, style, index_offset):
    max_id = max(p.id for p in phrases)
    index = bytearray((max_id + 1) * SLOTS * ENTRY_SIZE)
    front = bytearray()          # bitmaps placed before the index
    back = bytearray()           # bitmaps that did not fit before it
    back_base = index_offset + len(index)
    for p in phrases:
        width, lines = p.fit
        for slot in range(SLOTS):
            w, h, bits = render_phrase(p.texts[slot], style, width, lines)
            if len(front) + len(bits) <= index_offset:
                off = len(front)
                front += bits
            else:
                off = back_base + len(back)
                back += bits
            e = (p.id * SLOTS + slot) * ENTRY_SIZE
            struct.pack_into("<BBIHHH", index, e, 0xFF, 0xFF, off, len(bits), w, h)
            index[e + 12] = 0
    data = bytes(front) + bytes(index_offset - len(front)) + bytes(index) + bytes(back)
    write(path, data)
