#!/usr/bin/env python3
"""Draws the window's artwork as SVG sources under resources/artwork/ and lists the raster files to render.

Every icon is drawn here in the dark theme's colours; render-artwork.sh turns the sources into the PNG, ICO and GIF
files of resources/. Run it again after changing a drawing.
"""
import math
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SRC = os.path.join(ROOT, "resources", "artwork")

GREEN = "#19AF39"
TEXT = "#EBEBEB"
MUTED = "#B7B7B7"
GREY = "#929292"
DARK = "#1B1C1B"


def svg(w, h, body, view=None):
    vb = view or f"0 0 {w} {h}"
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="{vb}">\n{body}\n</svg>\n')


def house(c):
    return (f'<path d="M3 10 L10 3.5 L17 10" fill="none" stroke="{c}" stroke-width="1.8" stroke-linecap="round" '
            f'stroke-linejoin="round"/>'
            f'<path d="M5 9 V16.5 H8.5 V12.5 H11.5 V16.5 H15 V9" fill="none" stroke="{c}" stroke-width="1.8" '
            f'stroke-linejoin="round"/>')


def pencil(c):
    return (f'<path d="M4 16 L4.8 12.6 L13.2 4.2 L15.8 6.8 L7.4 15.2 Z" fill="none" stroke="{c}" stroke-width="1.7" '
            f'stroke-linejoin="round"/><path d="M11.6 5.8 L14.2 8.4" stroke="{c}" stroke-width="1.5"/>'
            f'<path d="M10 16.5 H16.5" stroke="{c}" stroke-width="1.7" stroke-linecap="round"/>')


def gear(c, w=20, h=21):
    cx, cy = w / 2, h / 2
    teeth = []
    for i in range(8):
        a = i * math.pi / 4
        x1, y1 = cx + 6.2 * math.cos(a), cy + 6.2 * math.sin(a)
        x2, y2 = cx + 8.6 * math.cos(a), cy + 8.6 * math.sin(a)
        teeth.append(f'<line x1="{x1:.2f}" y1="{y1:.2f}" x2="{x2:.2f}" y2="{y2:.2f}" stroke="{c}" '
                     f'stroke-width="2.6" stroke-linecap="round"/>')
    return (''.join(teeth) + f'<circle cx="{cx}" cy="{cy}" r="5.6" fill="none" stroke="{c}" stroke-width="1.9"/>'
            f'<circle cx="{cx}" cy="{cy}" r="2" fill="{c}"/>')


def folder(c, x, y, s, fill="none", sw=1.6):
    # a folder glyph in an s x s box at (x, y)
    k = s / 20.0
    return (f'<path transform="translate({x} {y}) scale({k})" d="M2 5 Q2 3.5 3.5 3.5 H8 L10 5.5 H16.5 Q18 5.5 18 7 '
            f'V15 Q18 16.5 16.5 16.5 H3.5 Q2 16.5 2 15 Z" fill="{fill}" stroke="{c}" stroke-width="{sw / k:.2f}" '
            f'stroke-linejoin="round"/>')


def step_icon(kind, active):
    ring = GREEN if active else GREY
    inner = "#FFFFFF" if active else "#5C5C5C"
    bg = GREEN if active else "none"
    body = f'<circle cx="12" cy="12" r="10.5" fill="{bg}" stroke="{ring}" stroke-width="1.5"/>'
    if kind == 1:  # choose the folder
        body += folder(inner, 5, 5, 14, sw=1.5)
    elif kind == 2:  # write the prompt: a speech bubble with lines
        body += (f'<path d="M6.5 7.5 H17.5 V14.5 H11 L8 17 V14.5 H6.5 Z" fill="none" stroke="{inner}" '
                 f'stroke-width="1.5" stroke-linejoin="round"/>'
                 f'<path d="M9 10 H15 M9 12.3 H13" stroke="{inner}" stroke-width="1.3" stroke-linecap="round"/>')
    else:  # start: a play triangle
        body += f'<path d="M9.5 7.5 L16.5 12 L9.5 16.5 Z" fill="{inner}"/>'
    return svg(24, 24, body)


def chevron_right(c):
    return svg(16, 29, f'<path d="M5 8.5 L11 14.5 L5 20.5" fill="none" stroke="{c}" stroke-width="2" '
                       f'stroke-linecap="round" stroke-linejoin="round"/>')


def spinner(size, phase_deg=0.0):
    # twelve spokes fading round the circle
    cx = cy = size / 2
    r1, r2 = size * 0.22, size * 0.44
    parts = []
    for i in range(12):
        a = math.radians(phase_deg + i * 30)
        opacity = 0.15 + 0.85 * (i / 11)
        parts.append(f'<line x1="{cx + r1 * math.cos(a):.2f}" y1="{cy + r1 * math.sin(a):.2f}" '
                     f'x2="{cx + r2 * math.cos(a):.2f}" y2="{cy + r2 * math.sin(a):.2f}" stroke="{GREEN}" '
                     f'stroke-opacity="{opacity:.2f}" stroke-width="{size * 0.085:.2f}" stroke-linecap="round"/>')
    return svg(size, size, ''.join(parts))


