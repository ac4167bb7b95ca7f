# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
"""Tests of sbom.py and the pieces the bill of materials and the notices
are built from: the link map reader, the licence table and its checks, the
purl of a binNMU, the notices' offer of sources, the bill's check, the
.deb's Built-Using, the code layout's reading of the map, apt's failures.
Run by ctest (tests/CMakeLists.txt)."""
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

import private_apt
import bill
import check
import debian
import layout
import licenses
import notices
from linkmap import linked_files

HERE = os.path.dirname(os.path.abspath(__file__))


# The shape of GNU ld's map: included members (a long name pushes the
# referencing file to the next line), then other sections; every archive
# on the command line is LOADed, whether it gave a member or not.
MAP = """\
Archive member included to satisfy reference by file (symbol)

/usr/lib/x86_64-linux-gnu/libc.a(libc-start.o)
                              /usr/lib/x86_64-linux-gnu/crt1.o (__libc_start_main)
/usr/lib/x86_64-linux-gnu/libidn2.a(lookup.o)
                              client/libvarnock_client.a(idna.cpp.o) (idn2_lookup_u8)
client/libvarnock_client.a(idna.cpp.o)
                              main.cpp.o (varnock::Idna)
Allocating common symbols
Common symbol       size              file

Discarded input sections

Linker script and memory map

LOAD main.cpp.o
LOAD client/libvarnock_client.a
LOAD /usr/lib/x86_64-linux-gnu/libidn2.a
LOAD /usr/lib/x86_64-linux-gnu/libboost_json.a
LOAD /usr/lib/x86_64-linux-gnu/libc.a
LOAD /usr/lib/x86_64-linux-gnu/crt1.o
LOAD /usr/lib/gcc/x86_64-linux-gnu/12/crtbeginT.o
"""


class LinkedFilesTest(unittest.TestCase):
    def test_members_and_start_files_but_not_unused_archives(self):
        with tempfile.TemporaryDirectory() as build:
            path = os.path.join(build, "program.map")
            with open(path, "w") as f:
                f.write(MAP)
            files = linked_files(path, build)
        self.assertEqual(files, {
            "/usr/lib/x86_64-linux-gnu/libc.a": ["libc-start.o"],
            "/usr/lib/x86_64-linux-gnu/libidn2.a": ["lookup.o"],
            os.path.join(build, "client/libvarnock_client.a"): ["idna.cpp.o"],
            os.path.join(build, "main.cpp.o"): [],
            "/usr/lib/x86_64-linux-gnu/crt1.o": [],
            "/usr/lib/gcc/x86_64-linux-gnu/12/crtbeginT.o": [],
        })

    def test_a_map_without_inputs_is_refused(self):
        with tempfile.NamedTemporaryFile("w", suffix=".map") as f:
            f.write("Memory Configuration\n")
            f.flush()
            with self.assertRaises(SystemExit):
                linked_files(f.name, "/nonexistent")


