"""Drawing kit of the resource pack's pictures: a supersampled RGBA canvas, the station's
colours, icons drawn from primitives, and the writers of raw ".bin" screens (RGB565,
little-endian) and ".ppng" pictures (u32 width, u32 height, RGBA)."""
import math
import os
import struct

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

import fontpaths

SS = 3  # supersampling factor: shapes are drawn this much larger and scaled down

# The station's palette.
NAVY_TOP = (16, 44, 82)
NAVY_BOTTOM = (6, 19, 40)
BAND_TOP = (27, 72, 122)
BAND_BOTTOM = (17, 50, 92)
ACCENT = (43, 168, 224)
ACCENT_DARK = (22, 110, 160)
WHITE = (255, 255, 255)
MUTED = (168, 190, 214)
GREEN = (52, 199, 110)
RED = (229, 72, 77)
AMBER = (245, 165, 36)
PANEL = (255, 255, 255, 20)
PANEL_EDGE = (255, 255, 255, 46)
WELL = (3, 12, 28, 150)
TILE_TOP = (38, 86, 140)
TILE_BOTTOM = (24, 60, 104)

_fonts = {}


def font(size, bold=True, face=None):
    key = (size, bold, face)
    if key not in _fonts:
        name = face or ("dejavu-sans-bold" if bold else "dejavu-sans")
        _fonts[key] = ImageFont.truetype(fontpaths.find(name), size)
    return _fonts[key]


