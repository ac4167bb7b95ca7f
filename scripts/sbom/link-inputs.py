#!/usr/bin/python3 -B
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
"""Writes the SHA-256 of every file the program's last link read from
outside the build directory (the LOAD lines of its map: libcurl, Debian's
archives and start files), rewriting OUT only when one of them changed.
The link depends on OUT, so a changed archive relinks, and the bill written
from the map describes it: the linker's own dependency file cannot be
trusted with that, as dpkg gives an updated archive the date the package
was built, which may well be older than the executable. Before the first
link there is no map, and OUT is left empty.

  link-inputs.py --map MAP --build-dir DIR --output OUT
"""
import argparse
import hashlib
import os

from linked import loaded_files


def digest(path):
    try:
        with open(path, "rb") as f:
            return hashlib.file_digest(f, "sha256").hexdigest()
    except FileNotFoundError:
        return "missing"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--map", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    build_dir = os.path.realpath(args.build_dir)
    lines = []
    if os.path.exists(args.map):
        for path in loaded_files(args.map):
            path = os.path.join(build_dir, path)
            # The build's own files are the build's to track.
            if not os.path.realpath(path).startswith(build_dir + os.sep):
                lines.append(f"{digest(path)}  {path}\n")
    text = "".join(lines)
    try:
        with open(args.output, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
