# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
"""Writes the CycloneDX 1.5 bill of materials of the static program from
what its link actually put in (linkmap.py): every archive that gave a member
and every start file is either the project's own, the project-built libcurl
or a file of an installed Debian package (dpkg -S); anything else is an
error, so the bill cannot miss a component. Header-only code compiled into
the project's own objects (--compiled-in, a file of its Debian package) is
a component too. Licences are SPDX, from the checked-in table (licenses.py).
The Debian the build runs in is the operating-system component, and the
dependencies scanners follow are named. Its timestamp and serial number
derive from the commit, so the same commit gives the same bytes.

  sbom.py bill --map MAP --executable FILE --arch ARCH --version VERSION
               --curl-prefix DIR --build-dir DIR --source-dir DIR
               [--compiled-in FILE]... [--offline] --output OUT

--offline: the release was built from the build root's and curl's cached
Debian indexes, without fetching them; the bill says so.
"""
import datetime
import hashlib
import json
import os
import subprocess
import sys
import uuid
from urllib.parse import parse_qs, quote, urlsplit

import debian
import licenses
from linkmap import all_owned

# Which embedded source package calls which, by Debian source name.
USES = {
    "curl": ("openssl", "nghttp2", "c-ares", "zlib"),
    "libidn2": ("libunistring",),
}


def fail(message):
    sys.exit(f"sbom bill: {message}")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True,
                          text=True).stdout


def license_entry(expression):
    if any(c in expression for c in " ()"):
        return [{"expression": expression}]
    return [{"license": {"id": expression}}]


def purl(name, version, arch, source, source_version, release):
    # The source's version only where it differs, as for a binNMU.
    upstream = source if source_version == version else \
        f"{source}@{source_version}"
    return (f"pkg:deb/debian/{name}@{quote(version, safe='')}"
            f"?arch={arch}&distro=debian-{release}"
            f"&upstream={quote(upstream, safe='')}")


def package_component(name, arch, rows, release):
    package = debian.Package(name, arch)
    license = licenses.checked_license(rows, package.source,
                                       package.copyright_path, release, name)
    component = {
        "type": "library",
        "bom-ref": f"deb:{name}:{package.arch}",
        "supplier": {"name": "Debian"},
        "name": name,
        "version": package.version,
        "licenses": license_entry(license),
        "purl": purl(name, package.version, package.arch, package.source,
                     package.source_version, release),
        "properties": [
            {"name": "debian:architecture", "value": package.arch},
            {"name": "debian:source:name", "value": package.source},
            {"name": "debian:source:version", "value": package.source_version},
        ],
    }
    if package.homepage:
        component["externalReferences"] = [
            {"type": "website", "url": package.homepage}]
    return component


def curl_component(prefix, rows, release):
    with open(os.path.join(prefix, "version")) as f:
        version = f.read().strip()
    with open(os.path.join(prefix, "arch")) as f:
        arch = f.read().strip()
    license = licenses.checked_license(
        rows, "curl", os.path.join(prefix, "copyright"), release, "curl")
    component = {
        "type": "library",
        "bom-ref": "curl",
        "name": "curl",
        "version": version,
        "description": "libcurl built by the project from Debian's curl source "
                       "package, statically, for HTTP(S) only",
        "licenses": license_entry(license),
        "purl": f"pkg:deb/debian/curl@{quote(version, safe='')}"
                f"?arch=source&distro=debian-{release}",
        "properties": [
            {"name": "debian:architecture", "value": arch},
            {"name": "debian:source:name", "value": "curl"},
            {"name": "debian:source:version", "value": version},
        ],
    }
    # A newer source that the archive lists but did not serve at build time.
    listed_path = os.path.join(prefix, "newest-listed")
    if os.path.exists(listed_path):
        with open(listed_path) as f:
            listed = f.read().strip()
        if listed and listed != version:
            component["properties"].append(
                {"name": "varnock:curl:newest-listed-not-served",
                 "value": listed})
    patches = []
    patch_dir = os.path.join(prefix, "patches")
    names = sorted(os.listdir(patch_dir)) if os.path.isdir(patch_dir) else []
    for name in names:
        with open(os.path.join(patch_dir, name), "rb") as f:
            content = f.read()
        patches.append({
            "type": "unofficial",
            "diff": {
                "text": {"contentType": "text/x-diff",
                         "content": content.decode("utf-8", "replace")},
                "url": f"scripts/curl-patches/{name}",
            },
        })
    if patches:
        component["pedigree"] = {
            "patches": patches,
            "notes": "The project's own patches, applied in this order on "
                     "top of Debian's source package.",
        }
    return component


def dependencies(program_ref, components):
    by_source = {}
    for c in components:
        source = next(p["value"] for p in c.get("properties", [])
                      if p["name"] == "debian:source:name")
        by_source.setdefault(source, []).append(c["bom-ref"])
    graph = [{"ref": program_ref,
              "dependsOn": [c["bom-ref"] for c in components]}]
    for user, used in USES.items():
        needs = [ref for source in used for ref in by_source.get(source, [])]
        for ref in by_source.get(user, []):
            if needs:
                graph.append({"ref": ref, "dependsOn": needs})
    return graph


