#!/usr/bin/python3
"""Reads a drawn QR code back as a person would: what a terminal of a given size shows after
a claim with its code was printed (long lines wrapped, only the last rows on screen, the next
prompt at the bottom) is drawn as an image with a monospace font, on a light and on a dark
background, and a standard QR reader (zbarimg) decodes it; the result must be the claim URL
printed above the code.

Usage: decode_drawn.py [--emulator PROGRAM] [--size PIXELS]... QR_PRINT CASE...
       decode_drawn.py [--theme light|dark] [--columns N] [--rows N] --render OUT.png
  QR_PRINT  the program that prints the claim block and the code (tests/qr/qr_print.cc)
  CASE      one of the cases below
  --render  draw the terminal text on standard input into OUT.png, to look at
Exits 0 when every drawing decodes to its URL, 1 when one does not, 77 (skipped) without
zbarimg.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw, ImageFont

# A monospace font that has the half-block glyphs (Debian's fonts-dejavu-core).
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
SKIP = 77

# A terminal's own colours, and what the SGR colours 0..7 show on it.
THEMES = {
    "light": {"fg": (23, 20, 33), "bg": (255, 255, 255)},
    "dark": {"fg": (208, 207, 204), "bg": (23, 20, 33)},
}
SGR_COLOURS = [(0, 0, 0), (192, 28, 40), (38, 162, 105), (162, 115, 76),
               (18, 72, 139), (163, 71, 186), (42, 161, 179), (208, 207, 204)]

# The backgrounds each palette is for: a coloured drawing sets its own colours.
PALETTES = {"coloured": ["light", "dark"], "plain_on_dark": ["dark"]}

BASE = "https://cloud.example.com/api"
CODE = "ZF-K7MQ-4TXP"
URL_BEFORE_NAME = "https://cloud.example.com/claim?code=ZF-K7MQ-4TXP&name="


def name_for_url_bytes(n):
    return "d" * (n - len(URL_BEFORE_NAME))


# name: (device name, screen). The service bounds no device name; the screen does. A version 7
# symbol (45 modules, 154 bytes at the lowest correction level) is the largest whose drawing
# and a prompt fit 80x25, with the smallest quiet zone; version 15 (77 modules, 520 bytes) the
# largest that fits 80 columns at all.
CASES = {
    # A name with a space and a non-ASCII letter, percent-encoded in the URL.
    "short": ("Küche 2", (80, 25)),
    # The wizard offers the host name, at most 63 characters (a DNS label).
    "hostname": ("edge-" + "k" * 53 + "-0001", (80, 25)),
    "widest-80x25": (name_for_url_bytes(154), (80, 25)),
    "widest-80-columns": (name_for_url_bytes(520), (80, 41)),
}


def sgr(params, state, theme):
    for c in [int(p) if p else 0 for p in params.split(";")]:
        if c == 0:
            state.update(fg=theme["fg"], bg=theme["bg"])
        elif 30 <= c <= 37:
            state["fg"] = SGR_COLOURS[c - 30]
        elif 40 <= c <= 47:
            state["bg"] = SGR_COLOURS[c - 40]
        else:
            raise ValueError(f"SGR {c} is not drawn here")


def screen_cells(text, theme, columns, rows):
    """The cells (character, foreground, background) of a terminal `columns` wide after the
    text: longer lines wrap (a full line does not add one), the last `rows` rows show."""
    screen = []
    for line in text.split("\n"):
        state = {"fg": theme["fg"], "bg": theme["bg"]}
        row = []
        for part in re.split(r"(\x1b\[[0-9;]*m)", line):
            if part.startswith("\x1b["):
                sgr(part[2:-1], state, theme)
                continue
            if any(ord(ch) < 0x20 or ch == "\x7f" for ch in part):
                raise ValueError(f"a control character in {part!r}")
            row += [(ch, state["fg"], state["bg"]) for ch in part]
        screen += [row[i:i + columns] for i in range(0, len(row), columns)] or [[]]
    return screen[-rows:]


def render(text, theme_name, size, columns, rows, margin=1):
    """The screen as a terminal draws it: cells of the font's advance by its line height, each
    filled with its background and its glyph drawn in its foreground; a margin of background."""
    theme = THEMES[theme_name]
    font = ImageFont.truetype(FONT, size)
    ascent, descent = font.getmetrics()
    cell_w, cell_h = round(font.getlength("M")), ascent + descent
    for glyph in "\u2580\u2584\u2588":
        # A font without the glyph would draw a "missing" box, and nothing would decode.
        if font.getmask(glyph).getbbox() is None:
            raise SystemExit(f"{FONT} has no glyph for U+{ord(glyph):04X}")
    image = Image.new("RGB", ((columns + 2 * margin) * cell_w, (rows + 2 * margin) * cell_h),
                      theme["bg"])
    draw = ImageDraw.Draw(image)
    for y, row in enumerate(screen_cells(text, theme, columns, rows)):
        top = (y + margin) * cell_h
        for x, (ch, fg, bg) in enumerate(row):
            left = (x + margin) * cell_w
            draw.rectangle([left, top, left + cell_w - 1, top + cell_h - 1], fill=bg)
            if ch != " ":
                draw.text((left, top + ascent), ch, font=font, fill=fg, anchor="ls")
    return image


def decode(image, scratch):
    path = os.path.join(scratch, "screen.png")
    image.save(path)
    run = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", path],
                         capture_output=True, text=True, check=False)
    return run.stdout.splitlines()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--emulator", default="")
    parser.add_argument("--size", type=int, action="append")
    parser.add_argument("--theme", choices=THEMES, default="dark")
    parser.add_argument("--columns", type=int, default=80)
    parser.add_argument("--rows", type=int, default=25)
    parser.add_argument("--render", metavar="OUT")
    parser.add_argument("program", nargs="?")
    parser.add_argument("cases", nargs="*", choices=[[]] + list(CASES))
    args = parser.parse_args()
    sizes = args.size or [16]

    if args.render:
        render(sys.stdin.read(), args.theme, sizes[0], args.columns, args.rows).save(args.render)
        return 0
    if shutil.which("zbarimg") is None:
        print("zbarimg is not installed (Debian package zbar-tools): skipped")
        return SKIP

    prefix = args.emulator.split() if args.emulator else []
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        for case in args.cases:
            name, (columns, rows) = CASES[case]
            for palette, themes in PALETTES.items():
                run = subprocess.run(prefix + [args.program, palette, f"{columns}x{rows}", BASE,
                                               CODE, name], capture_output=True, check=False)
                if run.returncode != 0:
                    failures += 1
                    print(f"FAIL {case}, {palette}: {run.stderr.decode().strip()}")
                    continue
                # What a person at the terminal sees: the output, then the next prompt.
                text = run.stdout.decode("utf-8") + "$ "
                url = re.search(r"^  URL:  (.*)$", text, re.M).group(1)
                drawn = run.stderr.decode().strip()
                for theme in themes:
                    for size in sizes:
                        got = decode(render(text, theme, size, columns, rows), scratch)
                        ok = got == [url]
                        failures += not ok
                        print(f"{'ok  ' if ok else 'FAIL'} {case} ({len(url)} bytes; {drawn}) on "
                              f"{columns}x{rows}, {palette}, {theme} background, {size} px: "
                              f"{'read the URL' if ok else f'read {got!r}, not {url!r}'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
