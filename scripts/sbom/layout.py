# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
"""The program's code layout (cmd/varnock-client/text-order.ld) against its
link map (linkmap.py).

  sbom.py text-sections MAP
      "<address> <size> <pattern>" of each code section the link placed,
      the pattern naming it in a linker script (scripts/text-order.sh)
  sbom.py text-order [--order FILE] MAP
      the share of the order's patterns that still name an input section
      of the link, and those that do not: the linker passes over such a
      pattern without a word, so only this sees the layout erode after a
      change of libraries or a rename of our own functions. Fails only
      below FLOOR; the cure is scripts/text-order.sh
"""
import fnmatch
import os
import re
import sys

from linkmap import input_sections

PATTERN = re.compile(r"^\s*(\S+)\((\S+)\)\s*$")

# A stale pattern costs start-up memory, never correctness: its function is
# laid out where the libraries put it, at worst one more 64 KiB window of
# code mapped. A security update renames a few sections of one library and a
# rename of ours a handful, each well under a per cent of the layout; that
# must not stop the test command. A new upstream version, another compiler
# or a link that no longer reads the list renames sections wholesale, and
# the whole layout's gain (doc/static-build.md: 1 MiB of a plain check's
# peak, 2.4 MiB of an https check's) is then at stake: below this share the
# list is remade before anything ships.
FLOOR_PERCENT = 90


def text_sections(map_path):
    return [f"{s.address} {s.size} *{os.path.basename(s.ld_origin)}({s.name})"
            for s in input_sections(map_path)
            if s.in_layout and s.name.startswith(".text") and s.address
            and s.size]


def stale_patterns(order_path, map_path):
    """(number of patterns, those that match no input section)."""
    found = {}
    for s in input_sections(map_path):
        found.setdefault(s.name, set()).add(s.ld_origin)
    patterns = 0
    stale = []
    with open(order_path, encoding="utf-8") as f:
        for line in f:
            m = PATTERN.match(line)
            if not m:
                continue
            patterns += 1
            files, name = m.groups()
            if not any(fnmatch.fnmatchcase(origin, files)
                       for origin in found.get(name, ())):
                stale.append(f"{files}({name})")
    return patterns, stale


def share_line(patterns, stale):
    """The measured figure, as the test command and bench/ print it."""
    matching = patterns - len(stale)
    return (f"{matching} of {patterns} patterns match "
            f"({100 * matching / patterns:.1f}%, floor {FLOOR_PERCENT}%)")


def check_text_order(args):
    patterns, stale = stale_patterns(args.order, args.map)
    if patterns == 0:
        sys.exit(f"text-order: no pattern in {args.order}")
    if args.share:
        print(share_line(patterns, stale))
        return
    for pattern in stale:
        print(f"text-order: nothing matches {pattern}")
    line = f"text-order: {share_line(patterns, stale)}"
    if 100 * (patterns - len(stale)) < FLOOR_PERCENT * patterns:
        sys.exit(f"{line}: run scripts/text-order.sh")
    if stale:
        line += "; scripts/text-order.sh regains the rest"
    print(line)


def add_command(commands):
    parser = commands.add_parser(
        "text-sections", help="the code sections the link placed")
    parser.add_argument("map")
    parser.set_defaults(
        run=lambda args: print("\n".join(text_sections(args.map))))
    parser = commands.add_parser(
        "text-order", help="check the code layout against the link")
    parser.add_argument("--order", default="cmd/varnock-client/text-order.ld")
    parser.add_argument("--share", action="store_true",
                        help="print the share only, never fail (bench/)")
    parser.add_argument("map")
    parser.set_defaults(run=check_text_order)
