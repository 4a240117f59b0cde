"""Every raw screen (".bin") and ".ppng" picture the station's screens name.

Backgrounds carry no words where the screens draw their captions from the phrase fonts (so
one picture serves every language); they provide the panels, input wells, tiles and icons
under the places where the screens put their texts. Pictures whose words belong to the
picture itself (the language choice, the idle screen's title pictures, the boot screen,
which is shown before the language is known) carry their own texts."""
import os

from draw import (ACCENT, ACCENT_DARK, AMBER, BAND_BOTTOM, BAND_TOP, GREEN, ICONS, MUTED,
                  NAVY_BOTTOM, NAVY_TOP, PANEL, PANEL_EDGE, RED, TILE_BOTTOM, TILE_TOP, WELL,
                  WHITE, Canvas, _write, font, save_bin, save_ppng)

# ---- building blocks ---------------------------------------------------------------------


_BASE = {}


def background(title_band=True, band_height=40):
    key = (title_band, band_height)
    if key not in _BASE:
        _BASE[key] = _make_background(title_band, band_height)
    return _BASE[key].copy()


def _make_background(title_band, band_height):
    c = Canvas(fill=NAVY_BOTTOM + (255,))
    c.vgradient((0, 0, 480, 272), NAVY_TOP, NAVY_BOTTOM)
    c.glow((400, 40), 220, (40, 110, 190), 70)
    c.glow((60, 260), 160, (20, 70, 130), 50)
    if title_band:
        c.vgradient((0, 0, 480, band_height), BAND_TOP, BAND_BOTTOM)
        c.rect((0, band_height - 2, 480, band_height), fill=ACCENT + (255,))
    return c


def panel(c, box, radius=10, fill=PANEL, edge=PANEL_EDGE):
    c.rrect(box, radius, fill=fill, outline=edge, width=1)


def well(c, top, left, bottom, right, radius=6):
    """An input field: a dark inset with a thin accent edge (textboxes (top, left, bottom, right))."""
    c.rrect((left - 3, top - 3, right + 2, bottom + 2), radius, fill=WELL, outline=ACCENT + (150,), width=1)


def soft_keys(c, left=(311, 379), right=(415, 475), top=236, bottom=271):
    """The two key-hint pills at the bottom right: "*" back on the left, "#" confirm on the right."""
    for (x0, x1), col in ((left, (120, 50, 60)), (right, (30, 110, 70))):
        c.rrect((x0 - 2, top + 3, x1 + 2, bottom - 2), 14, fill=col + (210,), outline=WHITE + (70,), width=1)


def tile(c, row, col, w, h, icon, icon_side="left"):
    """A menu entry: rounded tile with its icon; the caption goes right of (or under) it."""
    c.shadow((col, row, col + w, row + h), radius=10, offset=2, blur=5, alpha=110)
    c.vgradient((col, row, col + w, row + h), TILE_TOP, TILE_BOTTOM, radius=10)
    c.rrect((col, row, col + w, row + h), 10, outline=(255, 255, 255, 50), width=1)
    if icon_side == "left":
        s = min(h - 18, 44)
        cx, cy = col + 8 + s / 2 + 4, row + h / 2
        c.ellipse((cx - s / 2 - 4, cy - s / 2 - 4, cx + s / 2 + 4, cy + s / 2 + 4), fill=(255, 255, 255, 28))
        ICONS[icon](c, cx, cy, s * 0.8, WHITE)
    else:  # icon on top, caption underneath
        s = min(h * 0.45, 52)
        cx, cy = col + w / 2, row + 10 + s / 2
        ICONS[icon](c, cx, cy, s, WHITE)


def title_icon(c, icon, x=20, y=20, s=26):
    ICONS[icon](c, x, y, s, WHITE)


def bin_(out, name, c):
    save_bin(c.final(), os.path.join(out, name))


def ppng(out, name, c):
    save_ppng(c.final(), os.path.join(out, name))


# ---- screens -----------------------------------------------------------------------------

BOOT_ITEMS = [(58, "Display"), (86, "Storage"), (116, "Configuration"), (146, "Audio processor"),
              (174, "Timers"), (202, "Keypad and card reader"), (231, "Network")]


