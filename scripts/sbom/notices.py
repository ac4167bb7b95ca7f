# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
"""Writes THIRD-PARTY-NOTICES for the static program from the same link map
as its bill of materials (linkmap.py): each embedded component with its
version, the licence of what is linked (the checked-in table, licenses.py)
and the whole of its Debian copyright file, then the written offer of the
sources the LGPL asks for, and the full texts of the licences the
copyright files only point to (/usr/share/common-licenses is not on the
machines the program runs on).

  sbom.py notices --map MAP --build-dir DIR --curl-prefix DIR
                  [--compiled-in FILE]... --arch ARCH --version VERSION
                  --contact ADDRESS --output OUT
  sbom.py check-notices NOTICES BOM --contact ADDRESS
      fails, saying why, unless NOTICES name every component of the bill BOM
      with its licence, and offer the sources through ADDRESS
"""
import json
import os
import re
import sys
from urllib.parse import quote

import debian
import licenses
from linkmap import all_owned

# Licences Debian's copyright files name without their text.
COMMON_LICENSES = {
    "Apache-2.0": "Apache-2.0",
    "GPL-2.0-only": "GPL-2",
    "GPL-2.0-or-later": "GPL-2",
    "GPL-3.0-only": "GPL-3",
    "GPL-3.0-or-later": "GPL-3",
    "LGPL-2.1-only": "LGPL-2.1",
    "LGPL-2.1-or-later": "LGPL-2.1",
    "LGPL-3.0-only": "LGPL-3",
    "LGPL-3.0-or-later": "LGPL-3",
}
RULE = "=" * 78


def snapshot_url(source, version):
    return (f"https://snapshot.debian.org/package/{source}/"
            f"{quote(version, safe='')}/")


class Source:
    """One source package in the program, with the binary packages (or the
    project-built libcurl) it came through."""

    def __init__(self, name, version, license, copyright_path, label=None):
        self.name = name
        self.version = version
        self.license = license
        self.copyright_path = copyright_path
        # Where the reader finds the file: never a path of the build.
        self.label = label or copyright_path
        self.packages = []


def sources_of(linked, rows, release, curl_prefix):
    found = {}
    for name, arch in sorted(linked.packages):
        package = debian.Package(name, arch)
        license = licenses.checked_license(
            rows, package.source, package.copyright_path, release, name)
        source = found.setdefault(package.source, Source(
            package.source, package.source_version, license,
            package.copyright_path))
        source.packages.append(f"{name} {package.version}")
    if linked.curl:
        with open(os.path.join(curl_prefix, "version")) as f:
            version = f.read().strip()
        copyright_path = os.path.join(curl_prefix, "copyright")
        license = licenses.checked_license(rows, "curl", copyright_path,
                                           release, "curl")
        curl = Source("curl", version, license, copyright_path,
                      "debian/copyright of the source package")
        curl.packages.append("libcurl, built by the project from this source "
                             "package with its own patches (in the bill of "
                             "materials)")
        found["curl"] = curl
    return [found[name] for name in sorted(found)]


def offer(sources, contact):
    """The section that gives the sources the LGPL asks for: where Debian
    publishes each, and the written offer. It is baked into the packages
    and the image, so it names nothing a release may not carry: what a
    release fetched is listed apart (sources.py)."""
    offered = [s for s in sources if licenses.asks_for_source(s.license)]
    if not offered:
        return []
    out = ["", RULE, "Sources, and the written offer", RULE]
    out.append(
        "The licences of " + ", ".join(s.name for s in offered) +
        " (LGPL) let you\n"
        "modify these libraries and relink the program with your version. "
        "Their\n"
        "exact sources are Debian's source packages of the versions above, "
        "published\n"
        "by Debian at:\n")
    for s in offered:
        out.append(f"  {snapshot_url(s.name, s.version)}")
    out.append(
        "\nThe project's own source and its reproducible build give the "
        "rest.\n"
        "For at least three years from this release, the varnock-client "
        "authors\n"
        "will also give anyone who asks a complete machine-readable copy of "
        "the\n"
        "corresponding source of these components, for no more than the "
        "cost of\n"
        f"making and sending it: write to {contact}.")
    return out


def add_command(commands):
    parser = commands.add_parser("notices", help="write THIRD-PARTY-NOTICES")
    for option in ("map", "build-dir", "curl-prefix", "arch", "version",
                   "contact", "output"):
        parser.add_argument(f"--{option}", required=True)
    parser.add_argument("--compiled-in", action="append", default=[])
    parser.set_defaults(run=run)


