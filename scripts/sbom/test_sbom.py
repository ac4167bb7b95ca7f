# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
"""Tests of the pieces the bill of materials and the notices are built
from: the link map reader, the licence table and its checks, the purl of a
binNMU, the notices' offer of sources. Run by ctest (tests/CMakeLists.txt)."""
import hashlib
import importlib.util
import os
import re
import subprocess
import sys
import tempfile
import unittest

import debian
import licenses
from linked import linked_files

HERE = os.path.dirname(os.path.abspath(__file__))


def load_script(name):
    spec = importlib.util.spec_from_file_location(
        name.replace("-", "_"), os.path.join(HERE, f"{name}.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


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
            [sys.executable, "-B", os.path.join(HERE, "link-inputs.py"),
             "--map", self.map, "--build-dir", self.build,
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
        notices = load_script("write-notices")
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
        purl = load_script("write-sbom").purl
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


if __name__ == "__main__":
    unittest.main()