def screen_wait(out):
    c = background(title_band=False)
    # Brand block on the left.
    c.ellipse((38, 56, 138, 156), fill=(255, 255, 255, 22), outline=ACCENT + (200,), width=2)
    ICONS["door"](c, 88, 106, 60, WHITE)
    c.text((88, 176), "Door Station", 17, WHITE, "mm")
    c.text((88, 198), "Video intercom", 12, MUTED, "mm", bold=False)
    c.text((88, 236), "Starting up...", 12, ACCENT, "mm")
    # Start-up checklist: each step gets its mark in the column at 393 (26x26).
    panel(c, (176, 46, 462, 262), radius=12)
    for row, label in BOOT_ITEMS:
        cy = row + 13
        c.line([(190, cy + 14.5), (448, cy + 14.5)], (255, 255, 255, 24), 1, False) if row != 231 else None
        c.text((194, cy), label, 14, (225, 235, 245), "lm", bold=False)
        c.ellipse((393, row, 419, row + 26), outline=(255, 255, 255, 60), width=2)
    # Track of the red progress bar (rows 263 to 267, columns 19 to 466).
    c.rrect((15, 261, 470, 269), 4, fill=(0, 0, 0, 170), outline=(255, 255, 255, 40), width=1)
    bin_(out, "wait.bin", c)


def screen_404(out):
    c = background(title_band=False)
    panel(c, (140, 66, 340, 206), 14)
    c.rrect((200, 86, 280, 146), 6, outline=MUTED + (255,), width=3)
    c.polygon([(208, 138), (228, 112), (242, 128), (252, 118), (272, 138)], fill=MUTED + (255,))
    c.line([(196, 150), (284, 82)], RED + (255,), 5)
    c.text((240, 178), "404", 22, WHITE, "mm")
    bin_(out, "404.bin", c)


def screen_home(out):
    c = background(band_height=40)
    panel(c, (24, 48, 456, 200), 14, fill=(255, 255, 255, 14))
    # The typed entry line (220, 180, 260, 300) and the warning line (200, 118, 230, 363) show here.
    bin_(out, "xhome.bin", c)


# The idle screen's help, one line per command: the title picture "win_x_<code>.ppng" holds
# the lines every station offers (dialing, the management centre); the lines of commands the
# installer can switch off (door code, resident password) and the card line are pictures of
# their own, "win_x_<what>_<code>.ppng" (432x28), which the screen stacks under them.
HOME_HELP = {
    "en": ["Dial the room number", "Call the management centre"],
    "sp": ["Marque el número de vivienda", "Llamar a conserjería"],
    "por": ["Marque o número do apartamento", "Ligar para a portaria"],
    "ger": ["Wohnungsnummer wählen", "Verwaltung anrufen"],
    "pol": ["Wybierz numer mieszkania", "Połącz z portiernią"],
    "lietuvos": ["Surinkite buto numerį", "Skambinti administracijai"],
    "ch": ["输入房号呼叫住户", "呼叫管理中心"],
    "ch2": ["輸入房號呼叫住戶", "呼叫管理中心"],
    "qel": ["شماره واحد را بگیرید", "تماس با نگهبانی"],
    "tur": ["Daire numarasını çevirin", "Yönetimi arayın"],
}
HOME_HELP_LINES = {
    "door": {"en": "Door code: # then code", "sp": "Código: # y el código", "por": "Código: # e o código",
             "ger": "Türcode: # und Code", "pol": "Kod drzwi: # i kod", "lietuvos": "Durų kodas: # ir kodas",
             "ch": "开门密码：# 加密码", "ch2": "開門密碼：# 加密碼", "qel": "رمز در: # و رمز",
             "tur": "Kapı şifresi: # ve şifre"},
    "resident": {"en": "Resident password: * then #", "sp": "Clave de vecino: * y #",
                 "por": "Senha de morador: * e #", "ger": "Bewohnerpasswort: * und #",
                 "pol": "Hasło mieszkańca: * i #", "lietuvos": "Gyventojo slaptažodis: * ir #",
                 "ch": "住户密码：* 加 #", "ch2": "住戶密碼：* 加 #", "qel": "رمز ساکن: * و #",
                 "tur": "Sakin şifresi: * ve #"},
    "card": {"en": "Hold your card to the reader", "sp": "Acerque su tarjeta al lector",
             "por": "Aproxime o cartão do leitor", "ger": "Karte an den Leser halten",
             "pol": "Przyłóż kartę do czytnika", "lietuvos": "Pridėkite kortelę prie skaitytuvo",
             "ch": "请刷卡开门", "ch2": "請刷卡開門", "qel": "کارت را به کارتخوان نزدیک کنید",
             "tur": "Kartınızı okuyucuya tutun"},
}
HOME_HELP_KEYS = {"door": ("#", GREEN), "resident": ("*#", AMBER), "card": (None, ACCENT)}
HOME_LINE_TOP, HOME_LINE_PITCH, HOME_LINE_LEFT, HOME_LINE_W, HOME_LINE_H = 54, 28, 24, 432, 28