def run(args):
    release, codename = debian.release()
    linked = all_owned(args, "sbom notices")
    try:
        sources = sources_of(linked, licenses.load(), release,
                             args.curl_prefix)
    except licenses.TableError as e:
        sys.exit(f"sbom notices: {e}")

    out = []
    out.append(f"Third-party notices for varnock-client {args.version}, "
               f"linux-{args.arch}")
    out.append("")
    out.append(
        "varnock-client is licensed under the Apache License, Version 2.0\n"
        "(LICENSE). This static executable also contains the components\n"
        f"below, built from Debian {release} ({codename}) packages, each under\n"
        "its own licence (an SPDX expression). Each section at the end holds\n"
        "the component's Debian copyright file, whole: it covers all of the\n"
        "source package, of which only the stated part is linked.")
    out.append("")
    width = max(len(s.name) for s in sources)
    for s in sources:
        out.append(f"  {s.name:<{width}}  {s.version:<24}  {s.license}")
    out.extend(offer(sources, args.contact))
    for s in sources:
        out.append("")
        out.append(RULE)
        out.append(f"{s.name} {s.version}")
        out.append(f"License: {s.license}")
        for p in s.packages:
            out.append(f"Linked from: {p}")
        out.append(f"Source: {snapshot_url(s.name, s.version)}")
        out.append(f"Debian copyright file ({s.label}):")
        out.append(RULE)
        with open(s.copyright_path, encoding="utf-8", errors="replace") as f:
            out.append(f.read().rstrip("\n"))
    texts = sorted({COMMON_LICENSES[word] for s in sources
                    for word in s.license.replace("(", " ").replace(
                        ")", " ").split() if word in COMMON_LICENSES})
    for name in texts:
        out.append("")
        out.append(RULE)
        out.append(f"The licence text {name} (/usr/share/common-licenses/"
                   f"{name} on Debian), to which the notices above refer")
        out.append(RULE)
        with open(f"/usr/share/common-licenses/{name}",
                  encoding="utf-8") as f:
            out.append(f.read().strip("\n"))
    with open(args.output, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def problems_of(text, bom, contact):
    """What notices (their text) lack that the bill bom and the package's
    contact ask of them."""
    problems = []
    missing = []
    for c in bom["components"]:
        if c.get("type") != "library":
            continue
        source = next(p["value"] for p in c["properties"]
                      if p["name"] == "debian:source:name")
        entry = c["licenses"][0]
        license = entry.get("expression") or entry["license"]["id"]
        if not re.search(rf"^  {re.escape(source)} +\S+ +"
                         rf"{re.escape(license)}$", text, re.M):
            missing.append(f"{source} ({license})")
    if missing:
        problems.append(f"THIRD-PARTY-NOTICES lacks: {' '.join(missing)}")
    heading = "\nSources, and the written offer\n"
    # The offer: from its heading to the rule of the next section.
    offer = text.partition(heading)[2].split(f"\n{RULE}\n", 1)[0]
    if ("https://snapshot.debian.org/package/glibc/" not in offer or
            "will also give anyone who asks" not in offer):
        problems.append("THIRD-PARTY-NOTICES lacks the offer of glibc's "
                        "source")
    # Written before any --sources run, and shipped in the .deb and the
    # image: the offer may promise no file of the release.
    promised = [line for line in offer.splitlines()
                if re.search(r"sources/|SOURCES|dist/", line)]
    if promised:
        problems.append("THIRD-PARTY-NOTICES promise what a release may "
                        "not carry: " + " ".join(promised))
    if f"write to {contact}." not in offer:
        problems.append("THIRD-PARTY-NOTICES' offer does not give the "
                        f"package's maintainer, {contact}")
    return problems


def run_check(args):
    with open(args.notices, encoding="utf-8") as f:
        text = f.read()
    with open(args.bom, encoding="utf-8") as f:
        bom = json.load(f)
    problems = problems_of(text, bom, args.contact)
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


def add_check_command(commands):
    parser = commands.add_parser(
        "check-notices", help="check notices against their bill")
    parser.add_argument("notices")
    parser.add_argument("bom")
    parser.add_argument("--contact", required=True)
    parser.set_defaults(run=run_check)
