# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
"""The program's code layout (cmd/varnock-client/text-order.ld) against its
link map (linkmap.py).

  sbom.py text-sections MAP
      "<address> <size> <pattern>" of each code section the link placed,
      the pattern naming it in a linker script (scripts/text-order.sh)
  sbom.py text-order [--order FILE] MAP
      fails when any of the order's patterns names an input section the
      link no longer has: the linker ignores such a pattern without a
      word, so only this sees the layout erode after a change of
      libraries; the cure is scripts/text-order.sh
"""
import fnmatch
import os
import re
import sys

from linkmap import input_sections

PATTERN = re.compile(r"^\s*(\S+)\((\S+)\)\s*$")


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


def check_text_order(args):
    patterns, stale = stale_patterns(args.order, args.map)
    for pattern in stale:
        print(f"text-order: nothing matches {pattern}")
    if patterns == 0:
        sys.exit(f"text-order: no pattern in {args.order}")
    if stale:
        sys.exit(f"text-order: {len(stale)} of {patterns} patterns match "
                 "nothing in this link: run scripts/text-order.sh")
    print(f"text-order: all {patterns} patterns match")


def add_command(commands):
    parser = commands.add_parser(
        "text-sections", help="the code sections the link placed")
    parser.add_argument("map")
    parser.set_defaults(
        run=lambda args: print("\n".join(text_sections(args.map))))
    parser = commands.add_parser(
        "text-order", help="check the code layout against the link")
    parser.add_argument("--order", default="cmd/varnock-client/text-order.ld")
    parser.add_argument("map")
    parser.set_defaults(run=check_text_order)