class Canvas:
    """An RGBA picture drawn SS times larger; coordinates are given in final pixels."""

    def __init__(self, w=480, h=272, fill=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.img = Image.new("RGBA", (w * SS, h * SS), fill)
        self.d = ImageDraw.Draw(self.img)

    @staticmethod
    def _s(v):
        return [int(round(x * SS)) for x in v]

    def layer(self):
        return Canvas(self.w, self.h)

    def paste(self, other):
        self.img = Image.alpha_composite(self.img, other.img)
        self.d = ImageDraw.Draw(self.img)

    def vgradient(self, box, top, bottom, radius=0):
        x0, y0, x1, y1 = self._s(box)
        h = max(1, y1 - y0)
        t = np.linspace(0.0, 1.0, h)[:, None]
        a = np.array(top + (255,) if len(top) == 3 else top, dtype=np.float64)
        b = np.array(bottom + (255,) if len(bottom) == 3 else bottom, dtype=np.float64)
        grad = (a * (1 - t) + b * t)[:, None, :].repeat(x1 - x0, axis=1)
        patch = Image.fromarray(grad.astype(np.uint8), "RGBA")
        mask = Image.new("L", patch.size, 0)
        ImageDraw.Draw(mask).rounded_rectangle((0, 0, patch.size[0] - 1, patch.size[1] - 1),
                                               radius=radius * SS, fill=255)
        alpha = Image.fromarray((np.asarray(patch)[:, :, 3] * (np.asarray(mask) / 255.0)).astype(np.uint8))
        patch.putalpha(alpha)
        self.img.alpha_composite(patch, (x0, y0))

    def glow(self, center, radius, colour, strength=60):
        lay = Image.new("RGBA", self.img.size, colour + (0,))
        m = Image.new("L", self.img.size, 0)
        cx, cy = center[0] * SS, center[1] * SS
        r = radius * SS
        ImageDraw.Draw(m).ellipse((cx - r, cy - r, cx + r, cy + r), fill=strength)
        m = m.filter(ImageFilter.GaussianBlur(r / 2))
        lay.putalpha(m)
        self.img.alpha_composite(lay)

    def _blend(self, pts, pad, paint):
        """Paints on a small transparent layer around the scaled points and composites it, so
        that translucent colours blend with what is already drawn."""
        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]
        x0 = max(0, int(min(xs) - pad) - 2)
        y0 = max(0, int(min(ys) - pad) - 2)
        x1 = min(self.img.size[0], int(max(xs) + pad) + 3)
        y1 = min(self.img.size[1], int(max(ys) + pad) + 3)
        if x1 <= x0 or y1 <= y0:
            return
        lay = Image.new("RGBA", (x1 - x0, y1 - y0), (0, 0, 0, 0))
        paint(ImageDraw.Draw(lay), x0, y0)
        self.img.alpha_composite(lay, (x0, y0))

    @staticmethod
    def _shift(box, ox, oy):
        return [v - (ox if i % 2 == 0 else oy) for i, v in enumerate(box)]

    def rrect(self, box, radius=8, fill=None, outline=None, width=1):
        b = self._s(box)
        w = max(1, int(width * SS))
        self._blend([(b[0], b[1]), (b[2], b[3])], w, lambda d, ox, oy: d.rounded_rectangle(
            self._shift(b, ox, oy), radius=radius * SS, fill=fill, outline=outline, width=w))

    def rect(self, box, fill=None, outline=None, width=1):
        b = self._s(box)
        w = max(1, int(width * SS))
        self._blend([(b[0], b[1]), (b[2], b[3])], w, lambda d, ox, oy: d.rectangle(
            self._shift(b, ox, oy), fill=fill, outline=outline, width=w))

    def ellipse(self, box, fill=None, outline=None, width=1):
        b = self._s(box)
        w = max(1, int(width * SS))
        self._blend([(b[0], b[1]), (b[2], b[3])], w, lambda d, ox, oy: d.ellipse(
            self._shift(b, ox, oy), fill=fill, outline=outline, width=w))

    def pieslice(self, box, start, end, fill):
        b = self._s(box)
        self._blend([(b[0], b[1]), (b[2], b[3])], 1, lambda d, ox, oy: d.pieslice(
            self._shift(b, ox, oy), start, end, fill=fill))

    def arc(self, box, start, end, fill, width=2):
        b = self._s(box)
        w = max(1, int(width * SS))
        self._blend([(b[0], b[1]), (b[2], b[3])], w, lambda d, ox, oy: d.arc(
            self._shift(b, ox, oy), start, end, fill=fill, width=w))

    def line(self, pts, fill, width=2, round_caps=True):
        sp = [tuple(self._s(p)) for p in pts]
        w = max(1, int(width * SS))

        def paint(d, ox, oy):
            q = [(x - ox, y - oy) for x, y in sp]
            d.line(q, fill=fill, width=w, joint="curve")
            if round_caps:
                r = w / 2
                for (x, y) in (q[0], q[-1]):
                    d.ellipse((x - r, y - r, x + r, y + r), fill=fill)
        self._blend(sp, w, paint)

    def polygon(self, pts, fill=None, outline=None):
        sp = [tuple(self._s(p)) for p in pts]
        self._blend(sp, 1, lambda d, ox, oy: d.polygon([(x - ox, y - oy) for x, y in sp],
                                                       fill=fill, outline=outline))

    def text(self, xy, text, size, fill=WHITE, anchor="la", bold=True, face=None, direction=None):
        f = font(size * SS, bold, face)
        kw = {"direction": direction} if direction else {}
        x, y = self._s(xy)
        box = ImageDraw.Draw(self.img).textbbox((x, y), text, font=f, anchor=anchor, **kw)
        self._blend([(box[0], box[1]), (box[2], box[3])], SS * 2, lambda d, ox, oy: d.text(
            (x - ox, y - oy), text, font=f, fill=fill, anchor=anchor, **kw))

    def text_fit(self, xy, text, size, max_width, fill=WHITE, anchor="la", bold=True, face=None,
                 direction=None):
        while size > 8 and font(size * SS, bold, face).getlength(text) > max_width * SS:
            size -= 1
        self.text(xy, text, size, fill, anchor, bold, face, direction)

    def shadow(self, box, radius=10, offset=3, blur=6, alpha=120):
        x0, y0, x1, y1 = self._s(box)
        o, m = offset * SS, blur * SS * 2
        lx0, ly0 = max(0, x0 - m), max(0, y0 - m)
        lx1, ly1 = min(self.img.size[0], x1 + m), min(self.img.size[1], y1 + o + m)
        lay = Image.new("RGBA", (lx1 - lx0, ly1 - ly0), (0, 0, 0, 0))
        ImageDraw.Draw(lay).rounded_rectangle((x0 - lx0, y0 - ly0 + o, x1 - lx0, y1 - ly0 + o),
                                              radius=radius * SS, fill=(0, 0, 0, alpha))
        lay = lay.filter(ImageFilter.GaussianBlur(blur * SS / 2))
        self.img.alpha_composite(lay, (lx0, ly0))

    def copy(self):
        c = Canvas(self.w, self.h)
        c.img = self.img.copy()
        c.d = ImageDraw.Draw(c.img)
        return c

    def final(self):
        return self.img.resize((self.w, self.h), Image.LANCZOS)


