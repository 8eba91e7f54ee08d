#!/usr/bin/env python3
"""Writes builtin_table_styles.json, the built-in table styles the grid carries, from the compact
design table below.

    python3 core/office/sheet/table_styles_gen.py > core/office/sheet/builtin_table_styles.json

Notation of a design: one line per element, "name: entry; entry; ...". An entry is
"fill COLOUR", "font COLOUR", "bold", or a border entry "SIDES STYLE WIDTHpx COLOUR" where SIDES
is a comma-separated list of top, right, bottom, left, insideH and insideV. A colour is a theme
index with an optional "/tint"; "C" stands for the accent index of the style within its group.
"""

import json
import re
import sys

NEUTRAL_LIGHT1 = """
wholeTable: font 1; top, bottom solid 1px 1
headerRow: font 1; bold; bottom solid 1px 1
totalRow: font 1; bold; top solid 1px 1
firstColumn: font 1; bold
lastColumn: font 1; bold
firstRowStripe: fill 0/-0.15
firstColumnStripe: fill 0/-0.15
"""
ACCENT_LIGHT1 = """
wholeTable: font C/-0.25; top, bottom solid 1px C
headerRow: font C/-0.25; bold; bottom solid 1px C
totalRow: font C/-0.25; bold; top solid 1px C
firstColumn: font C/-0.25; bold
lastColumn: font C/-0.25; bold
firstRowStripe: fill C/0.8
firstColumnStripe: fill C/0.8
"""
NEUTRAL_LIGHT8 = """
wholeTable: font 1; top, right, bottom, left solid 1px 1
headerRow: fill 1; font 0; bold
totalRow: font 1; bold; top double 3px 1
firstColumn: font 1; bold
lastColumn: font 1; bold
firstRowStripe: top solid 1px 1
secondRowStripe: top solid 1px 1
firstColumnStripe: left solid 1px 1
secondColumnStripe: left solid 1px 1
"""
ACCENT_LIGHT8 = """
wholeTable: font 1; top, right, bottom, left solid 1px C
headerRow: fill C; font 0; bold
totalRow: font 1; bold; top double 3px C
firstColumn: font 1; bold
lastColumn: font 1; bold
firstRowStripe: top solid 1px C
secondRowStripe: top solid 1px C
firstColumnStripe: left solid 1px C
secondColumnStripe: left solid 1px C
"""
NEUTRAL_LIGHT15 = """
wholeTable: font 1; top, right, bottom, left, insideH, insideV solid 1px 1
headerRow: font 1; bold; bottom solid 2px 1
totalRow: font 1; bold; top double 3px 1
firstColumn: font 1; bold
lastColumn: font 1; bold
firstRowStripe: fill 0/-0.15
firstColumnStripe: fill 0/-0.15
"""
ACCENT_LIGHT15 = """
wholeTable: font 1; top, right, bottom, left, insideH, insideV solid 1px C
headerRow: font 1; bold; bottom solid 2px C
totalRow: font 1; bold; top double 3px C
firstColumn: font 1; bold
lastColumn: font 1; bold
firstRowStripe: fill C/0.8
firstColumnStripe: fill C/0.8
"""
NEUTRAL_MEDIUM1 = """
wholeTable: font 1; top, right, bottom, left, insideH solid 1px 1
headerRow: fill 1; font 0; bold
totalRow: font 1; bold; top double 3px 1
firstColumn: font 1; bold
lastColumn: font 1; bold
firstRowStripe: fill 0/-0.15
firstColumnStripe: fill 0/-0.15
"""
ACCENT_MEDIUM1 = """
wholeTable: font 1; top, right, bottom, left, insideH solid 1px C/0.4
headerRow: fill C; font 0; bold
totalRow: font 1; bold; top double 3px C
firstColumn: font 1; bold
lastColumn: font 1; bold
firstRowStripe: fill C/0.8
firstColumnStripe: fill C/0.8
"""
NEUTRAL_MEDIUM8 = """
wholeTable: fill 0/-0.15; font 1; insideH, insideV solid 1px 0
headerRow: fill 1; font 0; bold; bottom solid 3px 0
totalRow: fill 1; font 0; bold; top solid 3px 0
firstColumn: fill 1; font 0; bold
lastColumn: fill 1; font 0; bold
firstRowStripe: fill 0/-0.35
firstColumnStripe: fill 0/-0.35
"""
ACCENT_MEDIUM8 = """
wholeTable: fill C/0.8; font 1; insideH, insideV solid 1px 0
headerRow: fill C; font 0; bold; bottom solid 3px 0
totalRow: fill C; font 0; bold; top solid 3px 0
firstColumn: fill C; font 0; bold
lastColumn: fill C; font 0; bold
firstRowStripe: fill C/0.6
firstColumnStripe: fill C/0.6
"""
NEUTRAL_MEDIUM15 = """
wholeTable: font 1; top, bottom solid 2px 1; right, left, insideH, insideV solid 1px 1
headerRow: fill 1; font 0; bold; bottom solid 2px 1
totalRow: bold; top double 3px 1
firstColumn: fill 1; font 0; bold
lastColumn: fill 1; font 0; bold
firstRowStripe: fill 0/-0.15
firstColumnStripe: fill 0/-0.15
"""
ACCENT_MEDIUM15 = """
wholeTable: font 1; top, bottom solid 2px 1
headerRow: fill C; font 0; bold; bottom solid 2px 1
totalRow: bold; top double 3px 1
firstColumn: fill C; font 0; bold
lastColumn: fill C; font 0; bold
firstRowStripe: fill 0/-0.15
firstColumnStripe: fill 0/-0.15
"""
NEUTRAL_MEDIUM22 = """
wholeTable: fill 0/-0.15; font 1; top, right, bottom, left, insideH, insideV solid 1px 1
headerRow: font 1; bold
totalRow: font 1; bold; top solid 2px 1
firstColumn: font 1; bold
lastColumn: font 1; bold
firstRowStripe: fill 0/-0.35
firstColumnStripe: fill 0/-0.35
"""
ACCENT_MEDIUM22 = """
wholeTable: fill C/0.8; font 1; top, right, bottom, left, insideH, insideV solid 1px C/0.4
headerRow: font 1; bold
totalRow: font 1; bold; top solid 2px C
firstColumn: font 1; bold
lastColumn: font 1; bold
firstRowStripe: fill C/0.6
firstColumnStripe: fill C/0.6
"""
NEUTRAL_DARK1 = """
wholeTable: fill 1/0.45; font 0
headerRow: fill 1; font 0; bold; bottom solid 2px 0
totalRow: fill 1/0.15; font 0; bold; top solid 2px 0
firstColumn: fill 1/0.25; font 0; bold; right solid 2px 0
lastColumn: fill 1/0.25; font 0; bold; left solid 2px 0
firstRowStripe: fill 1/0.25
firstColumnStripe: fill 1/0.25
"""
ACCENT_DARK1 = """
wholeTable: fill C; font 0
headerRow: fill 1; font 0; bold; bottom solid 2px 0
totalRow: fill C/-0.5; font 0; bold; top solid 2px 0
firstColumn: fill C/-0.25; font 0; bold; right solid 2px 0
lastColumn: fill C/-0.25; font 0; bold; left solid 2px 0
firstRowStripe: fill C/-0.25
firstColumnStripe: fill C/-0.25
"""
DARK8 = """
wholeTable: fill 0/-0.15
headerRow: fill 1; font 0; bold
totalRow: font 1; bold; top double 3px 1
firstColumn: font 1; bold
lastColumn: font 1; bold
firstRowStripe: fill 0/-0.35
firstColumnStripe: fill 0/-0.35
"""
# Dark9 to Dark11: one design over a pair of accents (light fill, header fill).
DARK_PAIR = """
wholeTable: fill A/0.8
headerRow: fill B; font 0; bold
totalRow: font 1; bold; top double 3px 1
firstColumn: font 1; bold
lastColumn: font 1; bold
firstRowStripe: fill A/0.6
firstColumnStripe: fill A/0.6
"""