def _help_line(c, code, y, x0, key, col, text):
    """One help line drawn at row y of canvas c whose column 0 is screen column x0."""
    rtl = code == "qel"
    face = "wqy-zenhei" if code in ("ch", "ch2") else None
    kx = (420 if rtl else 44) - x0
    c.rrect((kx - 18, y + 1, kx + 18, y + 25), 7, fill=col + (230,))
    if key:
        c.text((kx, y + 13), key, 13 if len(key) > 1 else 16, WHITE, "mm")
    else:
        ICONS["card"](c, kx, y + 13, 22, WHITE)
    if rtl:
        c.text_fit((390 - x0, y + 13), text, 16, 330, WHITE, "rm", False, face, direction="rtl")
    else:
        c.text_fit((74 - x0, y + 13), text, 16, 370, WHITE, "lm", False, face)


def picture_home_title(out, code, lines):
    """Idle screen's language picture (480x272, transparent around its help lines)."""
    c = Canvas()
    for i, (text, (key, col)) in enumerate(zip(lines, [("0-9", ACCENT), ("$", AMBER)])):
        _help_line(c, code, HOME_LINE_TOP + i * HOME_LINE_PITCH, 0, key, col, text)
    ppng(out, "win_x_%s.ppng" % code, c)
    for what, texts in HOME_HELP_LINES.items():
        c = Canvas(HOME_LINE_W, HOME_LINE_H)
        key, col = HOME_HELP_KEYS[what]
        _help_line(c, code, 0, HOME_LINE_LEFT, key, col, texts[code])
        ppng(out, "win_x_%s_%s.ppng" % (what, code), c)


def screen_dialing(out, name, captions_rows, entry, values=None):
    c = background(title_band=False)
    top = min(r[0] for r in captions_rows) - 8
    bottom = entry[2] + 8
    panel(c, (52, top, 420, bottom), 12)
    for (t, b) in captions_rows[:-1]:
        c.line([(62, b), (410, b)], (255, 255, 255, 30), 1, False)
    well(c, *entry)
    ICONS["dialpad"](c, 447, top + 30, 38, MUTED + (255,))
    soft_keys(c)
    bin_(out, name, c)


def screen_call(out, name, manage):
    c = background(title_band=False)
    c.shadow((70, 8, 300, 248), 14, 3, 8, 140)
    c.vgradient((70, 8, 300, 248), (30, 70, 118), (14, 38, 70), radius=14)
    c.rrect((70, 8, 300, 248), 14, outline=(255, 255, 255, 50), width=1)
    c.vgradient((70, 8, 300, 50), (43, 120, 190), (30, 92, 150), radius=14)
    c.rect((70, 36, 300, 50), fill=(30, 92, 150, 255))
    c.rrect((242, 14, 298, 44), 8, fill=(0, 0, 0, 90))  # countdown (16, 244, 42, 296)
    if manage:
        well(c, 87, 77, 119, 290)
    else:
        well(c, 90, 96, 123, 270)
        well(c, 145, 96, 178, 270)
    c.rrect((148, 204, 236, 240), 16, fill=RED + (220,))
    # Right: the person being called, with rings.
    cx, cy = 388, 124
    for r, a in ((92, 26), (72, 40), (52, 70)):
        c.ellipse((cx - r, cy - r, cx + r, cy + r), outline=ACCENT + (a,), width=2)
    c.ellipse((cx - 40, cy - 40, cx + 40, cy + 40), fill=ACCENT + (255,))
    ICONS["shield" if manage else "phone"](c, cx, cy, 46, WHITE)
    bin_(out, name, c)


def screen_password(out, name, icon, boxes, hint=None):
    c = background(band_height=40)
    panel(c, (110, 52, 440, 206 if hint else 170), 12)
    c.ellipse((38, 86, 98, 146), fill=ACCENT + (255,))
    ICONS[icon](c, 68, 116, 40, WHITE)
    for b in boxes:
        well(c, *b)
    if hint:
        c.rrect((hint[1], hint[0], hint[3], hint[2]), 8, fill=(0, 0, 0, 70))
    bin_(out, name, c)


def screen_icon_menu(out, name, tiles, band=False, extra=None):
    c = background(title_band=band, band_height=40)
    for (row, col, w, h, icon) in tiles:
        tile(c, row, col, w, h, icon, "top" if h >= 100 else "left")
    if extra:
        extra(c)
    bin_(out, name, c)


def digit_choice(c, row, cols, labels):
    for col, lab in zip(cols, labels):
        c.rrect((col + 2, row + 6, col + 34, row + 49), 6, fill=(0, 0, 0, 80), outline=(255, 255, 255, 50))
        c.text((col + 18, row + 28), lab, 22, WHITE, "mm")


