# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
"""What dpkg knows of the Debian packages the static program is built from:
which installed package holds a file, that package's versions and source,
and the Debian release of the root the build runs in. The one reader of
dpkg's answers for the bill of materials, its check and the notices."""
import os
import subprocess


def owning_package(path, arch=None):
    """(package, arch) of the installed package holding path, or None; of
    arch's package where several architectures' copies of a Multi-Arch:
    same package hold it (the headers of a cross build). The path as the
    linker names it may pass through a symbolic link (merged /usr), so its
    resolved form is asked too. arch is empty for an Architecture: all
    package."""
    for candidate in dict.fromkeys([os.path.normpath(path),
                                    os.path.realpath(path)]):
        result = subprocess.run(["dpkg", "-S", candidate],
                                capture_output=True, text=True)
        if result.returncode != 0:
            continue
        owner = parse_owner(result.stdout, arch)
        if owner:
            return owner
    return None


def parse_owner(output, arch=None):
    """(package, arch) from dpkg -S's answer for one path: lines
    "pkg:arch[, pkg:arch2]: path", diversions named on lines of their own."""
    for line in output.splitlines():
        if line.startswith("diversion "):
            continue
        owners, _, _ = line.rpartition(": ")
        found = [tuple(o.strip().partition(":")[::2])
                 for o in owners.split(",")]
        return next((o for o in found if o[1] == arch), found[0])
    return None


class Package:
    """One installed binary package: its version, and the source package
    and source version it was built from (they differ for a binNMU, such
    as libidn2-dev 2.3.3-1+b1 built from libidn2 2.3.3-1)."""

    def __init__(self, name, arch):
        fields = subprocess.run(
            ["dpkg-query", "-W", "-f",
             "${Version}\t${Architecture}\t${source:Package}\t"
             "${source:Version}\t${Homepage}", f"{name}:{arch}" if arch
             else name],
            check=True, capture_output=True, text=True).stdout
        (self.version, self.arch, self.source, self.source_version,
         self.homepage) = fields.split("\t")
        self.name = name

    @property
    def copyright_path(self):
        return f"/usr/share/doc/{self.name}/copyright"


def release():
    """(version, codename) of the Debian the build runs in, such as
    ("12", "bookworm"), from /etc/os-release."""
    fields = {}
    with open("/etc/os-release", encoding="utf-8") as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            fields[key] = value.strip('"')
    if fields.get("ID") != "debian" or not fields.get("VERSION_ID"):
        raise SystemExit("the build runs on Debian; /etc/os-release names "
                         f"{fields.get('PRETTY_NAME', 'something else')}")
    return fields["VERSION_ID"], fields.get("VERSION_CODENAME", "")