# (family, first number, neutral design, accent design): a group of seven styles.
GROUPS = [
    ("Light", 1, NEUTRAL_LIGHT1, ACCENT_LIGHT1),
    ("Light", 8, NEUTRAL_LIGHT8, ACCENT_LIGHT8),
    ("Light", 15, NEUTRAL_LIGHT15, ACCENT_LIGHT15),
    ("Medium", 1, NEUTRAL_MEDIUM1, ACCENT_MEDIUM1),
    ("Medium", 8, NEUTRAL_MEDIUM8, ACCENT_MEDIUM8),
    ("Medium", 15, NEUTRAL_MEDIUM15, ACCENT_MEDIUM15),
    ("Medium", 22, NEUTRAL_MEDIUM22, ACCENT_MEDIUM22),
    ("Dark", 1, NEUTRAL_DARK1, ACCENT_DARK1),
]

SIDES = ("top", "right", "bottom", "left", "insideH", "insideV")


def colour(text):
    theme, _, tint = text.partition("/")
    value = float(tint) if tint else 0
    return {"t": int(theme), "n": int(value) if value == int(value) else value}


def element(entries):
    out = {}
    borders = {}
    for entry in (e.strip() for e in entries.split(";")):
        if entry == "bold":
            out["b"] = 1
        elif entry.startswith("fill ") or entry.startswith("font "):
            key, value = entry.split(" ")
            out[key] = colour(value)
        else:
            match = re.fullmatch(r"([a-zA-Z, ]+?) (solid|double) (\d)px (\S+)", entry)
            if not match:
                raise ValueError("unreadable entry: " + entry)
            sides, style, width, value = match.groups()
            for side in (s.strip() for s in sides.split(",")):
                if side not in SIDES:
                    raise ValueError("unknown side: " + side)
                borders[side] = dict(colour(value), w=int(width), s=style)
    ordered = {k: out[k] for k in ("fill", "font", "b") if k in out}
    if borders:
        ordered["bd"] = {s: borders[s] for s in SIDES if s in borders}
    return ordered


def design(text, **accents):
    for placeholder, index in accents.items():
        text = re.sub(r"\b%s\b" % placeholder, str(index), text)
    style = {}
    for line in text.strip().splitlines():
        name, _, entries = line.partition(":")
        style[name.strip()] = element(entries)
    return style


def styles():
    out = {}
    for family, first, neutral, accent in GROUPS:
        out["TableStyle%s%d" % (family, first)] = design(neutral)
        for offset in range(1, 7):
            out["TableStyle%s%d" % (family, first + offset)] = design(accent, C=3 + offset)
    out["TableStyleDark8"] = design(DARK8)
    for number, (light, header) in zip((9, 10, 11), ((4, 5), (6, 7), (8, 9))):
        out["TableStyleDark%d" % number] = design(DARK_PAIR, A=light, B=header)
    order = [("Light", 21), ("Medium", 28), ("Dark", 11)]
    return {
        "TableStyle%s%d" % (family, n): out["TableStyle%s%d" % (family, n)]
        for family, count in order
        for n in range(1, count + 1)
    }


if __name__ == "__main__":
    sys.stdout.write(json.dumps(styles(), separators=(",", ":")) + "\n")