GRID3 = [(10, 17), (10, 168), (10, 321), (96, 17), (96, 168), (96, 321), (184, 17), (184, 168)]


def build(src, out):
    os.makedirs(out, exist_ok=True)
    screen_wait(out)
    screen_404(out)
    screen_home(out)
    for code, lines in HOME_HELP.items():
        picture_home_title(out, code, lines)

    screen_dialing(out, "dialing.bin", [(30, 70), (70, 110), (107, 147), (152, 210)], (152, 182, 210, 404))
    screen_dialing(out, "wall_dialing.bin", [(60, 100), (108, 166)], (108, 182, 166, 404))
    screen_dialing(out, "dialing_dulvin.bin", [(28, 68), (68, 108), (117, 175)], (117, 182, 175, 404))
    screen_call(out, "call.bin", False)
    screen_call(out, "call_manage.bin", True)

    screen_password(out, "public_password.bin", "key", [(120, 190, 145, 315)])
    screen_password(out, "login_system.bin", "wrench", [(120, 160, 145, 315)])
    screen_password(out, "private_password.bin", "person",
                    [(67, 190, 95, 315), (120, 190, 145, 315)], hint=(165, 135, 193, 345))

    screen_icon_menu(out, "root.bin", [(58, 50, 174, 109, "gear"), (58, 258, 174, 109, "sliders")])
    sys_icons = ["clock", "speaker", "globe", "key", "hourglass", "card", "lift"]
    screen_icon_menu(out, "system_settings.bin", [(r, c_, 141, 64, i) for (r, c_), i in zip(GRID3, sys_icons)])
    cfg_icons = ["house", "dialpad", "bell", "wrench", "lock", "building", "chip"]
    screen_icon_menu(out, "config_settings.bin", [(r, c_, 141, 64, i) for (r, c_), i in zip(GRID3, cfg_icons)])
    fac_icons = ["note", "camera", "display", "mic", "keys", "relay", "restart", "factory"]
    screen_icon_menu(out, "factory_test.bin", [(r, c_, 141, 64, i) for (r, c_), i in zip(GRID3, fac_icons)])
    screen_icon_menu(out, "ringtone.bin", [(r, c_, 141, 64, "note") for (r, c_) in GRID3])

    screen_icon_menu(out, "password_manage.bin",
                     [(16, 90, 240, 64, "person"), (85, 90, 240, 64, "key"), (154, 90, 240, 64, "lock")])
    screen_icon_menu(out, "alarm_setting.bin", [(58, 79, 240, 64, "shield"), (135, 79, 240, 64, "door")])
    screen_icon_menu(out, "os_dial_setting.bin", [(65, 65, 240, 64, "dialpad"), (140, 65, 240, 64, "list")],
                     extra=lambda c: digit_choice(c, 80, [322, 361], ["3", "4"]))
    screen_icon_menu(out, "wall_dial_setting.bin",
                     [(39, 64, 240, 64, "building"), (107, 64, 240, 64, "dialpad"), (173, 64, 240, 64, "list")],
                     extra=lambda c: (digit_choice(c, 56, [324, 362, 400], ["1", "2", "3"]),
                                      digit_choice(c, 123, [324, 362], ["3", "4"])))
    # The lift and camera screens place the soft-key captions on their picture's pills.
    pills = lambda c: soft_keys(c, (310, 378), (411, 471))
    screen_icon_menu(out, "lift_setting.bin", [(58, 33, 198, 64, "lift"), (140, 33, 198, 64, "building")], band=True,
                     extra=pills)
    screen_icon_menu(out, "device_property.bin", [(58, 116, 240, 64, "house"), (135, 116, 240, 64, "gate")])
    screen_icon_menu(out, "camera_set.bin", [(87, 78, 240, 64, "camera")], band=True, extra=pills)
    screen_icon_menu(out, "volume_settings.bin", [(r, 27, 198, 64, i) for r, i in
                                                  zip((5, 71, 136, 203), ("bell", "speaker", "shield", "keys"))])
    screen_icon_menu(out, "output.bin", [(r, 27, 198, 64, i) for r, i in
                                         zip((5, 71, 136, 203), ("camera", "bulb", "display", "relay"))])
    card_tiles = [(48, 28, "card"), (48, 250, "list"), (120, 28, "trash"), (120, 250, "cross"), (192, 28, "copy")]
    screen_icon_menu(out, "card_manage.bin", [(r, c_, 198, 64, i) for r, c_, i in card_tiles], band=True)
    screen_icon_menu(out, "patrol_card_manage.bin", [(r, c_, 198, 64, i) for r, c_, i in card_tiles[:4]] +
                     [(192, 28, 198, 64, "shield")], band=True)
    screen_icon_menu(out, "user_card_manage.bin", [(r, c_, 198, 64, i) for (r, c_), i in
                                                   zip([(55, 28), (55, 250), (133, 28), (133, 250)],
                                                       ("card", "list", "trash", "cross"))], band=True)
    screen_copy_card(out)
    screen_languages(out)
    screen_plain(out)
    screen_lists(out)
    screen_color_bar(out)
    pictures_test(out)
    pictures_small(out)
    pictures_msgbox(out)


