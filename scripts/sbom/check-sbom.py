#!/usr/bin/python3 -B
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
"""Checks a bill of materials against the official CycloneDX 1.5 JSON schema
(vendored in schema/, validated with Debian's python3-jsonschema), and against
the link it describes (linked.py): every archive that gave the program a
member, every start file and every file compiled in (--compiled-in) that is
not the project's own must be a component (its Debian package, or the
project-built curl); every licence must be an SPDX identifier or expression,
and a Debian component's the one the checked-in table gives its source; the
executable's SHA-256 must match, and the OpenSSL version found in the
executable must be the one the bill names.

  check-sbom.py BOM --map MAP --executable FILE --build-dir DIR --curl-prefix DIR
                [--compiled-in FILE]...
Prints one line per problem and exits 1 when there is any.
"""
import argparse
import hashlib
import json
import os
import re
import sys

import jsonschema

import licenses
from linked import Linked

SCHEMA_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "schema")
SCHEMA_BASE = "http://cyclonedx.org/schema/"


def validator():
    store = {}
    for name in os.listdir(SCHEMA_DIR):
        if name.endswith(".schema.json"):
            with open(os.path.join(SCHEMA_DIR, name)) as f:
                schema = json.load(f)
            # Referenced by file name relative to the bom schema's $id, and
            # also by their own $id.
            store[SCHEMA_BASE + name] = schema
            store[schema["$id"]] = schema
    bom_schema = store[SCHEMA_BASE + "bom-1.5.SNAPSHOT.schema.json"]
    resolver = jsonschema.RefResolver.from_schema(bom_schema, store=store)
    return jsonschema.Draft7Validator(
        bom_schema, resolver=resolver,
        format_checker=jsonschema.draft7_format_checker)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bom")
    for option in ("map", "executable", "build-dir", "curl-prefix"):
        parser.add_argument(f"--{option}", required=True)
    parser.add_argument("--compiled-in", action="append", default=[])
    args = parser.parse_args()
    problems = []

    with open(args.bom) as f:
        bom = json.load(f)
    for error in sorted(validator().iter_errors(bom), key=str):
        where = "/".join(str(p) for p in error.absolute_path)
        problems.append(f"schema: {where}: {error.message}")

    components = bom.get("components", [])
    refs = {c.get("bom-ref") for c in components}
    program = bom.get("metadata", {}).get("component", {})
    arch = next((p["value"] for p in program.get("properties", [])
                 if p["name"] == "varnock:linux-arch"), None)
    linked = Linked(args.map, args.build_dir, args.curl_prefix,
                    args.compiled_in, arch)
    for path in linked.unowned:
        problems.append(f"{path}: no Debian package holds it")
    if linked.curl and "curl" not in refs:
        problems.append(f"{linked.curl[0]}: curl is not in the bill")
    for (name, arch), paths in sorted(linked.packages.items()):
        if f"deb:{name}:{arch}" not in refs:
            problems += [f"{path}: its package {name} is not in the bill"
                         for path in paths]

    ids = licenses.spdx_ids()
    rows = licenses.load()
    for c in [program] + components:
        if c.get("type") == "operating-system":
            continue
        entries = c.get("licenses", [])
        if not entries:
            problems.append(f"{c.get('name')}: no licence")
        for entry in entries:
            expression = entry.get("expression") or \
                entry.get("license", {}).get("id")
            if expression is None:
                problems.append(f"{c.get('name')}: licence "
                                f"{json.dumps(entry)} is not SPDX")
                continue
            problem = licenses.expression_problem(expression, ids)
            if problem:
                problems.append(f"{c.get('name')}: licence {expression}: "
                                f"{problem}")
            props = {p["name"]: p["value"] for p in c.get("properties", [])}
            row = rows.get(props.get("debian:source:name"))
            if row and row.license != expression:
                problems.append(f"{c.get('name')}: licence {expression}, "
                                f"the table says {row.license}")

    with open(args.executable, "rb") as f:
        data = f.read()
    digest = hashlib.sha256(data).hexdigest()
    hashes = bom.get("metadata", {}).get("component", {}).get("hashes", [])
    if {"alg": "SHA-256", "content": digest} not in hashes:
        problems.append(f"the executable's SHA-256 {digest} is not the bill's")

    found = set(re.findall(rb"OpenSSL (\d+\.\d+\.\d+) ", data))
    named = {c["version"].split("-")[0] for c in components
             if c.get("name") == "libssl-dev"}
    if len(found) != 1 or {v.decode() for v in found} != named:
        problems.append(f"OpenSSL in the executable {sorted(found)}, "
                        f"in the bill {sorted(named)}")

    for problem in problems:
        print(f"check-sbom: {args.bom}: {problem}")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