class LinkInputsTest(unittest.TestCase):
    """The stamp the link depends on changes with the content of what the
    link read from outside the build, whatever the files' dates."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        top = self.dir.name
        self.build = os.path.join(top, "build")
        os.makedirs(os.path.join(self.build, "start-files"))
        self.zlib = os.path.join(top, "libz.a")
        self.crtbegin = os.path.join(top, "crtbegin.o")
        self.main = os.path.join(self.build, "main.o")
        for path in self.zlib, self.crtbegin, self.main:
            self.write(path, "old")
        os.symlink(self.crtbegin,
                   os.path.join(self.build, "start-files", "crtbeginT.o"))
        self.map = os.path.join(self.build, "program.map")
        self.write(self.map, f"LOAD main.o\nLOAD {self.zlib}\n"
                   f"LOAD {self.build}/start-files/crtbeginT.o\n")
        self.stamp = os.path.join(self.build, "link-inputs.sha256")

    def tearDown(self):
        self.dir.cleanup()

    @staticmethod
    def write(path, text, mtime=None):
        with open(path, "w") as f:
            f.write(text)
        if mtime is not None:
            os.utime(path, (mtime, mtime))

    def run_stamp(self):
        subprocess.run(
            [sys.executable, "-B", os.path.join(HERE, "sbom.py"),
             "link-inputs", "--map", self.map, "--build-dir", self.build,
             "--output", self.stamp], check=True)
        with open(self.stamp) as f:
            return f.read(), os.stat(self.stamp).st_mtime_ns

    def test_changes_with_what_the_link_read(self):
        first, _ = self.run_stamp()
        self.assertIn(self.zlib, first)
        self.assertIn("start-files/crtbeginT.o", first)
        self.assertNotIn("main.o", first)
        # Rewritten only on a change: otherwise every build would relink.
        os.utime(self.stamp, (1, 1))
        self.assertEqual(self.run_stamp(), (first, 1_000_000_000))
        self.write(self.main, "new")  # the build's own: ninja sees it
        self.assertEqual(self.run_stamp()[0], first)
        cases = [
            # dpkg dates an updated archive when its package was built.
            ("an archive updated with an older date",
             lambda: self.write(self.zlib, "new", mtime=1_000_000_000)),
            ("the start file behind the build's link",
             lambda: self.write(self.crtbegin, "new")),
            ("an archive gone", lambda: os.remove(self.zlib)),
        ]
        before = first
        for name, change in cases:
            with self.subTest(name):
                change()
                after, _ = self.run_stamp()
                self.assertNotEqual(after, before)
                before = after

    def test_empty_before_the_first_link(self):
        os.remove(self.map)
        self.assertEqual(self.run_stamp()[0], "")


class ExpressionTest(unittest.TestCase):
    def test_expressions(self):
        ids = licenses.spdx_ids()
        cases = [
            ("LGPL-3.0-or-later OR GPL-2.0-or-later", None),
            ("GPL-3.0-or-later WITH GCC-exception-3.1", None),
            ("(MIT OR Zlib) AND curl", None),
            ("LicenseRef-Varnock-Test", None),
            ("GPL-3+", "not an SPDX identifier"),  # Debian's short names
            ("LGPL-3+ or GPL-2+", "not an SPDX identifier"),
            ("Expat", "not an SPDX identifier"),
            ("MIT AND", "incomplete"),
            ("(MIT OR Zlib", "incomplete"),
            ("MIT Zlib", "unexpected"),
            ("", "incomplete"),
        ]
        for expression, problem in cases:
            with self.subTest(expression=expression):
                got = licenses.expression_problem(expression, ids)
                if problem is None:
                    self.assertIsNone(got)
                else:
                    self.assertIn(problem, got or "")


class TableTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.copyright = os.path.join(self.dir.name, "copyright")
        with open(self.copyright, "w") as f:
            f.write("Files: *\nLicense: LGPL-3+ or GPL-2+\n")
        with open(self.copyright, "rb") as f:
            self.digest = hashlib.sha256(f.read()).hexdigest()
        self.table = os.path.join(self.dir.name, "licenses")

    def tearDown(self):
        self.dir.cleanup()

    def rows(self, text):
        with open(self.table, "w") as f:
            f.write(text)
        return licenses.load(self.table)

    def test_a_listed_copyright_file_gives_the_tables_licence(self):
        rows = self.rows(
            "# comment\n\nSource: libidn2\n"
            "License: LGPL-3.0-or-later OR GPL-2.0-or-later\n"
            f"Copyright-SHA256:\n 12 {'0' * 64}\n 13 {self.digest}\n")
        self.assertEqual(
            licenses.checked_license(rows, "libidn2", self.copyright, "13",
                                     "libidn2-dev"),
            "LGPL-3.0-or-later OR GPL-2.0-or-later")

    def test_a_changed_or_unlisted_copyright_file_stops(self):
        cases = [
            # The file changed since the row was read.
            (f"Source: libidn2\nLicense: MIT\nCopyright-SHA256:\n 12 {'0' * 64}\n",
             "12", [f"12 {self.digest}", "Copyright-SHA256", "libidn2"]),
            # Read for Debian 13 only: a Debian 12 build must be read too.
            (f"Source: libidn2\nLicense: MIT\nCopyright-SHA256:\n 13 {self.digest}\n",
             "12", [f"12 {self.digest}"]),
            # A source the table lacks.
            (f"Source: zlib\nLicense: Zlib\nCopyright-SHA256:\n 12 {self.digest}\n",
             "12", ["has no row for libidn2", "Source: libidn2",
                    f"12 {self.digest}"]),
        ]
        for text, release, needles in cases:
            with self.subTest(text=text, release=release):
                rows = self.rows(text)
                with self.assertRaises(licenses.TableError) as caught:
                    licenses.checked_license(rows, "libidn2", self.copyright,
                                             release, "libidn2-dev")
                for needle in needles:
                    self.assertIn(needle, str(caught.exception))

    def test_a_licence_that_is_not_spdx_is_refused(self):
        with self.assertRaises(licenses.TableError):
            self.rows("Source: libidn2\nLicense: LGPL-3+ or GPL-2+\n")

    def test_the_checked_in_table_reads_and_asks_source_of_the_lgpl(self):
        rows = licenses.load()
        asked = sorted(s for s, row in rows.items()
                       if licenses.asks_for_source(row.license))
        self.assertEqual(asked, ["glibc", "libidn2", "libunistring"])
        self.assertEqual(rows["libidn2"].license,
                         "LGPL-3.0-or-later OR GPL-2.0-or-later")


class OwnerTest(unittest.TestCase):
    def test_dpkg_answers(self):
        header = "/usr/include/boost/json/src.hpp"
        both = (f"libboost1.81-dev:amd64, libboost1.81-dev:arm64: {header}\n")
        cases = [
            (f"libc6-dev:amd64: /usr/lib/x86_64-linux-gnu/libc.a\n", None,
             ("libc6-dev", "amd64")),
            # A cross build's headers: the target's copy of the package.
            (both, "arm64", ("libboost1.81-dev", "arm64")),
            (both, "amd64", ("libboost1.81-dev", "amd64")),
            (both, "i386", ("libboost1.81-dev", "amd64")),
            ("diversion by dash from: /bin/sh\n"
             "diversion by dash to: /bin/sh.distrib\ndash: /bin/sh\n",
             None, ("dash", "")),
            ("", None, None),
        ]
        for output, arch, owner in cases:
            with self.subTest(output=output, arch=arch):
                self.assertEqual(debian.parse_owner(output, arch), owner)


class OfferTest(unittest.TestCase):
    # The notices ship inside the packages and the image, written before
    # any --sources run, so the offer may promise no file of the release.
    def test_the_offer_names_the_contact_and_where_debian_publishes(self):
        glibc = notices.Source("glibc", "2.41-12+deb13u1", "LGPL-2.1-or-later",
                               "/nonexistent")
        idn = notices.Source("libidn2", "2.3.8-2",
                             "LGPL-3.0-or-later OR GPL-2.0-or-later",
                             "/nonexistent")
        curl = notices.Source("curl", "8.14.1-2", "curl", "/nonexistent")
        cases = [
            ([curl, glibc, idn], "releases@varnock.test",
             ["https://snapshot.debian.org/package/glibc/2.41-12%2Bdeb13u1/",
              "https://snapshot.debian.org/package/libidn2/2.3.8-2/"]),
            ([glibc], "other@varnock.test",
             ["https://snapshot.debian.org/package/glibc/2.41-12%2Bdeb13u1/"]),
        ]
        for sources, contact, urls in cases:
            with self.subTest(sources=[s.name for s in sources]):
                text = "\n".join(notices.offer(sources, contact))
                self.assertIn(f"write to {contact}.", text)
                listed = re.findall(r"^  (https://\S+)$", text, re.M)
                self.assertEqual(listed, urls)
                for promise in ("sources/", "SOURCES", "dist/"):
                    self.assertNotIn(promise, text)
        self.assertEqual(notices.offer([curl], "releases@varnock.test"), [])


class PurlTest(unittest.TestCase):
    def test_the_source_version_is_named_only_for_a_binnmu(self):
        purl = bill.purl
        self.assertEqual(
            purl("libidn2-dev", "2.3.3-1+b1", "amd64", "libidn2", "2.3.3-1",
                 "12"),
            "pkg:deb/debian/libidn2-dev@2.3.3-1%2Bb1?arch=amd64"
            "&distro=debian-12&upstream=libidn2%402.3.3-1")
        self.assertEqual(
            purl("libssl-dev", "3.0.17-1~deb12u2", "arm64", "openssl",
                 "3.0.17-1~deb12u2", "12"),
            "pkg:deb/debian/libssl-dev@3.0.17-1~deb12u2?arch=arm64"
            "&distro=debian-12&upstream=openssl")


def deb_component(name, version, source, license, purl=None):
    component = {
        "type": "library", "bom-ref": f"deb:{name}:amd64", "name": name,
        "version": version, "licenses": bill.license_entry(license),
        "properties": [
            {"name": "debian:architecture", "value": "amd64"},
            {"name": "debian:source:name", "value": source},
            {"name": "debian:source:version", "value": version}],
    }
    if purl:
        component["purl"] = purl
    return component


class Linked:
    """What linkmap.Linked finds, without dpkg."""

    def __init__(self, packages, curl=(), unowned=()):
        self.packages = packages
        self.curl = list(curl)
        self.unowned = list(unowned)


class CheckTest(unittest.TestCase):
    """The bill's check must notice a bill that leaves out or misnames what
    the link put in."""
    SSL = "/usr/lib/x86_64-linux-gnu/libssl.a"
    IDN = "/usr/lib/x86_64-linux-gnu/libidn2.a"
    EXECUTABLE = b"\x7fELF...OpenSSL 3.5.4 30 Sep 2025..."

    def setUp(self):
        self.rows = licenses.load()
        self.linked = Linked({("libssl-dev", "amd64"): [self.SSL],
                              ("libidn2-dev", "amd64"): [self.IDN]})
        digest = hashlib.sha256(self.EXECUTABLE).hexdigest()
        self.bom = {
            "$schema": "http://cyclonedx.org/schema/bom-1.5.schema.json",
            "bomFormat": "CycloneDX", "specVersion": "1.5", "version": 1,
            "serialNumber": "urn:uuid:3e671687-395b-41f5-a30f-a58921a69b79",
            "metadata": {"component": {
                "type": "application", "bom-ref": "varnock-client",
                "name": "varnock-client", "version": "0.1.0",
                "hashes": [{"alg": "SHA-256", "content": digest}],
                "licenses": [{"license": {"id": "Apache-2.0"}}],
                "properties": [{"name": "varnock:linux-arch",
                                "value": "amd64"}]}},
            "components": [
                deb_component("libssl-dev", "3.5.4-1~deb13u1", "openssl",
                              self.rows["openssl"].license),
                deb_component("libidn2-dev", "2.3.8-2", "libidn2",
                              self.rows["libidn2"].license)],
        }

    def problems(self, change=None, executable=EXECUTABLE):
        bom = json.loads(json.dumps(self.bom))
        if change:
            change(bom)
        return check.problems_of(bom, self.linked, executable, self.rows)

    def component(self, bom, name):
        return next(c for c in bom["components"] if c["name"] == name)

    def test_a_bill_of_the_link_passes(self):
        self.assertEqual(self.problems(), [])

    def test_a_bill_that_differs_from_the_link_is_refused(self):
        def without_ssl(bom):
            bom["components"].remove(self.component(bom, "libssl-dev"))

        def debian_names(bom):
            self.component(bom, "libidn2-dev")["licenses"] = [
                {"license": {"name": "LGPL-3+ or GPL-2+"}}]

        def other_licence(bom):
            self.component(bom, "libidn2-dev")["licenses"] = [
                {"license": {"id": "MIT"}}]

        def older_ssl(bom):
            self.component(bom, "libssl-dev")["version"] = "3.5.1-1"

        cases = [
            ("a linked package left out", without_ssl, self.EXECUTABLE,
             f"{self.SSL}: its package libssl-dev is not in the bill"),
            ("a licence that is not SPDX", debian_names, self.EXECUTABLE,
             r"libidn2-dev: licence .* is not SPDX"),
            ("a licence the table does not give", other_licence,
             self.EXECUTABLE, "libidn2-dev: licence MIT, the table says"),
            ("another OpenSSL than the executable's", older_ssl,
             self.EXECUTABLE, r"OpenSSL in the executable \[b'3\.5\.4'\]"),
            ("another executable", None, self.EXECUTABLE + b"\0",
             "the executable's SHA-256 .* is not the bill's"),
        ]
        for name, change, executable, problem in cases:
            with self.subTest(name):
                self.assertRegex("\n".join(
                    self.problems(change, executable)), problem)

    def test_what_the_link_has_and_no_package_holds_is_named(self):
        self.linked.unowned = ["/opt/libstray.a"]
        self.linked.curl = ["/deps/curl/lib/libcurl.a"]
        found = "\n".join(self.problems())
        self.assertIn("/opt/libstray.a: no Debian package holds it", found)
        self.assertIn("libcurl.a: curl is not in the bill", found)

    def test_a_bill_off_the_schema_is_refused(self):
        def no_format(bom):
            del bom["bomFormat"]
        self.assertRegex("\n".join(self.problems(no_format)),
                         "schema: .*bomFormat")


class BuiltUsingTest(unittest.TestCase):
    def test_the_lgpl_sources_at_their_source_versions(self):
        glibc = deb_component(
            "libc6-dev", "2.41-12", "glibc", "LGPL-2.1-or-later",
            "pkg:deb/debian/libc6-dev@2.41-12?arch=amd64&upstream=glibc")
        idn = deb_component(
            "libidn2-dev", "2.3.8-2+b1", "libidn2",
            "LGPL-3.0-or-later OR GPL-2.0-or-later",
            "pkg:deb/debian/libidn2-dev@2.3.8-2%2Bb1?arch=amd64"
            "&upstream=libidn2%402.3.8-2")
        ssl = deb_component(
            "libssl-dev", "3.5.4-1", "openssl", "Apache-2.0",
            "pkg:deb/debian/libssl-dev@3.5.4-1?arch=amd64&upstream=openssl")
        self.assertEqual(
            bill.built_using({"components": [ssl, idn, glibc, glibc]}),
            "glibc (= 2.41-12), libidn2 (= 2.3.8-2)")
        self.assertEqual(bill.built_using({"components": [ssl]}), "")

    def test_a_bill_without_lgpl_stops_the_package(self):
        with tempfile.NamedTemporaryFile("w", suffix=".cdx.json") as f:
            json.dump({"components": []}, f)
            f.flush()
            result = subprocess.run(
                [sys.executable, "-B", os.path.join(HERE, "sbom.py"),
                 "built-using", f.name], capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("names no LGPL component", result.stderr)


# Input sections as GNU ld lists them: the discarded ones first, then the
# placed ones; a long name pushes address, size and origin to the next line.
LAYOUT_MAP = """\
Discarded input sections

 .text.unused   0x0000000000000000       0x10 main.o