def screen_copy_card(out):
    def extra(c):
        panel(c, (320, 44, 462, 170), 12)
        well(c, 112, 330, 166, 454)
        c.rrect((32, 176, 449, 221), 8, fill=(0, 0, 0, 60))
    screen_icon_menu(out, "copy_card_data.bin", [(41, 25, 210, 64, "house"), (106, 25, 210, 64, "gate")],
                     extra=extra)


LANG_TILES = {
    0: ("English", "uk"), 1: ("Español", "es"), 2: ("Português", "pt"), 3: ("Deutsch", "de"),
    4: ("Polski", "pl"), 5: ("Lietuvių", "lt"), 6: ("中文", "cn"), 7: ("繁體中文", "tw"),
    8: ("فارسی", "ir"), 9: ("Türkçe", "tr"),
}


def flag(c, x, y, w, h, code):
    box = (x, y, x + w, y + h)
    def stripes(cols, vertical=False):
        n = len(cols)
        for i, col in enumerate(cols):
            if vertical:
                c.rect((x + w * i / n, y, x + w * (i + 1) / n, y + h), fill=col + (255,))
            else:
                c.rect((x, y + h * i / n, x + w, y + h * (i + 1) / n), fill=col + (255,))
    if code == "uk":
        c.rect(box, fill=(1, 33, 105, 255))
        c.line([(x, y), (x + w, y + h)], WHITE + (255,), h * 0.2, False)
        c.line([(x, y + h), (x + w, y)], WHITE + (255,), h * 0.2, False)
        c.line([(x, y), (x + w, y + h)], (200, 16, 46, 255), h * 0.07, False)
        c.line([(x, y + h), (x + w, y)], (200, 16, 46, 255), h * 0.07, False)
        c.rect((x + w * 0.4, y, x + w * 0.6, y + h), fill=WHITE + (255,))
        c.rect((x, y + h * 0.35, x + w, y + h * 0.65), fill=WHITE + (255,))
        c.rect((x + w * 0.45, y, x + w * 0.55, y + h), fill=(200, 16, 46, 255))
        c.rect((x, y + h * 0.41, x + w, y + h * 0.59), fill=(200, 16, 46, 255))
    elif code == "es":
        c.rect(box, fill=(170, 21, 27, 255))
        c.rect((x, y + h * 0.25, x + w, y + h * 0.75), fill=(241, 191, 0, 255))
    elif code == "pt":
        c.rect(box, fill=(255, 0, 0, 255))
        c.rect((x, y, x + w * 0.4, y + h), fill=(0, 102, 0, 255))
        c.ellipse((x + w * 0.4 - h * 0.25, y + h * 0.25, x + w * 0.4 + h * 0.25, y + h * 0.75), fill=(255, 230, 0, 255))
    elif code == "de":
        stripes([(0, 0, 0), (221, 0, 0), (255, 206, 0)])
    elif code == "pl":
        stripes([(255, 255, 255), (220, 20, 60)])
    elif code == "lt":
        stripes([(253, 185, 19), (0, 106, 68), (193, 39, 45)])
    elif code == "cn":
        c.rect(box, fill=(222, 41, 16, 255))
        c.text((x + w * 0.25, y + h * 0.35), "★", int(h * 0.45), (255, 222, 0), "mm", face="dejavu-sans")
    elif code == "tw":
        c.rect(box, fill=(254, 0, 0, 255))
        c.rect((x, y, x + w / 2, y + h / 2), fill=(0, 0, 149, 255))
    elif code == "ir":
        stripes([(35, 159, 64), (255, 255, 255), (218, 0, 0)])
    elif code == "tr":
        c.rect(box, fill=(227, 10, 23, 255))
        c.ellipse((x + w * 0.25, y + h * 0.25, x + w * 0.55, y + h * 0.75), fill=WHITE + (255,))
        c.ellipse((x + w * 0.32, y + h * 0.3, x + w * 0.58, y + h * 0.7), fill=(227, 10, 23, 255))
    c.rect(box, outline=(255, 255, 255, 120), width=1)


