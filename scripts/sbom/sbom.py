#!/usr/bin/python3 -B
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
"""The static program's bill of materials, notices and the facts they are
read from (the link map, dpkg, the licence table, Debian's sources), one
command: `sbom.py COMMAND --help` for each."""
import argparse

import private_apt
import bill
import check
import layout
import linkmap
import notices
import sources


def main():
    parser = argparse.ArgumentParser(prog="sbom.py")
    commands = parser.add_subparsers(required=True, metavar="COMMAND")
    bill.add_command(commands)
    bill.add_built_using_command(commands)
    notices.add_command(commands)
    notices.add_check_command(commands)
    check.add_command(commands)
    check.add_older_command(commands)
    sources.add_command(commands)
    linkmap.add_command(commands)
    layout.add_command(commands)
    private_apt.add_command(commands)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
