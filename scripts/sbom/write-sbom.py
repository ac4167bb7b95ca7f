#!/usr/bin/python3
"""Writes the CycloneDX 1.5 bill of materials of the static program from
what its link actually loaded: every archive and object named in the
linker's map is either the project's own (under the build directory), the
project-built libcurl (under its install directory) or a file of an installed
Debian package (dpkg -S); anything else is an error, so the bill cannot miss
a component. Its timestamp and serial number derive from the commit, so the
same commit gives the same bytes.

  write-sbom.py --map MAP --executable FILE --arch ARCH --version VERSION
                --curl-prefix DIR --build-dir DIR --source-dir DIR --output OUT
"""
import argparse
import datetime
import hashlib
import json
import os
import subprocess
import sys
import uuid
from urllib.parse import quote

# Sources whose copyright file is not machine-readable: their licences as the
# file states them in prose.
PROSE_LICENSES = {
    "glibc": "LGPL-2.1-or-later",
    "c-ares": "MIT",
    "gcc-12": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "gcc-14": "GPL-3.0-or-later WITH GCC-exception-3.1",
}
SCHEMA_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "schema")


def distro():
    """debian-<release> of the root the program is built in."""
    with open("/etc/os-release", encoding="utf-8") as f:
        fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    return f"{fields['ID']}-{fields['VERSION_ID'].strip(chr(34))}"


def fail(message):
    sys.exit(f"write-sbom: {message}")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True,
                          text=True).stdout