def language_tile(c, row, col, w, h, lang):
    name, fl = LANG_TILES[lang]
    c.shadow((col, row, col + w, row + h), 10, 2, 5, 110)
    c.vgradient((col, row, col + w, row + h), TILE_TOP, TILE_BOTTOM, radius=10)
    c.rrect((col, row, col + w, row + h), 10, outline=(255, 255, 255, 50), width=1)
    fh = min(30, h - 24)
    flag(c, col + 14, row + (h - fh) / 2, fh * 1.5, fh, fl)
    face = "wqy-zenhei" if fl in ("cn", "tw") else None
    tx = col + 24 + fh * 1.5
    c.text_fit((tx, row + h / 2), name, 20, col + w - tx - 8, WHITE, "lm", True, face,
               direction="rtl" if fl == "ir" else None)


def screen_languages(out):
    six = [(18, 28, 0), (18, 250, 3), (90, 28, 4), (90, 250, 2), (162, 28, 1), (162, 250, 5)]
    c = background(title_band=False)
    for row, col, lang in six:
        language_tile(c, row, col, 198, 64, lang)
    # Shared by the first-start choice and the language setting, whose keys differ: each
    # window draws its own key pills.
    bin_(out, "language_multi_language_li.bin", c)
    five = [(18, 28, 6), (18, 250, 0), (90, 28, 7), (90, 250, 8), (162, 28, 1)]
    for name, keys in (("first_boot_5language.bin", False), ("language5.bin", True)):
        c = background(title_band=False)
        for row, col, lang in five:
            language_tile(c, row, col, 198, 64, lang)
        if keys:
            soft_keys(c, (314, 382), (415, 475))
        bin_(out, name, c)
    # Two languages: large tiles (195x118, the focus picture "195_118.ppng") or small ones
    # (174x109, under the focus picture "1.ppng"). keys: where the soft-key captions stand.
    wide, right = ((310, 378), (411, 471)), ((314, 382), (415, 475))
    pairs = {
        "first_boot.bin": (6, 0, True, None), "language.bin": (6, 0, True, wide),
        "first_boot_language_tovel.bin": (8, 0, False, None), "language_tovel.bin": (8, 0, False, right),
        "first_boot_language_pesko.bin": (6, 0, False, None), "language_pesko.bin": (6, 0, False, None),
        "first_boot_langugage_dulvin.bin": (9, 0, False, None), "language_dulvin.bin": (9, 0, False, None),
        "first_boot_langugage_turkey.bin": (9, 0, False, None), "language_turkey.bin": (9, 0, False, right),
        "first_boot_portugal.bin": (2, 0, False, None), "language_portuguese.bin": (2, 0, False, right),
    }
    for name, (a, b, big, keys) in pairs.items():
        c = background(title_band=False)
        if big:
            language_tile(c, 60, 38, 195, 118, a)
            language_tile(c, 60, 247, 195, 118, b)
        else:
            language_tile(c, 60, 52, 174, 109, a)
            language_tile(c, 60, 254, 174, 109, b)
        if keys:
            soft_keys(c, *keys)
        bin_(out, name, c)


def screen_plain(out):
    # The generic screen: a title band (0..40) over the gradient.
    c = background()
    bin_(out, "background.bin", c)
    c = background()
    c.rrect((16, 52, 464, 228), 12, fill=(255, 255, 255, 10), outline=PANEL_EDGE)
    bin_(out, "settings.bin", c)
    c = background(band_height=50)
    bin_(out, "main.bin", c)
    # Versions: five black-on-light rows (73 .. 232), captions 44..179, values 178..428.
    c = background()
    title_icon(c, "info")
    c.shadow((36, 64, 444, 242), 10, 2, 6, 120)
    c.rrect((36, 64, 444, 242), 10, fill=(236, 242, 248, 255))
    for i in range(5):
        y = 73 + i * 32
        if i % 2 == 0:
            c.rect((40, y, 440, y + 31), fill=(214, 226, 238, 255))
    c.line([(178, 70), (178, 236)], (160, 180, 200, 255), 1, False)
    bin_(out, "device_info.bin", c)
    # Company information placeholder (a customisation file replaces it). No words: the
    # window writes its two lines (rows 152..206) in the station's language.
    c = background(title_band=False)
    panel(c, (60, 40, 420, 232), 14)
    ICONS["building"](c, 240, 100, 70, WHITE)
    bin_(out, "company_info.bin", c)
    c = background()
    title_icon(c, "trash")
    well(c, 120, 120, 170, 360)  # the entry field of the card screens
    bin_(out, "delete_patrol_card.bin", c)


