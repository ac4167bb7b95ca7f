# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
"""Checks a bill of materials against the official CycloneDX 1.5 JSON schema
(vendored in schema/, validated with Debian's python3-jsonschema), and against
the link it describes (linkmap.py): every archive that gave the program a
member, every start file and every file compiled in (--compiled-in) that is
not the project's own must be a component (its Debian package, or the
project-built curl); every licence must be an SPDX identifier or expression,
and a Debian component's the one the checked-in table gives its source; the
executable's SHA-256 must match, and the OpenSSL version found in the
executable must be the one the bill names.

  sbom.py check BOM --map MAP --executable FILE --build-dir DIR
                    --curl-prefix DIR [--compiled-in FILE]...
Prints one line per problem and exits 1 when there is any.
"""
import hashlib
import json
import os
import re
import sys

import licenses
from linkmap import Linked

SCHEMA_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "schema")
SCHEMA_BASE = "http://cyclonedx.org/schema/"


def validator():
    # Only this command needs it.
    import jsonschema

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


def add_command(commands):
    parser = commands.add_parser(
        "check", help="check a bill against its link and executable")
    parser.add_argument("bom")
    for option in ("map", "executable", "build-dir", "curl-prefix"):
        parser.add_argument(f"--{option}", required=True)
    parser.add_argument("--compiled-in", action="append", default=[])
    parser.set_defaults(run=run)


def program_arch(bom):
    program = bom.get("metadata", {}).get("component", {})
    return next((p["value"] for p in program.get("properties", [])
                 if p["name"] == "varnock:linux-arch"), None)


def problems_of(bom, linked, executable, rows):
    """What is wrong with bom, given the Linked it describes and the bytes
    of the executable."""
    problems = []
    for error in sorted(validator().iter_errors(bom), key=str):
        where = "/".join(str(p) for p in error.absolute_path)
        problems.append(f"schema: {where}: {error.message}")

    components = bom.get("components", [])
    refs = {c.get("bom-ref") for c in components}
    program = bom.get("metadata", {}).get("component", {})
    for path in linked.unowned:
        problems.append(f"{path}: no Debian package holds it")
    if linked.curl and "curl" not in refs:
        problems.append(f"{linked.curl[0]}: curl is not in the bill")
    for (name, arch), paths in sorted(linked.packages.items()):
        if f"deb:{name}:{arch}" not in refs:
            problems += [f"{path}: its package {name} is not in the bill"
                         for path in paths]

    ids = licenses.spdx_ids()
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

    digest = hashlib.sha256(executable).hexdigest()
    hashes = bom.get("metadata", {}).get("component", {}).get("hashes", [])
    if {"alg": "SHA-256", "content": digest} not in hashes:
        problems.append(f"the executable's SHA-256 {digest} is not the bill's")

    found = set(re.findall(rb"OpenSSL (\d+\.\d+\.\d+) ", executable))
    named = {c["version"].split("-")[0] for c in components
             if c.get("name") == "libssl-dev"}
    if len(found) != 1 or {v.decode() for v in found} != named:
        problems.append(f"OpenSSL in the executable {sorted(found)}, "
                        f"in the bill {sorted(named)}")
    return problems


def run(args):
    with open(args.bom) as f:
        bom = json.load(f)
    linked = Linked(args.map, args.build_dir, args.curl_prefix,
                    args.compiled_in, program_arch(bom))
    with open(args.executable, "rb") as f:
        executable = f.read()
    problems = problems_of(bom, linked, executable, licenses.load())
    for problem in problems:
        print(f"sbom check: {args.bom}: {problem}")
    sys.exit(1 if problems else 0)


def older_than_offered(bom, offered):
    """"name:arch version (offered: newer)" of each Debian package of bom
    that offered (lines of "name:arch version", what the archive's lists
    offered) has in another version."""
    versions = dict(line.split()[:2] for line in offered if line.strip())
    older = []
    for c in bom["components"]:
        if not c["bom-ref"].startswith("deb:"):
            continue
        arch = next(p["value"] for p in c["properties"]
                    if p["name"] == "debian:architecture")
        name = f"{c['name']}:{arch}"
        if name in versions and versions[name] != c["version"]:
            older.append(f"{name} {c['version']} (offered: {versions[name]})")
    return older


def add_older_command(commands):
    parser = commands.add_parser(
        "older-than-offered",
        help="the bill's Debian packages the archive offered newer")
    parser.add_argument("bom")
    parser.add_argument("offered")
    parser.set_defaults(run=run_older)


def run_older(args):
    with open(args.bom, encoding="utf-8") as f:
        bom = json.load(f)
    with open(args.offered, encoding="utf-8") as f:
        older = older_than_offered(bom, f.readlines())
    if older:
        print("\n".join(older))
