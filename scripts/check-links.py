#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

"""check-links.py FILE.md: says which of the file's relative links lead to
no file, or to no heading of a Markdown file (#anchor, as GitHub names
headings), and exits 1 if any. Links to other sites are not followed."""

import os
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^ {0,3}(```|~~~)")
INLINE_CODE = re.compile(r"(`+).*?\1")


def prose_lines(path):
    """The lines outside code fences, without their inline code."""
    inside = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if FENCE.match(line):
                inside = not inside
                continue
            if not inside:
                yield number, INLINE_CODE.sub("", line)


def anchor(heading):
    """GitHub's name for a heading: lower case, punctuation dropped, spaces
    as hyphens."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors(path):
    names = set()
    for _, line in prose_lines(path):
        match = re.match(r"#{1,6} (.*)", line)
        if match:
            name = anchor(match.group(1))
            # A repeated heading gets -1, -2, ... after its name.
            n, unique = 0, name
            while unique in names:
                n += 1
                unique = f"{name}-{n}"
            names.add(unique)
    return names


def main(path):
    broken = []
    for number, line in prose_lines(path):
        for target in LINK.findall(line):
            if re.match(r"[a-z][a-z0-9+.-]*:", target):
                continue  # https:, mailto: and the like
            file, _, fragment = target.partition("#")
            dest = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
            if not os.path.exists(dest):
                broken.append(f"line {number}: {target}: no such file")
            elif fragment and (not dest.endswith(".md") or fragment not in anchors(dest)):
                broken.append(f"line {number}: {target}: no such heading")
    for problem in broken:
        print(f"docs: {path}: {problem}")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