def screen_lists(out):
    # Card list: five rows of position and number, the count below.
    c = background()
    title_icon(c, "list")
    panel(c, (30, 50, 450, 212), 10)
    for i in range(5):
        y = 54 + i * 31
        if i % 2 == 0:
            c.rect((34, y, 446, y + 30), fill=(255, 255, 255, 16))
    c.rrect((30, 220, 450, 262), 10, fill=(0, 0, 0, 70))
    bin_(out, "card_info.bin", c)
    # Resident list: five rows (31, 63, 95, 127, 159; 31 high), name 18..343, room 345..414.
    c = background(title_band=False)
    panel(c, (12, 26, 420, 194), 10)
    for i in range(5):
        y = 31 + i * 32
        if i % 2 == 0:
            c.rect((16, y, 416, y + 31), fill=(255, 255, 255, 16))
    c.line([(344, 30), (344, 190)], (255, 255, 255, 40), 1, False)
    c.rrect((426, 26, 474, 194), 10, fill=(0, 0, 0, 60))
    ICONS["person"](c, 240, 230, 36, MUTED + (255,))
    bin_(out, "resident_info.bin", c)
    # Resident search: the letter field and the multi-tap legend.
    c = background()
    well(c, 110, 80, 150, 240)
    legend = ["2 ABC", "3 DEF", "4 GHI", "5 JKL", "6 MNO", "7 PQRS", "8 TUV", "9 WXYZ"]
    for i, t in enumerate(legend):
        x, y = 280 + (i % 2) * 92, 60 + (i // 2) * 40
        c.rrect((x, y, x + 84, y + 32), 8, fill=(255, 255, 255, 24))
        c.text((x + 42, y + 16), t, 14, WHITE, "mm")
    bin_(out, "resident_search.bin", c)


def screen_color_bar(out):
    c = Canvas(fill=(0, 0, 0, 255))
    bars = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0), (255, 0, 255), (255, 0, 0), (0, 0, 255), (0, 0, 0)]
    for i, col in enumerate(bars):
        c.rect((i * 60, 0, (i + 1) * 60, 180), fill=col + (255,))
    for i in range(8):
        c.vgradient((i * 60, 180, (i + 1) * 60, 226), bars[i], (0, 0, 0))
    c.vgradient((0, 226, 480, 272), (0, 0, 0), (0, 0, 0))
    for i in range(32):
        v = int(i * 255 / 31)
        c.rect((i * 15, 230, (i + 1) * 15, 272), fill=(v, v, v, 255))
    bin_(out, "color_bar.bin", c)


def pictures_test(out):
    """The display's test pictures "img/test/1.jpg" to "23.jpg": full-screen JPEGs, each a
    colour field of its own hue with a lighter band and its number, so that every picture
    differs from its neighbours over the whole screen."""
    import colorsys
    import io

    from PIL import Image, ImageDraw
    d = os.path.join(out, "test")
    os.makedirs(d, exist_ok=True)
    for n in range(1, 24):
        r, g, b = (int(v * 255) for v in colorsys.hsv_to_rgb((n - 1) / 23.0, 0.85, 0.9))
        img = Image.new("RGB", (480, 272), (r, g, b))
        dr = ImageDraw.Draw(img)
        dr.rectangle((0, 200, 480, 272), fill=(min(255, r + 60), min(255, g + 60), min(255, b + 60)))
        dr.text((240, 110), str(n), fill=(255, 255, 255), font=font(96), anchor="mm")
        buf = io.BytesIO()
        img.save(buf, "JPEG", quality=75, optimize=True)
        _write(os.path.join(d, "%d.jpg" % n), buf.getvalue())


def focus_frame(w, h, radius=10):
    c = Canvas(w, h)
    c.rrect((1, 1, w - 1, h - 1), radius, fill=ACCENT + (46,), outline=ACCENT + (255,), width=3)
    c.rrect((4, 4, w - 4, h - 4), radius - 3, outline=(255, 255, 255, 120), width=1)
    return c


def switch(on, label):
    c = Canvas(118, 42)
    col = GREEN if on else (96, 110, 128)
    c.rrect((2, 4, 116, 38), 17, fill=col + (255,), outline=(255, 255, 255, 90), width=1)
    kx = 97 if on else 21
    c.ellipse((kx - 14, 7, kx + 14, 35), fill=WHITE + (255,))
    c.text((50 if on else 70, 21), label, 15, WHITE, "mm")
    return c


