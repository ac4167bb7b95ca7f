# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
"""Fetches the Debian source packages of the components the release embeds,
at the versions its bills of materials name, into OUT (dist/sources/), and
writes OUT/SOURCES: for every embedded component, one line

  <source> <version> <state> <where>

state being "fetched" (the files follow), "not-served" (Debian's archive no
longer, or not yet, serves that version: where is Debian's snapshot archive
page of it) or "not-asked" (its licence asks for no source; the snapshot
page too). Fetched are those whose licence asks for the source (the LGPL:
glibc, libidn2, libunistring) and curl, which the project patches, through
a private apt (private_apt.py). Never
fails for a source it cannot get: the notices carry the written offer.

  sbom.py sources --out DIR [--only SOURCE]... BOM.cdx.json...
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from private_apt import options as apt_options
import licenses
from notices import snapshot_url

ALWAYS = {"curl"}  # built by the project, with its own patches


def embedded(bills):
    """({(source, version): licence}, Debian codename) from the bills."""
    found = {}
    codename = None
    for path in bills:
        with open(path, encoding="utf-8") as f:
            bom = json.load(f)
        for c in bom.get("components", []):
            props = {p["name"]: p["value"] for p in c.get("properties", [])}
            if c.get("type") == "operating-system":
                codename = props.get("debian:codename")
                continue
            entry = (c.get("licenses") or [{}])[0]
            license = entry.get("expression") or \
                entry.get("license", {}).get("id", "")
            found[(props["debian:source:name"],
                   props["debian:source:version"])] = license
    if codename is None:
        sys.exit("sbom sources: the bills name no Debian release")
    return found, codename


class Apt:
    """apt-get with an index of its own for the Debian release's sources."""

    def __init__(self, directory, codename):
        # Whole source packages: worth a retry, and a slower answer.
        self.options = apt_options(directory, codename, retries=1,
                                   timeout=30)

    def run(self, *args, cwd=None):
        result = subprocess.run(["apt-get", *self.options, "-qq", *args],
                                cwd=cwd, capture_output=True, text=True,
                                timeout=1800)
        return result.returncode == 0, (result.stderr or result.stdout)


def add_command(commands):
    parser = commands.add_parser(
        "sources", help="fetch the Debian sources the bills name")
    parser.add_argument("--out", required=True)
    # Fetch only these (the others asked for are listed as "skipped").
    parser.add_argument("--only", action="append")
    parser.add_argument("bills", nargs="+")
    parser.set_defaults(run=run)


def run(args):
    components, codename = embedded(args.bills)
    os.makedirs(args.out, exist_ok=True)
    apt_dir = tempfile.mkdtemp(prefix="varnock-sources-apt-")
    try:
        apt = Apt(apt_dir, codename)
        updated, message = apt.run("update")
        if not updated:
            print(f"sbom sources: the Debian archive's index could not be "
                  f"read: {message.strip()}", file=sys.stderr)
        lines = []
        for (source, version), license in sorted(components.items()):
            asked = source in ALWAYS or licenses.asks_for_source(license)
            if not asked:
                lines.append(f"{source} {version} not-asked "
                             f"{snapshot_url(source, version)}")
                continue
            if args.only is not None and source not in args.only:
                lines.append(f"{source} {version} skipped "
                             f"{snapshot_url(source, version)}")
                continue
            fetched = fetch(apt, source, version, args.out) if updated else []
            if fetched:
                lines.append(f"{source} {version} fetched "
                             + " ".join(fetched))
            else:
                lines.append(f"{source} {version} not-served "
                             f"{snapshot_url(source, version)}")
            print(f"sbom sources: {lines[-1]}", file=sys.stderr)
    finally:
        shutil.rmtree(apt_dir, ignore_errors=True)

    with open(os.path.join(args.out, "SOURCES"), "w", encoding="utf-8") as f:
        f.write(
            "# The Debian source package of every component embedded in the\n"
            "# release, at the version its bills of materials name:\n"
            "# <source> <version> fetched <files in this directory>\n"
            "# <source> <version> not-served <where Debian publishes it>\n"
            "#   (the archive no longer serves it; the notices' written\n"
            "#   offer stands)\n"
            "# <source> <version> not-asked <where Debian publishes it>\n"
            "#   (its licence asks for no source to be offered)\n")
        f.write("\n".join(lines) + "\n")


def fetch(apt, source, version, out):
    """The files of source=version, fetched into out, or [] (nothing is
    left behind of a fetch that did not complete)."""
    with tempfile.TemporaryDirectory(dir=out) as work:
        ok, message = apt.run("source", "--download-only", "--only-source",
                              f"{source}={version}", cwd=work)
        if not ok:
            print(f"sbom sources: {source} {version}: "
                  f"{message.strip().splitlines()[-1] if message else ''}",
                  file=sys.stderr)
            return []
        names = sorted(os.listdir(work))
        for name in names:
            os.replace(os.path.join(work, name), os.path.join(out, name))
        return names
