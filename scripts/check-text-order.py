#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
"""Fails when cmd/varnock-client/text-order.ld has gone stale: when any of
its patterns names an input section that the amd64 link (its map) no longer
has. The linker ignores such a pattern without a word, so only this check
sees the layout erode after a change of libraries; the cure is
scripts/text-order.sh.

  check-text-order.py [--order FILE] MAP
"""
import argparse
import fnmatch
import re
import sys

PATTERN = re.compile(r"^\s*(\S+)\((\S+)\)\s*$")
# An input section in the map: its name, then (on the same line or the
# next) address, size and the object or archive member it came from.
SECTION = re.compile(r"^ (\.\S+)\s*$|^ (\.\S+)\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+(\S.*)$")
ORIGIN = re.compile(r"^\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+(\S.*)$")


def as_ld_name(origin):
    """libx.a(member.o) -> libx.a:member.o, as a linker script names it."""
    m = re.match(r"^(.*\.a)\((.*)\)$", origin.strip())
    return f"{m.group(1)}:{m.group(2)}" if m else origin.strip()


def sections_by_name(map_path):
    found = {}
    pending = None
    with open(map_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = SECTION.match(line)
            if m and m.group(1):
                pending = m.group(1)
                continue
            if m and m.group(2):
                found.setdefault(m.group(2), set()).add(as_ld_name(m.group(3)))
                pending = None
                continue
            if pending:
                o = ORIGIN.match(line)
                if o:
                    found.setdefault(pending, set()).add(as_ld_name(o.group(1)))
                pending = None
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--order", default="cmd/varnock-client/text-order.ld")
    parser.add_argument("map")
    args = parser.parse_args()
    sections = sections_by_name(args.map)
    patterns = stale = 0
    with open(args.order, encoding="utf-8") as f:
        for line in f:
            m = PATTERN.match(line)
            if not m:
                continue
            patterns += 1
            files, name = m.groups()
            if not any(fnmatch.fnmatchcase(origin, files)
                       for origin in sections.get(name, ())):
                stale += 1
                print(f"check-text-order: nothing matches {files}({name})")
    if patterns == 0:
        sys.exit(f"check-text-order: no pattern in {args.order}")
    if stale:
        sys.exit(f"check-text-order: {stale} of {patterns} patterns match "
                 "nothing in this link: run scripts/text-order.sh")
    print(f"check-text-order: all {patterns} patterns match")


if __name__ == "__main__":
    main()