def commit_identity(source_dir):
    """(commit, UTC time): VARNOCK_COMMIT and SOURCE_DATE_EPOCH when the
    release passes them (it alone knows whether the tree was modified),
    else the checkout's."""
    commit = os.environ.get("VARNOCK_COMMIT")
    seconds = os.environ.get("SOURCE_DATE_EPOCH")
    if not (commit and seconds):
        try:
            commit, seconds = run("git", "-C", source_dir, "log", "-1",
                                  "--format=%H %ct").split()
        except (OSError, subprocess.CalledProcessError, ValueError):
            if seconds is None:
                fail("neither a git checkout nor SOURCE_DATE_EPOCH")
            commit = commit or f"epoch-{seconds}"
    when = datetime.datetime.fromtimestamp(int(seconds), datetime.timezone.utc)
    return commit, when.strftime("%Y-%m-%dT%H:%M:%SZ")


def add_command(commands):
    parser = commands.add_parser("bill", help="write the bill of materials")
    for option in ("map", "executable", "arch", "version", "curl-prefix",
                   "build-dir", "source-dir", "output"):
        parser.add_argument(f"--{option}", required=True)
    parser.add_argument("--compiled-in", action="append", default=[])
    parser.add_argument("--offline", action="store_true")
    parser.set_defaults(run=write)


def write(args):
    release, codename = debian.release()
    linked = all_owned(args, "sbom bill")
    try:
        rows = licenses.load()
        components = [package_component(name, arch, rows, release)
                      for name, arch in sorted(linked.packages)]
        if linked.curl:
            components.insert(0, curl_component(
                os.path.realpath(args.curl_prefix), rows, release))
    except licenses.TableError as e:
        fail(str(e))
    # Scanners attach a distribution's security data to the packages the
    # operating system component depends on.
    system = {
        "type": "operating-system",
        "bom-ref": f"os:debian-{release}",
        "supplier": {"name": "Debian"},
        "name": "debian",
        "version": release,
        "description": f"Debian {release} ({codename}), whose packages the "
                       "program is built from and embeds",
        "properties": [{"name": "debian:codename", "value": codename}],
    }
    graph = dependencies("varnock-client", components)
    graph.append({"ref": system["bom-ref"],
                  "dependsOn": [c["bom-ref"] for c in components
                                if c["bom-ref"].startswith("deb:")]})

    with open(args.executable, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    commit, timestamp = commit_identity(args.source_dir)
    serial = uuid.uuid5(uuid.NAMESPACE_URL,
                        f"varnock-client:{args.version}:{args.arch}:{commit}")
    program = {
        "type": "application",
        "bom-ref": "varnock-client",
        "name": "varnock-client",
        "version": args.version,
        "description": "one-shot health and domain checks of the Varnock "
                       "control service, one static executable",
        "hashes": [{"alg": "SHA-256", "content": digest}],
        "licenses": [{"license": {"id": "Apache-2.0"}}],
        "purl": f"pkg:generic/varnock-client@{quote(args.version, safe='')}"
                f"?arch={args.arch}",
        "properties": [
            {"name": "varnock:commit", "value": commit},
            {"name": "varnock:linux-arch", "value": args.arch},
        ],
    }
    # Its components may be older than the archive offered that day.
    if args.offline:
        program["properties"].append(
            {"name": "varnock:offline", "value": "true"})
    bom = {
        "$schema": "http://cyclonedx.org/schema/bom-1.5.schema.json",
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        "serialNumber": f"urn:uuid:{serial}",
        "version": 1,
        "metadata": {"timestamp": timestamp, "component": program},
        "components": [system] + components,
        "dependencies": graph,
    }
    with open(args.output, "w", encoding="utf-8") as f:
        json.dump(bom, f, indent=2, ensure_ascii=False)
        f.write("\n")


def built_using(bom):
    """The .deb's Built-Using (Debian policy 7.8): the exact sources of
    the LGPL code the bill names."""
    used = set()
    for c in bom["components"]:
        names = [e.get("expression") or e.get("license", {}).get("id", "")
                 for e in c.get("licenses", [])]
        if not any("LGPL" in n for n in names) or not c.get("purl"):
            continue
        query = parse_qs(urlsplit(c["purl"]).query)
        upstream = query.get("upstream", [c["name"]])[0]
        source, _, version = upstream.partition("@")
        used.add(f"{source} (= {version or c['version']})")
    return ", ".join(sorted(used))


def add_built_using_command(commands):
    parser = commands.add_parser(
        "built-using", help="the .deb's Built-Using, from its bill")
    parser.add_argument("bom")
    parser.set_defaults(run=run_built_using)


def run_built_using(args):
    with open(args.bom, encoding="utf-8") as f:
        used = built_using(json.load(f))
    if not used:
        fail(f"{args.bom} names no LGPL component for Built-Using")
    print(used)