def drawings():
    d = {}
    d["logo1"] = svg(173, 30,
        folder(GREEN, 0, 1, 28, fill=GREEN, sw=1.2)
        + '<path d="M9 17 L12.5 20.5 L19.5 12.5" fill="none" stroke="#0E0E0E" stroke-width="2.4" '
          'stroke-linecap="round" stroke-linejoin="round"/>'
        + f'<text x="36" y="22" font-family="DejaVu Sans" font-weight="bold" font-size="19" fill="{TEXT}">Zevorur'
          f'<tspan fill="{GREEN}">UD</tspan></text>')
    d["logo"] = svg(96, 96,
        f'<rect x="4" y="4" width="88" height="88" rx="20" fill="#0E0E0E" stroke="{GREEN}" stroke-width="4"/>'
        + folder(GREEN, 16, 14, 64, fill=GREEN, sw=2)
        + '<path d="M34 52 L44 62 L63 40" fill="none" stroke="#0E0E0E" stroke-width="7" stroke-linecap="round" '
          'stroke-linejoin="round"/>')
    d["nav_home"] = svg(20, 20, house(GREEN))
    d["nav_home_gray"] = svg(20, 20, house(GREY))
    d["nav_rename"] = svg(20, 20, pencil(GREEN))
    d["nav_rename_gray"] = svg(20, 20, pencil(GREY))
    d["nav_settings"] = svg(20, 21, gear(GREEN))
    d["nav_settings_gray"] = svg(20, 21, gear(GREY))
    d["minimise"] = svg(20, 20, f'<path d="M4 14 H16" stroke="{MUTED}" stroke-width="2" stroke-linecap="round"/>')
    d["close"] = svg(20, 20, f'<path d="M5 5 L15 15 M15 5 L5 15" stroke="{MUTED}" stroke-width="2" '
                             f'stroke-linecap="round"/>')
    d["checkbox_checked"] = svg(14, 14,
        f'<rect x="0.5" y="0.5" width="13" height="13" rx="3" fill="{GREEN}"/>'
        '<path d="M3.5 7.2 L6 9.6 L10.7 4.6" fill="none" stroke="#FFFFFF" stroke-width="1.8" '
        'stroke-linecap="round" stroke-linejoin="round"/>')
    d["checkbox_unchecked"] = svg(14, 14, f'<rect x="1" y="1" width="12" height="12" rx="3" fill="{DARK}" '
                                          f'stroke="#606060" stroke-width="1.4"/>')
    d["combo_arrow"] = svg(16, 16, f'<path d="M3.5 6 L8 10.5 L12.5 6" fill="none" stroke="{MUTED}" '
                                   f'stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/>')
    for k in (1, 2, 3):
        d[f"step{k}_active"] = step_icon(k, True)
        d[f"step{k}_inactive"] = step_icon(k, False)
    d["arrow_active"] = chevron_right(GREEN)
    d["arrow_inactive"] = chevron_right("#5C5C5C")
    d["drop_box"] = svg(55, 55,
        f'<path d="M8 22 L27.5 14 L47 22 L27.5 30 Z" fill="#19AF39" fill-opacity="0.15" stroke="{GREEN}" stroke-width="2" '
        f'stroke-linejoin="round"/>'
        f'<path d="M8 22 V40 L27.5 48 L47 40 V22" fill="none" stroke="{GREEN}" stroke-width="2" '
        f'stroke-linejoin="round"/><path d="M27.5 30 V48" stroke="{GREEN}" stroke-width="2"/>'
        f'<path d="M27.5 3 V11 M23.5 7.5 L27.5 11 L31.5 7.5" fill="none" stroke="{MUTED}" stroke-width="2" '
        f'stroke-linecap="round" stroke-linejoin="round"/>')
    d["loading"] = spinner(64)
    d["delete"] = svg(16, 16, f'<circle cx="8" cy="8" r="6.8" fill="none" stroke="{MUTED}" stroke-width="1.4"/>'
                              f'<path d="M5.5 5.5 L10.5 10.5 M10.5 5.5 L5.5 10.5" stroke="{MUTED}" '
                              f'stroke-width="1.4" stroke-linecap="round"/>')
    d["question"] = svg(18, 18,
        f'<circle cx="9" cy="9" r="8" fill="none" stroke="{GREEN}" stroke-width="1.6"/>'
        f'<path d="M6.6 7 Q6.6 4.6 9 4.6 Q11.4 4.6 11.4 6.8 Q11.4 8.3 9.8 9 Q9 9.4 9 10.6" fill="none" '
        f'stroke="{GREEN}" stroke-width="1.6" stroke-linecap="round"/><circle cx="9" cy="13.2" r="1.1" '
        f'fill="{GREEN}"/>')
    d["trash"] = svg(20, 20,
        f'<path d="M3.5 5.5 H16.5 M8 5.5 V3.5 H12 V5.5" fill="none" stroke="{MUTED}" stroke-width="1.6" '
        f'stroke-linecap="round" stroke-linejoin="round"/>'
        f'<path d="M5 5.5 L6 17 H14 L15 5.5" fill="none" stroke="{MUTED}" stroke-width="1.6" '
        f'stroke-linejoin="round"/><path d="M8.5 8.5 V14 M11.5 8.5 V14" stroke="{MUTED}" stroke-width="1.4" '
        f'stroke-linecap="round"/>')
    d["refresh"] = svg(20, 20,
        f'<path d="M16 10 A6 6 0 1 1 13.8 5.4" fill="none" stroke="{GREEN}" stroke-width="1.8" '
        f'stroke-linecap="round"/><path d="M14.8 2.2 V6.2 H10.8" fill="none" stroke="{GREEN}" stroke-width="1.8" '
        f'stroke-linecap="round" stroke-linejoin="round"/>')
    d["check"] = svg(20, 20, f'<circle cx="10" cy="10" r="9" fill="{GREEN}"/>'
                             '<path d="M5.6 10.3 L8.7 13.3 L14.6 7" fill="none" stroke="#FFFFFF" stroke-width="2" '
                             'stroke-linecap="round" stroke-linejoin="round"/>')
    d["box_bg"] = svg(425, 250,
        '<rect x="1" y="1" width="423" height="248" rx="12" fill="#FFFFFF" stroke="#DADADA" stroke-width="2"/>'
        f'<path d="M1 13 Q1 1 13 1 H412 Q424 1 424 13 V20 H1 Z" fill="{GREEN}"/>')
    d["box_success"] = svg(106, 96,
        f'<circle cx="53" cy="48" r="40" fill="{GREEN}"/><circle cx="53" cy="48" r="46" fill="none" '
        f'stroke="{GREEN}" stroke-opacity="0.3" stroke-width="3"/>'
        '<path d="M35 49 L48 62 L72 36" fill="none" stroke="#FFFFFF" stroke-width="8" stroke-linecap="round" '
        'stroke-linejoin="round"/>')
    for i in range(12):
        d[f"spinner_frame_{i:02d}"] = spinner(30, i * 30)
    return d