# ---- writers ---------------------------------------------------------------------------------

_BAYER = (np.array([[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]) + 0.5) / 16.0


def to_rgb565(img):
    """RGB(A) picture -> RGB565 array, ordered-dithered so that gradients show no bands."""
    a = np.asarray(img.convert("RGB"), dtype=np.float64)
    h, w = a.shape[:2]
    th = np.tile(_BAYER, (h // 4 + 1, w // 4 + 1))[:h, :w]
    r = np.clip(np.floor(a[:, :, 0] / 255.0 * 31 + th), 0, 31).astype(np.uint16)
    g = np.clip(np.floor(a[:, :, 1] / 255.0 * 63 + th), 0, 63).astype(np.uint16)
    b = np.clip(np.floor(a[:, :, 2] / 255.0 * 31 + th), 0, 31).astype(np.uint16)
    return (r << 11) | (g << 5) | b


def save_bin(img, path):
    """A raw full-screen picture: 480x272 RGB565 pixels, little-endian, no header."""
    assert img.size == (480, 272), img.size
    data = to_rgb565(img).astype("<u2").tobytes()
    assert len(data) == 261120
    _write(path, data)


def save_ppng(img, path):
    """An RGBA picture: u32 LE width, u32 LE height, then R, G, B, A per pixel."""
    img = img.convert("RGBA")
    w, h = img.size
    _write(path, struct.pack("<II", w, h) + img.tobytes())


def _write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


# ---- icons -----------------------------------------------------------------------------------
# Each draws an icon of about s x s pixels centred on (cx, cy).

def icon_gear(c, cx, cy, s, col):
    r = s * 0.32
    for i in range(8):
        a = i * math.pi / 4
        c.line([(cx + math.cos(a) * r * 0.9, cy + math.sin(a) * r * 0.9),
                (cx + math.cos(a) * r * 1.45, cy + math.sin(a) * r * 1.45)], col, s * 0.13, False)
    c.ellipse((cx - r * 1.15, cy - r * 1.15, cx + r * 1.15, cy + r * 1.15), fill=col)
    c.ellipse((cx - r * 0.45, cy - r * 0.45, cx + r * 0.45, cy + r * 0.45), fill=TILE_BOTTOM)


def icon_sliders(c, cx, cy, s, col):
    for i, k in enumerate((0.3, 0.7, 0.45)):
        x = cx - s * 0.3 + i * s * 0.3
        c.line([(x, cy - s * 0.38), (x, cy + s * 0.38)], col, s * 0.06)
        y = cy - s * 0.38 + k * s * 0.76
        c.rrect((x - s * 0.09, y - s * 0.06, x + s * 0.09, y + s * 0.06), 2, fill=col)


def icon_clock(c, cx, cy, s, col):
    r = s * 0.4
    c.ellipse((cx - r, cy - r, cx + r, cy + r), outline=col, width=s * 0.08)
    c.line([(cx, cy), (cx, cy - r * 0.6)], col, s * 0.07)
    c.line([(cx, cy), (cx + r * 0.45, cy + r * 0.2)], col, s * 0.07)


def icon_speaker(c, cx, cy, s, col, waves=2):
    x0 = cx - s * 0.38
    c.polygon([(x0, cy - s * 0.12), (x0 + s * 0.16, cy - s * 0.12), (x0 + s * 0.36, cy - s * 0.32),
               (x0 + s * 0.36, cy + s * 0.32), (x0 + s * 0.16, cy + s * 0.12), (x0, cy + s * 0.12)], fill=col)
    for i in range(waves):
        r = s * (0.2 + 0.16 * i)
        bx = x0 + s * 0.36
        c.arc((bx - r, cy - r, bx + r, cy + r), -45, 45, col, s * 0.06)


def icon_globe(c, cx, cy, s, col):
    r = s * 0.4
    c.ellipse((cx - r, cy - r, cx + r, cy + r), outline=col, width=s * 0.07)
    c.ellipse((cx - r * 0.45, cy - r, cx + r * 0.45, cy + r), outline=col, width=s * 0.05)
    c.line([(cx - r, cy), (cx + r, cy)], col, s * 0.05, False)
    c.line([(cx - r * 0.85, cy - r * 0.5), (cx + r * 0.85, cy - r * 0.5)], col, s * 0.04, False)
    c.line([(cx - r * 0.85, cy + r * 0.5), (cx + r * 0.85, cy + r * 0.5)], col, s * 0.04, False)


def icon_key(c, cx, cy, s, col):
    r = s * 0.17
    kx = cx - s * 0.22
    c.ellipse((kx - r, cy - r, kx + r, cy + r), outline=col, width=s * 0.08)
    c.line([(kx + r, cy), (cx + s * 0.4, cy)], col, s * 0.08)
    c.line([(cx + s * 0.28, cy), (cx + s * 0.28, cy + s * 0.14)], col, s * 0.08)
    c.line([(cx + s * 0.14, cy), (cx + s * 0.14, cy + s * 0.1)], col, s * 0.08)


def icon_lock(c, cx, cy, s, col, open_=False):
    w, h = s * 0.56, s * 0.42
    c.rrect((cx - w / 2, cy - h * 0.2, cx + w / 2, cy + h * 0.8), s * 0.06, fill=col)
    r = s * 0.19
    top = cy - h * 0.2
    if open_:
        c.arc((cx - r + s * 0.12, top - r * 1.7, cx + r + s * 0.12, top + r * 0.3), 180, 360, col, s * 0.08)
    else:
        c.arc((cx - r, top - r * 1.8, cx + r, top + r * 0.2), 180, 360, col, s * 0.08)
        c.line([(cx - r, top - r * 0.8), (cx - r, top)], col, s * 0.08, False)
        c.line([(cx + r, top - r * 0.8), (cx + r, top)], col, s * 0.08, False)
    c.ellipse((cx - s * 0.05, cy + h * 0.15, cx + s * 0.05, cy + h * 0.35), fill=TILE_BOTTOM)


def icon_hourglass(c, cx, cy, s, col):
    w, h = s * 0.3, s * 0.4
    c.line([(cx - w, cy - h), (cx + w, cy - h)], col, s * 0.07)
    c.line([(cx - w, cy + h), (cx + w, cy + h)], col, s * 0.07)
    c.line([(cx - w * 0.8, cy - h), (cx - w * 0.15, cy), (cx - w * 0.8, cy + h)], col, s * 0.05)
    c.line([(cx + w * 0.8, cy - h), (cx + w * 0.15, cy), (cx + w * 0.8, cy + h)], col, s * 0.05)
    c.polygon([(cx - w * 0.55, cy - h * 0.7), (cx + w * 0.55, cy - h * 0.7), (cx, cy - h * 0.1)], fill=col)
    c.polygon([(cx, cy + h * 0.35), (cx - w * 0.6, cy + h), (cx + w * 0.6, cy + h)], fill=col)


def icon_card(c, cx, cy, s, col):
    w, h = s * 0.8, s * 0.52
    c.rrect((cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2), s * 0.07, outline=col, width=s * 0.06)
    c.rrect((cx - w * 0.36, cy - h * 0.22, cx - w * 0.12, cy + h * 0.04), s * 0.02, fill=col)
    c.line([(cx - w * 0.36, cy + h * 0.25), (cx + w * 0.3, cy + h * 0.25)], col, s * 0.05)
    for i in range(3):
        r = s * (0.07 + 0.06 * i)
        c.arc((cx + w * 0.22 - r, cy - h * 0.1 - r, cx + w * 0.22 + r, cy - h * 0.1 + r), -50, 50, col, s * 0.035)


def icon_lift(c, cx, cy, s, col):
    w, h = s * 0.62, s * 0.8
    c.rrect((cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2), s * 0.05, outline=col, width=s * 0.06)
    c.polygon([(cx, cy - h * 0.32), (cx - w * 0.22, cy - h * 0.06), (cx + w * 0.22, cy - h * 0.06)], fill=col)
    c.polygon([(cx, cy + h * 0.32), (cx - w * 0.22, cy + h * 0.06), (cx + w * 0.22, cy + h * 0.06)], fill=col)


def icon_house(c, cx, cy, s, col):
    c.polygon([(cx, cy - s * 0.42), (cx - s * 0.42, cy - s * 0.02), (cx + s * 0.42, cy - s * 0.02)], fill=col)
    c.rect((cx - s * 0.3, cy - s * 0.04, cx + s * 0.3, cy + s * 0.38), fill=col)
    c.rect((cx - s * 0.08, cy + s * 0.1, cx + s * 0.08, cy + s * 0.38), fill=TILE_BOTTOM)


def icon_gate(c, cx, cy, s, col):
    c.line([(cx - s * 0.4, cy + s * 0.38), (cx - s * 0.4, cy - s * 0.3)], col, s * 0.08)
    c.line([(cx + s * 0.4, cy + s * 0.38), (cx + s * 0.4, cy - s * 0.3)], col, s * 0.08)
    c.arc((cx - s * 0.4, cy - s * 0.5, cx + s * 0.4, cy + s * 0.1), 180, 360, col, s * 0.07)
    for i in range(5):
        x = cx - s * 0.24 + i * s * 0.12
        c.line([(x, cy - s * 0.12), (x, cy + s * 0.38)], col, s * 0.04, False)


def icon_dialpad(c, cx, cy, s, col):
    r = s * 0.07
    for row in range(4):
        for colm in range(3):
            x = cx + (colm - 1) * s * 0.24
            y = cy + (row - 1.5) * s * 0.22
            c.ellipse((x - r, y - r, x + r, y + r), fill=col)


def icon_bell(c, cx, cy, s, col):
    c.polygon([(cx - s * 0.32, cy + s * 0.2), (cx - s * 0.24, cy - s * 0.15), (cx - s * 0.1, cy - s * 0.32),
               (cx + s * 0.1, cy - s * 0.32), (cx + s * 0.24, cy - s * 0.15), (cx + s * 0.32, cy + s * 0.2)], fill=col)
    c.rrect((cx - s * 0.4, cy + s * 0.17, cx + s * 0.4, cy + s * 0.26), s * 0.04, fill=col)
    c.ellipse((cx - s * 0.08, cy + s * 0.26, cx + s * 0.08, cy + s * 0.4), fill=col)


def icon_wrench(c, cx, cy, s, col):
    c.line([(cx - s * 0.3, cy + s * 0.3), (cx + s * 0.12, cy - s * 0.12)], col, s * 0.13)
    r = s * 0.19
    hx, hy = cx + s * 0.2, cy - s * 0.2
    c.ellipse((hx - r, hy - r, hx + r, hy + r), fill=col)
    c.polygon([(hx, hy), (hx + s * 0.25, hy - s * 0.05), (hx + s * 0.05, hy - s * 0.25)], fill=TILE_BOTTOM)


def icon_info(c, cx, cy, s, col):
    r = s * 0.4
    c.ellipse((cx - r, cy - r, cx + r, cy + r), outline=col, width=s * 0.07)
    c.ellipse((cx - s * 0.05, cy - s * 0.25, cx + s * 0.05, cy - s * 0.15), fill=col)
    c.line([(cx, cy - s * 0.05), (cx, cy + s * 0.24)], col, s * 0.09)


def icon_chip(c, cx, cy, s, col):
    w = s * 0.46
    c.rrect((cx - w / 2, cy - w / 2, cx + w / 2, cy + w / 2), s * 0.05, outline=col, width=s * 0.06)
    c.rect((cx - w * 0.2, cy - w * 0.2, cx + w * 0.2, cy + w * 0.2), fill=col)
    for i in range(3):
        d = (i - 1) * w * 0.3
        for (a, b) in (((cx + d, cy - w / 2), (cx + d, cy - w / 2 - s * 0.1)),
                       ((cx + d, cy + w / 2), (cx + d, cy + w / 2 + s * 0.1)),
                       ((cx - w / 2, cy + d), (cx - w / 2 - s * 0.1, cy + d)),
                       ((cx + w / 2, cy + d), (cx + w / 2 + s * 0.1, cy + d))):
            c.line([a, b], col, s * 0.05, False)


def icon_building(c, cx, cy, s, col):
    w, h = s * 0.5, s * 0.8
    c.rect((cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2), fill=col)
    for r in range(4):
        for k in range(2):
            x = cx - w * 0.25 + k * w * 0.5
            y = cy - h * 0.36 + r * h * 0.18
            c.rect((x - w * 0.1, y, x + w * 0.1, y + h * 0.1), fill=TILE_BOTTOM)


def icon_camera(c, cx, cy, s, col):
    w, h = s * 0.8, s * 0.5
    c.rrect((cx - w / 2, cy - h / 2 + s * 0.05, cx + w / 2, cy + h / 2 + s * 0.05), s * 0.07, fill=col)
    c.rect((cx - w * 0.18, cy - h / 2 - s * 0.03, cx + w * 0.18, cy - h / 2 + s * 0.06), fill=col)
    r = s * 0.16
    c.ellipse((cx - r, cy - r + s * 0.05, cx + r, cy + r + s * 0.05), fill=TILE_BOTTOM)
    r = s * 0.09
    c.ellipse((cx - r, cy - r + s * 0.05, cx + r, cy + r + s * 0.05), fill=col)


def icon_display(c, cx, cy, s, col):
    w, h = s * 0.8, s * 0.52
    c.rrect((cx - w / 2, cy - h / 2 - s * 0.08, cx + w / 2, cy + h / 2 - s * 0.08), s * 0.04, outline=col, width=s * 0.06)
    c.line([(cx, cy + h / 2 - s * 0.08), (cx, cy + s * 0.32)], col, s * 0.06, False)
    c.line([(cx - s * 0.18, cy + s * 0.34), (cx + s * 0.18, cy + s * 0.34)], col, s * 0.06)


def icon_mic(c, cx, cy, s, col):
    c.rrect((cx - s * 0.12, cy - s * 0.4, cx + s * 0.12, cy + s * 0.08), s * 0.12, fill=col)
    c.arc((cx - s * 0.24, cy - s * 0.28, cx + s * 0.24, cy + s * 0.2), 0, 180, col, s * 0.06)
    c.line([(cx, cy + s * 0.2), (cx, cy + s * 0.36)], col, s * 0.06, False)
    c.line([(cx - s * 0.14, cy + s * 0.38), (cx + s * 0.14, cy + s * 0.38)], col, s * 0.06)


def icon_keys(c, cx, cy, s, col):
    for row in range(2):
        for k in range(3):
            x = cx + (k - 1) * s * 0.28
            y = cy + (row - 0.5) * s * 0.3
            c.rrect((x - s * 0.11, y - s * 0.11, x + s * 0.11, y + s * 0.11), s * 0.03, outline=col, width=s * 0.05)


def icon_bulb(c, cx, cy, s, col):
    r = s * 0.24
    c.ellipse((cx - r, cy - s * 0.4, cx + r, cy - s * 0.4 + 2 * r), fill=col)
    c.rect((cx - s * 0.1, cy + s * 0.05, cx + s * 0.1, cy + s * 0.22), fill=col)
    c.line([(cx - s * 0.1, cy + s * 0.3), (cx + s * 0.1, cy + s * 0.3)], col, s * 0.05)


def icon_relay(c, cx, cy, s, col):
    c.line([(cx - s * 0.4, cy + s * 0.1), (cx - s * 0.15, cy + s * 0.1)], col, s * 0.06)
    c.line([(cx - s * 0.15, cy + s * 0.1), (cx + s * 0.15, cy - s * 0.15)], col, s * 0.06)
    c.line([(cx + s * 0.15, cy + s * 0.1), (cx + s * 0.4, cy + s * 0.1)], col, s * 0.06)
    for x in (cx - s * 0.15, cx + s * 0.15):
        c.ellipse((x - s * 0.05, cy + s * 0.05, x + s * 0.05, cy + s * 0.15), fill=col)


def icon_restart(c, cx, cy, s, col):
    r = s * 0.34
    c.arc((cx - r, cy - r, cx + r, cy + r), 300, 240 + 360 - 360 + 200, col, s * 0.08)
    ax, ay = cx + r * math.cos(math.radians(300)), cy + r * math.sin(math.radians(300))
    c.polygon([(ax + s * 0.12, ay - s * 0.02), (ax - s * 0.06, ay - s * 0.14), (ax - s * 0.02, ay + s * 0.1)], fill=col)


def icon_factory(c, cx, cy, s, col):
    c.polygon([(cx - s * 0.42, cy + s * 0.36), (cx - s * 0.42, cy - s * 0.05), (cx - s * 0.18, cy + s * 0.1),
               (cx - s * 0.18, cy - s * 0.05), (cx + s * 0.06, cy + s * 0.1), (cx + s * 0.06, cy - s * 0.38),
               (cx + s * 0.22, cy - s * 0.38), (cx + s * 0.22, cy + s * 0.1), (cx + s * 0.42, cy + s * 0.1),
               (cx + s * 0.42, cy + s * 0.36)], fill=col)


def icon_person(c, cx, cy, s, col):
    r = s * 0.16
    c.ellipse((cx - r, cy - s * 0.38, cx + r, cy - s * 0.38 + 2 * r), fill=col)
    c.pieslice((cx - s * 0.32, cy - s * 0.02, cx + s * 0.32, cy + s * 0.62), 180, 360, fill=col)


def icon_list(c, cx, cy, s, col):
    for i in range(3):
        y = cy + (i - 1) * s * 0.26
        c.ellipse((cx - s * 0.38, y - s * 0.05, cx - s * 0.28, y + s * 0.05), fill=col)
        c.line([(cx - s * 0.16, y), (cx + s * 0.38, y)], col, s * 0.07)


def icon_trash(c, cx, cy, s, col):
    c.line([(cx - s * 0.32, cy - s * 0.26), (cx + s * 0.32, cy - s * 0.26)], col, s * 0.07)
    c.line([(cx - s * 0.08, cy - s * 0.34), (cx + s * 0.08, cy - s * 0.34)], col, s * 0.07)
    c.polygon([(cx - s * 0.24, cy - s * 0.18), (cx + s * 0.24, cy - s * 0.18), (cx + s * 0.18, cy + s * 0.38),
               (cx - s * 0.18, cy + s * 0.38)], fill=col)
    for d in (-0.08, 0.08):
        c.line([(cx + s * d, cy - s * 0.08), (cx + s * d, cy + s * 0.28)], TILE_BOTTOM, s * 0.04, False)


def icon_copy(c, cx, cy, s, col):
    c.rrect((cx - s * 0.3, cy - s * 0.36, cx + s * 0.14, cy + s * 0.14), s * 0.04, outline=col, width=s * 0.06)
    c.rrect((cx - s * 0.14, cy - s * 0.16, cx + s * 0.3, cy + s * 0.36), s * 0.04, fill=col)


def icon_note(c, cx, cy, s, col):
    c.line([(cx + s * 0.05, cy + s * 0.22), (cx + s * 0.05, cy - s * 0.36)], col, s * 0.06, False)
    c.line([(cx + s * 0.05, cy - s * 0.36), (cx + s * 0.3, cy - s * 0.22)], col, s * 0.07)
    c.ellipse((cx - s * 0.22, cy + s * 0.1, cx + s * 0.08, cy + s * 0.34), fill=col)


def icon_phone(c, cx, cy, s, col):
    w = s * 0.16
    c.line([(cx - s * 0.28, cy - s * 0.3), (cx - s * 0.34, cy - s * 0.05), (cx - s * 0.1, cy + s * 0.24),
            (cx + s * 0.2, cy + s * 0.36)], col, w)
    c.rrect((cx - s * 0.4, cy - s * 0.42, cx - s * 0.14, cy - s * 0.22), s * 0.05, fill=col)
    c.rrect((cx + s * 0.14, cy + s * 0.24, cx + s * 0.4, cy + s * 0.44), s * 0.05, fill=col)


def icon_shield(c, cx, cy, s, col):
    c.polygon([(cx, cy - s * 0.42), (cx + s * 0.34, cy - s * 0.28), (cx + s * 0.3, cy + s * 0.1), (cx, cy + s * 0.42),
               (cx - s * 0.3, cy + s * 0.1), (cx - s * 0.34, cy - s * 0.28)], fill=col)
    c.line([(cx - s * 0.14, cy), (cx - s * 0.02, cy + s * 0.12), (cx + s * 0.16, cy - s * 0.12)], TILE_BOTTOM, s * 0.07)


def icon_door(c, cx, cy, s, col):
    c.rrect((cx - s * 0.26, cy - s * 0.42, cx + s * 0.26, cy + s * 0.42), s * 0.04, outline=col, width=s * 0.07)
    c.ellipse((cx + s * 0.08, cy - s * 0.02, cx + s * 0.16, cy + s * 0.06), fill=col)


def icon_check(c, cx, cy, s, col):
    c.line([(cx - s * 0.3, cy), (cx - s * 0.08, cy + s * 0.22), (cx + s * 0.32, cy - s * 0.24)], col, s * 0.12)


def icon_cross(c, cx, cy, s, col):
    d = s * 0.22
    c.line([(cx - d, cy - d), (cx + d, cy + d)], col, s * 0.12)
    c.line([(cx - d, cy + d), (cx + d, cy - d)], col, s * 0.12)


def icon_network(c, cx, cy, s, col):
    c.rrect((cx - s * 0.12, cy - s * 0.4, cx + s * 0.12, cy - s * 0.18), s * 0.03, fill=col)
    c.line([(cx, cy - s * 0.18), (cx, cy)], col, s * 0.06, False)
    c.line([(cx - s * 0.3, cy), (cx + s * 0.3, cy)], col, s * 0.06)
    for x in (cx - s * 0.3, cx + s * 0.3):
        c.line([(x, cy), (x, cy + s * 0.16)], col, s * 0.06, False)
        c.rrect((x - s * 0.12, cy + s * 0.16, x + s * 0.12, cy + s * 0.38), s * 0.03, fill=col)


ICONS = {name[5:]: fn for name, fn in globals().items() if name.startswith("icon_")}