def pictures_small(out):
    for name, (w, h) in {"1.ppng": (174, 109), "2.ppng": (141, 64), "3.ppng": (240, 64), "7.ppng": (198, 64),
                         "195_118.ppng": (195, 118), "210_64.ppng": (210, 64)}.items():
        ppng(out, name, focus_frame(w, h))
    for name, col, icon in (("green_yes.ppng", GREEN, "check"), ("red_no.ppng", RED, "cross")):
        c = Canvas(26, 26)
        c.ellipse((1, 1, 25, 25), fill=col + (255,))
        ICONS[icon](c, 13, 13.5, 22, WHITE)
        ppng(out, name, c)
    for name, on, label in (("enable_en.ppng", True, "ON"), ("disable_en.ppng", False, "OFF"),
                            ("enable_poli.ppng", True, "WŁ"), ("disable_poli.ppng", False, "WYŁ")):
        ppng(out, name, switch(on, label))
    # Markers of the chosen digit count: a highlight over the 34-pixel choice at the left.
    for name, col in (("bluerect.ppng", ACCENT), ("navy_blue_rect.ppng", (70, 120, 230))):
        c = Canvas(40, 55)
        c.rrect((1, 5, 37, 50), 7, fill=col + (90,), outline=col + (255,), width=3)
        ppng(out, name, c)
    c = Canvas(55, 43)
    c.ellipse((8, 1, 49, 42), fill=GREEN + (255,))
    ICONS["check"](c, 28.5, 22, 34, WHITE)
    ppng(out, "mark.ppng", c)
    for level in (1, 2, 3):
        c = Canvas(120, 55)
        c.rrect((1, 1, 119, 54), 10, fill=(0, 0, 0, 70))
        for i in range(3):
            x = 22 + i * 28
            hgt = 12 + i * 10
            col = ACCENT if i < level else (90, 104, 122)
            c.rrect((x, 44 - hgt, x + 18, 44), 3, fill=col + (255,))
        ppng(out, "volume%d.ppng" % level, c)
    # Network state (39x39).
    for name, col, mark in (("net_stat.ppng", GREEN, None), ("net_stat_unconnected.ppng", (120, 130, 145), "cross"),
                            ("net_stat_ip_conflict.ppng", AMBER, "!")):
        c = Canvas(39, 39)
        c.ellipse((2, 2, 37, 37), fill=(0, 0, 0, 120), outline=col + (255,), width=2)
        ICONS["network"](c, 19.5, 19.5, 24, col + (255,))
        if mark == "cross":
            ICONS["cross"](c, 28, 28, 16, RED + (255,))
        elif mark:
            c.ellipse((22, 22, 36, 36), fill=RED + (255,))
            c.text((29, 29), "!", 11, WHITE, "mm")
        ppng(out, name, c)
    # Digit pictures of the label widget.
    for d in range(10):
        for name, (w, h), size, text, face in (
                ("digit_%d.ppng", (30, 45), 38, str(d), None),
                ("digit_qel_12x24_%d.ppng", (12, 24), 24, chr(0x6F0 + d), "dejavu-sans"),
                ("digit_qel_24x48_%d.ppng", (24, 48), 46, chr(0x6F0 + d), "dejavu-sans")):
            c = Canvas(w, h)
            c.text((w / 2 + 1, h / 2 + 1), text, size, (0, 0, 0, 140), "mm", face=face)
            c.text((w / 2, h / 2), text, size, WHITE, "mm", face=face)
            ppng(out, name % d, c)
    c = Canvas(12, 24)
    c.line([(9, 4), (3, 20)], WHITE + (255,), 2)
    ppng(out, "slash.ppng", c)


def pictures_msgbox(out):
    """Full-screen RGBA faces of the message box: the title strip (35..78, 81..389), the text
    area (119..154, 82..389) and the buttons (197..233: cancel 111..204, OK 266..362)."""
    for name, buttons in (("msgbox.ppng", ()), ("msgbox_with_yes.ppng", ("ok",)),
                          ("msgbox_with_yes_no.ppng", ("ok", "cancel"))):
        c = Canvas(fill=(0, 0, 0, 110))
        c.shadow((70, 28, 410, 246), 16, 4, 10, 160)
        c.rrect((70, 28, 410, 246), 16, fill=(247, 249, 252, 255))
        c.vgradient((70, 28, 410, 84), (36, 104, 176), (22, 78, 140), radius=16)
        c.rect((70, 70, 410, 84), fill=(22, 78, 140, 255))
        c.rect((70, 84, 410, 86), fill=ACCENT + (255,))
        ICONS["info"](c, 96, 56, 26, WHITE)
        if "cancel" in buttons:
            c.rrect((111, 197, 204, 233), 16, fill=(255, 255, 255, 255), outline=(205, 51, 51, 255), width=2)
        if "ok" in buttons:
            c.rrect((266, 197, 362, 233), 16, fill=(255, 255, 255, 255), outline=(11, 131, 34, 255), width=2)
        ppng(out, name, c)
