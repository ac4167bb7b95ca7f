# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
"""The checked-in licence table (scripts/sbom/licenses): for each Debian
source package whose code goes into the program, the SPDX expression of
what is linked and the SHA-256 of each copyright file it was read from,
tagged with the Debian release. Debian's copyright files cannot be read for
that by a program (some are prose, some name the licence of files that are
not linked first), so a person reads them once; a copyright file that
changes, or a source the table lacks, stops the build until someone reads
it again."""
import hashlib
import json
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "licenses")
SCHEMA = os.path.join(HERE, "schema", "spdx.SNAPSHOT.schema.json")
_WORD = re.compile(r"[()]|[^\s()]+")


class TableError(Exception):
    pass


def spdx_ids():
    with open(SCHEMA, encoding="utf-8") as f:
        return set(json.load(f)["enum"])


def expression_problem(expression, ids):
    """Why expression is not an SPDX licence expression whose licences and
    exceptions are all on the SPDX list (LicenseRef- ids allowed), or None."""
    expect_operand = True
    depth = 0
    previous = None
    for word in _WORD.findall(expression):
        if expect_operand and word == "(" and previous != "WITH":
            depth += 1
        elif expect_operand and word not in ("AND", "OR", "WITH", "(", ")"):
            name = word if previous == "WITH" else word.removesuffix("+")
            if not (name in ids or name.startswith("LicenseRef-")):
                return f"{word} is not an SPDX identifier"
            expect_operand = False
        elif not expect_operand and word == ")" and depth:
            depth -= 1
        elif not expect_operand and word in ("AND", "OR", "WITH"):
            if word == "WITH" and previous in (")",):
                return "WITH after a parenthesis"
            expect_operand = True
        else:
            return f"unexpected {word!r}"
        previous = word
    if expect_operand or depth:
        return "incomplete"
    return None


class Row:
    def __init__(self, source, license, hashes):
        self.source = source
        self.license = license
        self.hashes = hashes  # {release: {sha256, ...}}


def load(path=TABLE):
    """{source: Row} from the table's paragraphs ("Source:", "License:",
    "Copyright-SHA256:" with one "<release> <sha256>" per continuation
    line; "#" lines are comments)."""
    rows = {}
    ids = spdx_ids()
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for number, paragraph in enumerate(re.split(r"\n\s*\n", text)):
        fields = {}
        key = None
        for line in paragraph.splitlines():
            if line.startswith("#") or not line.strip():
                continue
            if line[0].isspace() and key:
                fields[key].append(line.strip())
            else:
                key, _, value = line.partition(":")
                key = key.strip().lower()
                fields[key] = [value.strip()] if value.strip() else []
        if not fields:
            continue
        try:
            source = fields["source"][0]
            license = fields["license"][0]
        except (KeyError, IndexError):
            raise TableError(f"{path}: paragraph {number + 1} needs Source "
                             "and License") from None
        problem = expression_problem(license, ids)
        if problem:
            raise TableError(f"{path}: {source}: {license}: {problem}")
        hashes = {}
        for entry in fields.get("copyright-sha256", []):
            release, _, digest = entry.partition(" ")
            hashes.setdefault(release, set()).add(digest.strip())
        rows[source] = Row(source, license, hashes)
    return rows


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def checked_license(rows, source, copyright_path, release, package):
    """The table's licence of source, once the copyright file at
    copyright_path is one the row was read from for this Debian release;
    TableError saying how to update the table otherwise."""
    digest = sha256_of(copyright_path)
    table = os.path.relpath(TABLE, os.path.dirname(os.path.dirname(HERE)))
    row = rows.get(source)
    if row is None:
        raise TableError(
            f"{package} (Debian {release} source package {source}) is linked "
            f"into the program, but {table} has no row for {source}. Read "
            f"{copyright_path}, decide the SPDX expression of the files that "
            f"are linked, and add the paragraph\n"
            f"  Source: {source}\n  License: <SPDX expression>\n"
            f"  Copyright-SHA256:\n   {release} {digest}")
    if digest not in row.hashes.get(release, set()):
        raise TableError(
            f"the copyright file of {source} ({copyright_path}, from "
            f"{package}, Debian {release}) is not one {table} was checked "
            f"against: its SHA-256 is {digest}. Read it, correct the License "
            f"of 'Source: {source}' ({row.license}) if what is linked is now "
            f"under other terms, and add the line\n   {release} {digest}\n"
            f"to its Copyright-SHA256.")
    return row.license


def asks_for_source(expression):
    """Whether linking code under expression statically obliges a release
    to offer its source: the LGPL's condition for relinking. (The GCC
    runtime library exception lifts the GPL's for libstdc++ and libgcc.)"""
    return "LGPL-" in expression