Linker script and memory map

 .text.ordered  0x0000000000401000      0x20
 .text.main     0x0000000000401000       0x20 main.o
 .text._ZN7varnock6Client5checkEv
                0x0000000000401020       0x40 client/libvarnock_client.a(client.cpp.o)
 .text.empty    0x0000000000401060        0x0 main.o
 .rodata.str    0x0000000000402000        0x8 main.o
"""


class LayoutTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.map = os.path.join(self.dir.name, "program.map")
        with open(self.map, "w") as f:
            f.write(LAYOUT_MAP)
        self.order = os.path.join(self.dir.name, "text-order.ld")

    def tearDown(self):
        self.dir.cleanup()

    def test_the_placed_code_sections_with_their_patterns(self):
        self.assertEqual(layout.text_sections(self.map), [
            "4198400 32 *main.o(.text.main)",
            "4198432 64 *libvarnock_client.a:client.cpp.o"
            "(.text._ZN7varnock6Client5checkEv)",
        ])

    def test_stale_patterns(self):
        with open(self.order, "w") as f:
            f.write("  .text.ordered :\n  {\n"
                    "    *main.o(.text.main)\n"
                    "    *libvarnock_client.a:client.cpp.o"
                    "(.text._ZN7varnock6Client5checkEv)\n"
                    "    *main.o(.text.gone)\n"
                    "    *other.o(.text.main)\n  }\n")
        self.assertEqual(layout.stale_patterns(self.order, self.map),
                         (4, ["*main.o(.text.gone)", "*other.o(.text.main)"]))


class LayoutFloorTest(unittest.TestCase):
    """A renamed section, upstream's or ours, costs layout only: the check
    reports the share still matching and fails below the floor alone."""

    SECTIONS = 20

    def section(self, i, renamed):
        origin = ("client/libvarnock_client.a(client.cpp.o)" if i % 2
                  else "/usr/lib/x86_64-linux-gnu/libssl.a(libssl-lib-ssl_lib.o)")
        name = f".text.f{i}" + ("_renamed" if renamed else "")
        return (f" {name}\n                0x{0x401000 + 16 * i:016x}"
                f"       0x10 {origin}\n")

    def write_map(self, path, renamed):
        with open(path, "w") as f:
            f.write("Linker script and memory map\n\n")
            for i in range(self.SECTIONS):
                f.write(self.section(i, i < renamed))

    def run_check(self, renamed):
        """The order written from the link as it was, checked against the
        link after the first `renamed` sections were renamed."""
        with tempfile.TemporaryDirectory() as d:
            link = os.path.join(d, "program.map")
            self.write_map(link, 0)
            order = os.path.join(d, "text-order.ld")
            with open(order, "w") as f:
                f.write("SECTIONS\n{\n  .text.ordered :\n  {\n")
                for line in layout.text_sections(link):
                    f.write(f"    {line.split()[2]}\n")
                f.write("  }\n}\nINSERT BEFORE .text;\n")
            self.write_map(link, renamed)
            return subprocess.run(
                [sys.executable, "-B", os.path.join(HERE, "sbom.py"),
                 "text-order", "--order", order, link],
                capture_output=True, text=True)

    def test_the_share_against_the_floor(self):
        floor = layout.FLOOR_PERCENT
        at_floor = self.SECTIONS * (100 - floor) // 100
        for renamed, status, text in [
            (0, 0, f"20 of 20 patterns match (100.0%, floor {floor}%)\n"),
            (1, 0, f"19 of 20 patterns match (95.0%, floor {floor}%); "
                   "scripts/text-order.sh regains the rest\n"),
            (at_floor, 0, f"{20 - at_floor} of 20 patterns match"),
            (at_floor + 1, 1, "run scripts/text-order.sh"),
            (20, 1, f"0 of 20 patterns match (0.0%, floor {floor}%)"),
        ]:
            with self.subTest(renamed=renamed):
                result = self.run_check(renamed)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(text, result.stdout + result.stderr)
                # Each stale pattern is named, so the rename can be found.
                self.assertEqual(
                    result.stdout.count("text-order: nothing matches"),
                    renamed)


class AptTest(unittest.TestCase):
    def test_the_fetches_that_failed(self):
        log = ("W: Failed to fetch http://deb.debian.org/debian/dists/trixie/"
               "InRelease  Could not resolve 'deb.debian.org'\n"
               "E: Failed to fetch http://127.0.0.1:9/x/InRelease  "
               "Connection refused:\n"
               "E: Some index files failed to download.\n")
        self.assertEqual(private_apt.failures(log),
                         "http://deb.debian.org/debian/dists/trixie/InRelease"
                         " (Could not resolve 'deb.debian.org');"
                         "http://127.0.0.1:9/x/InRelease (Connection refused)")
        self.assertEqual(private_apt.failures("E: Unable to lock\n"), "")

    def test_the_options_name_a_private_source_list(self):
        with tempfile.TemporaryDirectory() as d:
            options = private_apt.options(d, "trixie",
                                          extra="deb-src http://x y main")
            with open(os.path.join(d, "sources.list")) as f:
                listed = f.read().splitlines()
        self.assertIn(f"Dir::Etc::sourcelist={d}/sources.list", options)
        self.assertIn("Dir::Etc::sourceparts=-", options)
        self.assertEqual(len(listed), 4)
        self.assertIn("debian-security trixie-security main", listed[2])
        self.assertEqual(listed[3], "deb-src http://x y main")

    def test_the_mirrors_are_those_the_build_root_takes(self):
        for environ, archive, security in [
            ({}, "http://deb.debian.org/debian",
             "http://deb.debian.org/debian-security"),
            ({"VARNOCK_DEBIAN_MIRROR": "http://m.test/d",
              "VARNOCK_DEBIAN_SECURITY": "http://s.test/ds"},
             "http://m.test/d", "http://s.test/ds"),
            ({"VARNOCK_DEBIAN_MIRROR": "http://m.test/d"},
             "http://m.test/d", "http://deb.debian.org/debian-security"),
        ]:
            with self.subTest(environ=environ), \
                    tempfile.TemporaryDirectory() as d:
                private_apt.options(d, "trixie", environ=environ)
                with open(os.path.join(d, "sources.list")) as f:
                    listed = [line.split("] ")[1] for line in f.read().splitlines()]
                self.assertEqual(listed, [
                    f"{archive} trixie main",
                    f"{archive} trixie-updates main",
                    f"{security} trixie-security main"])


class ReleaseFilesTest(unittest.TestCase):
    """The checks of the release's notices and of its freshness, which
    scripts/check-release.sh runs, must notice what they look for."""

    def setUp(self):
        self.glibc = notices.Source("glibc", "2.41-12", "LGPL-2.1-or-later",
                                    "/nonexistent")
        self.bom = {"components": [
            {"type": "operating-system", "bom-ref": "os:debian-13",
             "name": "debian", "version": "13", "properties": []},
            deb_component("libc6-dev", "2.41-12", "glibc",
                          "LGPL-2.1-or-later"),
            deb_component("libssl-dev", "3.5.4-1", "openssl", "Apache-2.0"),
        ]}

    def text(self, listed=("glibc", "openssl"), offer=None):
        table = {"glibc": "  glibc    2.41-12   LGPL-2.1-or-later",
                 "openssl": "  openssl  3.5.4-1   Apache-2.0"}
        lines = ["Third-party notices", ""] + [table[s] for s in listed]
        lines += notices.offer([self.glibc], "releases@varnock.test") \
            if offer is None else offer
        lines += ["", notices.RULE, "glibc 2.41-12", notices.RULE, "..."]
        return "\n".join(lines) + "\n"

    def test_notices(self):
        promising = notices.offer([self.glibc], "releases@varnock.test")
        promising[-1] += "\nOr take them from dist/sources/."
        cases = [
            ("complete", self.text(), "releases@varnock.test", []),
            ("a component left out", self.text(listed=["glibc"]),
             "releases@varnock.test",
             ["THIRD-PARTY-NOTICES lacks: openssl (Apache-2.0)"]),
            ("another maintainer", self.text(), "other@varnock.test",
             ["THIRD-PARTY-NOTICES' offer does not give the package's "
              "maintainer, other@varnock.test"]),
            ("no offer", self.text(offer=[]), "releases@varnock.test",
             ["THIRD-PARTY-NOTICES lacks the offer of glibc's source",
              "THIRD-PARTY-NOTICES' offer does not give the package's "
              "maintainer, releases@varnock.test"]),
            ("a promise of the release's files",
             self.text(offer=promising), "releases@varnock.test",
             ["THIRD-PARTY-NOTICES promise what a release may not carry: "
              "Or take them from dist/sources/."]),
        ]
        for name, text, contact, problems in cases:
            with self.subTest(name):
                self.assertEqual(
                    notices.problems_of(text, self.bom, contact), problems)

    def test_older_than_offered(self):
        offered = ["libc6-dev:amd64 2.41-12\n", "libssl-dev:amd64 3.5.4-1\n",
                   "libssl-dev:arm64 99:0\n"]
        self.assertEqual(check.older_than_offered(self.bom, offered), [])
        offered[1] = "libssl-dev:amd64 99:0\n"
        self.assertEqual(check.older_than_offered(self.bom, offered),
                         ["libssl-dev:amd64 3.5.4-1 (offered: 99:0)"])


if __name__ == "__main__":
    unittest.main()
