#!/usr/bin/python3
"""Checks a bill of materials against the official CycloneDX 1.5 JSON schema
(vendored in schema/, validated with Debian's python3-jsonschema), and against
the link it describes: every archive and start file the linker loaded that
is not the project's own must be a component (its Debian package, or the
project-built curl), the executable's SHA-256 must match, and the OpenSSL
version found in the executable must be the one the bill names.

  check-sbom.py BOM --map MAP --executable FILE --build-dir DIR --curl-prefix DIR
Prints one line per problem and exits 1 when there is any.
"""
import argparse
import hashlib
import json
import os
import re
import subprocess
import sys

import jsonschema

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
    args = parser.parse_args()
    problems = []

    with open(args.bom) as f:
        bom = json.load(f)
    for error in sorted(validator().iter_errors(bom), key=str):
        where = "/".join(str(p) for p in error.absolute_path)
        problems.append(f"schema: {where}: {error.message}")

    components = bom.get("components", [])
    refs = {c.get("bom-ref") for c in components}
    build_dir = os.path.realpath(args.build_dir)
    curl_prefix = os.path.realpath(args.curl_prefix)
    with open(args.map, errors="replace") as f:
        loaded = [line[5:].strip() for line in f if line.startswith("LOAD ")]
    for path in loaded:
        if not path.endswith((".a", ".o")):
            continue
        real = os.path.realpath(os.path.join(build_dir, path))
        if real.startswith(build_dir + os.sep):
            continue
        if real.startswith(curl_prefix + os.sep):
            if "curl" not in refs:
                problems.append(f"{path}: curl is not in the bill")
            continue
        owner = None
        for candidate in dict.fromkeys([os.path.normpath(path), real]):
            result = subprocess.run(["dpkg", "-S", candidate],
                                    capture_output=True, text=True)
            if result.returncode == 0:
                owner = result.stdout.split(": ")[0].split(",")[0].strip()
                break
        if owner is None:
            problems.append(f"{path}: no Debian package holds it")
        elif f"deb:{owner}" not in refs:
            problems.append(f"{path}: its package {owner} is not in the bill")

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
