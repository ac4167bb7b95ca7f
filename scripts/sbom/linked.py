# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
"""What the static program is made of, read from the linker's map: the
archives that gave at least one member (the map's "Archive member included"
section; an archive named on the command line that gave nothing is not in
the program) and the start files (crt1.o, crti.o, ...), which appear only
as LOAD lines. Each is the project's own (under the build directory), the
project-built libcurl (under its install directory) or a file of an
installed Debian package; the bill of materials, its check and the notices
all take their component list from here, so they cannot disagree."""
import os
import re

import debian

_MEMBER = re.compile(r"^(\S.*?\.a)\((.+?)\)")


def linked_files(map_path, build_dir):
    """{absolute path: [archive members]} of every archive that gave a
    member and every object file loaded (with no members)."""
    files = {}
    section = False
    with open(map_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("Archive member included"):
                section = True
                continue
            if line.startswith("LOAD "):
                path = line[5:].strip()
                if path.endswith(".o"):
                    files.setdefault(
                        os.path.normpath(os.path.join(build_dir, path)), [])
                continue
            if not section or not line or line[0].isspace():
                continue
            match = _MEMBER.match(line)
            if match is None:
                section = False  # the next section's heading
                continue
            path = os.path.normpath(os.path.join(build_dir, match[1]))
            files.setdefault(path, []).append(match[2])
    if not files:
        raise SystemExit(f"no archive member or object in {map_path}")
    return files


def loaded_files(map_path):
    """Every file the link read, as its LOAD lines name them (archives that
    gave nothing included), in the map's order."""
    with open(map_path, encoding="utf-8", errors="replace") as f:
        return [line[5:].strip() for line in f if line.startswith("LOAD ")]


class Linked:
    """The link's inputs sorted by where they come from. packages maps
    (package, arch) to the files of it that went in; curl lists the
    project-built libcurl's; unowned lists files nobody holds."""

    def __init__(self, map_path, build_dir, curl_prefix, compiled_in=(),
                 arch=None):
        build_dir = os.path.realpath(build_dir)
        curl_prefix = os.path.realpath(curl_prefix)
        self.packages = {}
        self.curl = []
        self.unowned = []
        files = linked_files(map_path, build_dir)
        # Sources of a package compiled as the project's own object (the
        # header-only Boost.JSON) are in the program as much as an archive.
        files.update({os.path.normpath(p): [] for p in compiled_in})
        for path in sorted(files):
            real = os.path.realpath(path)
            if real.startswith(build_dir + os.sep):
                continue
            if real.startswith(curl_prefix + os.sep):
                self.curl.append(path)
                continue
            owner = debian.owning_package(path, arch)
            if owner is None and real != path:
                # A package's file linked in under another name (a start
                # file the build stands in for another).
                owner = debian.owning_package(real, arch)
                path = real
            if owner is None:
                self.unowned.append(path)
            else:
                self.packages.setdefault(owner, []).append(path)


def all_owned(args, who):
    """The Linked of a writer's --map, --build-dir, --curl-prefix,
    --compiled-in and --arch; ends the writer when a linked file belongs to
    no package, since what it writes would leave that file out."""
    linked = Linked(args.map, args.build_dir, args.curl_prefix,
                    args.compiled_in, args.arch)
    if linked.unowned:
        raise SystemExit(f"{who}: {linked.unowned[0]} is linked in, but no "
                         "installed Debian package holds it")
    return linked