# (source drawing, output file under resources/, width, height)
RASTERS = [
    ("logo1", "imgs/logo1.png", 173, 30),
    ("logo", "imgs/logo.png", 96, 96),
    ("nav_home", "images/shouye.png", 20, 20),
    ("nav_home_gray", "images/shouye_gray.png", 20, 20),
    ("nav_rename", "images/chong.png", 20, 20),
    ("nav_rename_gray", "images/chong_gray.png", 20, 20),
    ("nav_settings", "images/shezhi.png", 20, 21),
    ("nav_settings_gray", "images/shezhi_gray.png", 20, 21),
    ("minimise", "imgs/small.png", 20, 20),
    ("close", "imgs/guanbi.png", 20, 20),
    ("checkbox_checked", "imgs/xuanzhong.png", 14, 14),
    ("checkbox_unchecked", "imgs/weixuanzhong.png", 14, 14),
    ("combo_arrow", "imgs/combo_arrow.png", 16, 16),
    ("step1_active", "imgs/step1_active.png", 24, 24),
    ("step1_inactive", "imgs/step1_inactive.png", 24, 24),
    ("step2_active", "imgs/step2_active.png", 24, 24),
    ("step2_inactive", "imgs/step2_inactive.png", 24, 24),
    ("step3_active", "imgs/step3_active.png", 24, 24),
    ("step3_inactive", "imgs/step3_inactive.png", 24, 24),
    ("arrow_active", "imgs/arrow_active.png", 16, 29),
    ("arrow_inactive", "imgs/arrow_inactive.png", 16, 29),
    ("drop_box", "imgs/drop_box.png", 55, 55),
    ("loading", "imgs/loading.png", 64, 64),
    ("delete", "imgs/delete.png", 16, 16),
    ("check", "images/check.png", 20, 20),
    ("box_bg", "box/bg.png", 425, 250),
    ("box_success", "box/chenggong.png", 106, 96),
]
# Vector icons used as they are.
VECTORS = [("question", "images/question.svg"), ("trash", "images/trash.svg"), ("refresh", "images/refresh.svg")]


def main():
    os.makedirs(SRC, exist_ok=True)
    for name, text in drawings().items():
        with open(os.path.join(SRC, name + ".svg"), "w", encoding="utf-8") as f:
            f.write(text)
    with open(os.path.join(SRC, "rasters.txt"), "w", encoding="utf-8") as f:
        for src, out, w, h in RASTERS:
            f.write(f"{src}.svg {out} {w} {h}\n")
    for src, out in VECTORS:
        with open(os.path.join(SRC, src + ".svg"), encoding="utf-8") as s, \
                open(os.path.join(ROOT, "resources", out), "w", encoding="utf-8") as o:
            o.write(s.read())
    return 0


if __name__ == "__main__":
    sys.exit(main())