def linked_inputs(map_path, build_dir):
    """The archives and objects the linker loaded, as absolute paths."""
    inputs = []
    with open(map_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if not line.startswith("LOAD "):
                continue
            path = line[5:].strip()
            if not path.endswith((".a", ".o")):
                continue
            inputs.append(os.path.normpath(os.path.join(build_dir, path)))
    if not inputs:
        fail(f"no archive or object in {map_path}")
    return inputs


def owning_package(path):
    """(package, arch) of the installed Debian package holding path."""
    for candidate in dict.fromkeys([path, os.path.realpath(path)]):
        result = subprocess.run(["dpkg", "-S", candidate], capture_output=True,
                                text=True)
        if result.returncode == 0:
            owner = result.stdout.splitlines()[0].rsplit(": ", 1)[0]
            owner = owner.split(",")[0].strip()
            name, _, arch = owner.partition(":")
            return name, arch
    return None


def spdx_ids():
    with open(os.path.join(SCHEMA_DIR, "spdx.SNAPSHOT.schema.json")) as f:
        return set(json.load(f)["enum"])


def copyright_license(path):
    """The licence of the "Files: *" paragraph of a machine-readable Debian
    copyright file, or None."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return None
    if not text.startswith("Format:"):
        return None
    for paragraph in text.split("\n\n"):
        fields = {}
        for line in paragraph.splitlines():
            if line and not line[0].isspace() and ":" in line:
                key, _, value = line.partition(":")
                fields[key.strip().lower()] = value.strip()
        if fields.get("files", "").split() == ["*"] and fields.get("license"):
            return fields["license"]
    return None


def license_entry(name, spdx):
    if name is None:
        return []
    if name in spdx:
        return [{"license": {"id": name}}]
    if " WITH " in name:
        return [{"expression": name}]
    return [{"license": {"name": name}}]


def purl(name, version, arch, source):
    return (f"pkg:deb/debian/{name}@{quote(version, safe='')}"
            f"?arch={arch}&distro={distro()}&upstream={quote(source, safe='')}")


def package_component(name, arch, spdx):
    fields = run("dpkg-query", "-W", "-f",
                 "${Version}\t${Architecture}\t${source:Package}\t"
                 "${source:Version}\t${Homepage}", f"{name}:{arch}")
    version, arch, source, source_version, homepage = fields.split("\t")
    license = copyright_license(f"/usr/share/doc/{name}/copyright")
    component = {
        "type": "library",
        "bom-ref": f"deb:{name}:{arch}",
        "supplier": {"name": "Debian"},
        "name": name,
        "version": version,
        "licenses": license_entry(license or PROSE_LICENSES.get(source), spdx),
        "purl": purl(name, version, arch, source),
        "properties": [
            {"name": "debian:architecture", "value": arch},
            {"name": "debian:source:name", "value": source},
            {"name": "debian:source:version", "value": source_version},
        ],
    }
    if homepage:
        component["externalReferences"] = [{"type": "website", "url": homepage}]
    if not component["licenses"]:
        del component["licenses"]
    return component


def curl_component(prefix, spdx):
    with open(os.path.join(prefix, "version")) as f:
        version = f.read().strip()
    with open(os.path.join(prefix, "arch")) as f:
        arch = f.read().strip()
    component = {
        "type": "library",
        "bom-ref": "curl",
        "name": "curl",
        "version": version,
        "description": "libcurl built by the project from Debian's curl source "
                       "package, statically, for HTTP(S) only",
        "licenses": license_entry(
            copyright_license(os.path.join(prefix, "copyright")) or "curl",
            spdx),
        "purl": f"pkg:deb/debian/curl@{quote(version, safe='')}"
                f"?arch=source&distro={distro()}",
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


def commit_identity(source_dir):
    """(commit, UTC time) of the checkout, or of VARNOCK_COMMIT and
    SOURCE_DATE_EPOCH."""
    try:
        commit, seconds = run("git", "-C", source_dir, "log", "-1",
                              "--format=%H %ct").split()
    except (OSError, subprocess.CalledProcessError, ValueError):
        seconds = os.environ.get("SOURCE_DATE_EPOCH")
        if seconds is None:
            fail("neither a git checkout nor SOURCE_DATE_EPOCH")
        # The build root has no git: release.sh passes the commit in.
        commit = os.environ.get("VARNOCK_COMMIT") or f"epoch-{seconds}"
    when = datetime.datetime.fromtimestamp(int(seconds), datetime.timezone.utc)
    return commit, when.strftime("%Y-%m-%dT%H:%M:%SZ")


def main():
    parser = argparse.ArgumentParser()
    for option in ("map", "executable", "arch", "version", "curl-prefix",
                   "build-dir", "source-dir", "output"):
        parser.add_argument(f"--{option}", required=True)
    args = parser.parse_args()

    build_dir = os.path.realpath(args.build_dir)
    curl_prefix = os.path.realpath(args.curl_prefix)
    spdx = spdx_ids()

    packages = {}
    curl = None
    for path in linked_inputs(args.map, build_dir):
        real = os.path.realpath(path)
        if real.startswith(build_dir + os.sep):
            continue  # the project's own code
        if real.startswith(curl_prefix + os.sep):
            curl = curl_component(curl_prefix, spdx)
            continue
        owner = owning_package(path)
        if owner is None:
            fail(f"{path} is linked in, but no installed Debian package "
                 "holds it")
        packages.setdefault(owner, []).append(path)

    components = [package_component(name, arch, spdx)
                  for name, arch in sorted(packages)]
    if curl:
        components.insert(0, curl)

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
        "purl": f"pkg:generic/varnock-client@{quote(args.version, safe='')}"
                f"?arch={args.arch}",
        "properties": [
            {"name": "varnock:commit", "value": commit},
            {"name": "varnock:linux-arch", "value": args.arch},
        ],
    }
    bom = {
        "$schema": "http://cyclonedx.org/schema/bom-1.5.schema.json",
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        "serialNumber": f"urn:uuid:{serial}",
        "version": 1,
        "metadata": {"timestamp": timestamp, "component": program},
        "components": components,
        "dependencies": [{
            "ref": "varnock-client",
            "dependsOn": [c["bom-ref"] for c in components],
        }],
    }
    with open(args.output, "w", encoding="utf-8") as f:
        json.dump(bom, f, indent=2, ensure_ascii=False)
        f.write("\n")


if __name__ == "__main__":
    main()
