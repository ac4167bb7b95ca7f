# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
"""The one reader of the linker's map. What the static program is made of:
the archives that gave at least one member (the map's "Archive member included"
section; an archive named on the command line that gave nothing is not in
the program) and the start files (crt1.o, crti.o, ...), which appear only
as LOAD lines. Each is the project's own (under the build directory), the
project-built libcurl (under its install directory) or a file of an
installed Debian package; the bill of materials, its check and the notices
all take their component list from here, so they cannot disagree. And
where each input section went, which the code layout
(scripts/text-order.sh) is written from and checked against."""
import hashlib
import os
import re

import debian

_MEMBER = re.compile(r"^(\S.*?\.a)\((.+?)\)")
# An input section: its name, then (on the same line or the next) address,
# size and the object or archive member it came from.
_SECTION = re.compile(
    r"^ (\.\S+)\s*$|^ (\.\S+)\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S.*)$")
_ORIGIN = re.compile(r"^\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S.*)$")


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


class Section:
    """One input section: in_layout is false for the map's list of
    discarded sections, which precedes the memory map."""

    def __init__(self, name, address, size, origin, in_layout):
        self.name = name
        self.address = int(address, 16)
        self.size = int(size, 16)
        self.origin = origin.strip()
        self.in_layout = in_layout

    @property
    def ld_origin(self):
        """libx.a(member.o) -> libx.a:member.o, as a linker script names
        it."""
        m = re.match(r"^(.*\.a)\((.*)\)$", self.origin)
        return f"{m.group(1)}:{m.group(2)}" if m else self.origin


def input_sections(map_path):
    """Every input section the map lists, in its order."""
    sections = []
    pending = None
    in_layout = False
    with open(map_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("Linker script and memory map"):
                in_layout = True
            m = _SECTION.match(line)
            if m and m.group(1):
                pending = m.group(1)
                continue
            if m and m.group(2):
                sections.append(Section(*m.group(2, 3, 4, 5), in_layout))
                pending = None
                continue
            if pending:
                o = _ORIGIN.match(line)
                if o:
                    sections.append(Section(pending, *o.groups(), in_layout))
                pending = None
    return sections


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


def digest(path):
    try:
        with open(path, "rb") as f:
            return hashlib.file_digest(f, "sha256").hexdigest()
    except FileNotFoundError:
        return "missing"


def write_link_inputs(map_path, build_dir, output):
    """Writes the SHA-256 of every file the program's last link read from
    outside the build directory (libcurl, Debian's archives and start
    files), rewriting output only when one of them changed. The link
    depends on output, so a changed archive relinks, and the bill written
    from the map describes it: the linker's own dependency file cannot be
    trusted with that, as dpkg gives an updated archive the date the
    package was built, which may well be older than the executable. Before
    the first link there is no map, and output is left empty."""
    build_dir = os.path.realpath(build_dir)
    lines = []
    if os.path.exists(map_path):
        for path in loaded_files(map_path):
            path = os.path.join(build_dir, path)
            # The build's own files are the build's to track.
            if not os.path.realpath(path).startswith(build_dir + os.sep):
                lines.append(f"{digest(path)}  {path}\n")
    text = "".join(lines)
    try:
        with open(output, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


def add_command(commands):
    parser = commands.add_parser(
        "link-inputs", help="the stamp of what the last link read")
    for option in ("map", "build-dir", "output"):
        parser.add_argument(f"--{option}", required=True)
    parser.set_defaults(run=lambda args: write_link_inputs(
        args.map, args.build_dir, args.output))
