#!/usr/bin/python3
"""Reads a drawn QR code back as a person would: what a terminal of a given size shows after
a claim with its code was printed (long lines wrapped, only the last rows on screen, the next
prompt at the bottom) is drawn as an image with a monospace font, on a light and on a dark
background, and a standard QR reader (zbarimg) decodes it; the result must be the claim URL
printed above the code.

Usage: decode_drawn.py [--emulator PROGRAM] [--size PIXELS]... QR_PRINT CASE...
       decode_drawn.py [--theme light|dark] [--columns N] [--rows N] [--size PX] --decode
       decode_drawn.py [--theme light|dark] [--columns N] [--rows N] [--size PX] --render OUT.png
  QR_PRINT  the program that prints the claim block and the code (tests/qr/qr_print.cc)
  CASE      one of the cases below
  --decode  read what a terminal was sent on standard input (a capture of a real command)
            and print each text decoded from its screen, one a line
  --render  draw that screen into OUT.png instead, to look at
Exits 0 when every drawing decodes to its URL (--decode: when something decoded), 1 when one
does not, 77 (skipped) without zbarimg.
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
    text: a line end starts a new row at its left (as the terminal driver turns "\n" into
    "\r\n"), a carriage return goes back to the left, ESC[K erases to the end of the row, a
    full row wraps only when another character follows; the last `rows` rows show."""
    screen, col = [[]], 0
    state = {"fg": theme["fg"], "bg": theme["bg"]}
    for token in re.split(r"(\x1b\[[0-9;]*[A-Za-z]|\r|\n)", text):
        if token == "\n":
            screen.append([])
            col = 0
        elif token == "\r":
            col = 0
        elif token.startswith("\x1b["):
            params, command = token[2:-1], token[-1]
            if command == "m":
                sgr(params, state, theme)
            elif command == "K" and params in ("", "0"):
                del screen[-1][col:]
            else:
                raise ValueError(f"{token!r} is not drawn here")
        else:
            for ch in token:
                if ord(ch) < 0x20 or ch == "\x7f":
                    raise ValueError(f"a control character in {token!r}")
                if col == columns:
                    screen.append([])
                    col = 0
                row = screen[-1]
                row += [(" ", theme["fg"], theme["bg"])] * (col + 1 - len(row))
                row[col] = (ch, state["fg"], state["bg"])
                col += 1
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
    parser.add_argument("--decode", action="store_true")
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
    if args.decode:
        text = sys.stdin.buffer.read().decode("utf-8")
        with tempfile.TemporaryDirectory() as scratch:
            got = decode(render(text, args.theme, sizes[0], args.columns, args.rows), scratch)
        if got:
            print("\n".join(got))
        return 0 if got else 1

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
