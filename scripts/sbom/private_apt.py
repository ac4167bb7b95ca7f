# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors
"""apt-get with a source list and index of its own, for Debian's source
packages (curl's, built by scripts/build-curl.sh; those the release offers,
sources.py): the system's apt configuration is never touched, and apt
checks what it fetches against the archive's signed index. And the one
line that says which of apt's fetches failed.

  sbom.py apt-options DIR CODENAME [--extra LINE]
      writes DIR/sources.list, prints apt-get's options, one a line
  sbom.py apt-mirrors
      the archive and the security archive, one a line (scripts/build-root.sh)
  sbom.py apt-failures <LOG
      prints "<url> (<reason>)" of each fetch that failed, joined by ";"
"""
import os
import re
import sys

KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"


def mirrors(environ=os.environ):
    """The archive and the security archive, for the root
    (scripts/build-root.sh) and the sources alike: both must come from the
    same place."""
    return (environ.get("VARNOCK_DEBIAN_MIRROR")
            or "http://deb.debian.org/debian",
            environ.get("VARNOCK_DEBIAN_SECURITY")
            or "http://deb.debian.org/debian-security")
_FAILED = re.compile(r"^[EW]: Failed to fetch ([^ ]*) +(.*[^:]):*$", re.M)


def options(directory, codename, extra="", retries=0, timeout=15,
            environ=os.environ):
    """apt-get's options for the source packages of codename, its updates
    and its security updates, and of extra (one more source line)."""
    archive, security = mirrors(environ)
    os.makedirs(os.path.join(directory, "lists", "partial"), exist_ok=True)
    os.makedirs(os.path.join(directory, "cache", "archives", "partial"),
                exist_ok=True)
    sources = os.path.join(directory, "sources.list")
    with open(sources, "w", encoding="utf-8") as f:
        for base, suite in ((archive, codename),
                            (archive, f"{codename}-updates"),
                            (security, f"{codename}-security")):
            f.write(f"deb-src [signed-by={KEYRING}] {base} {suite} main\n")
        if extra:
            f.write(f"{extra}\n")
    found = [
        "-o", f"Dir::Etc::sourcelist={sources}",
        "-o", "Dir::Etc::sourceparts=-",
        "-o", f"Dir::State::Lists={directory}/lists",
        "-o", f"Dir::Cache={directory}/cache",
        "-o", f"Acquire::Retries={retries}",
        "-o", f"Acquire::http::Timeout={timeout}",
    ]
    # apt drops to its own user for downloads, which cannot write here.
    if os.geteuid() == 0:
        found += ["-o", "APT::Sandbox::User=root"]
    return found


def failures(log):
    return ";".join(f"{url} ({reason})" for url, reason in
                    _FAILED.findall(log))


def add_command(commands):
    parser = commands.add_parser(
        "apt-options", help="a private apt source list, and its options")
    parser.add_argument("directory")
    parser.add_argument("codename")
    parser.add_argument("--extra", default="")
    parser.set_defaults(run=lambda args: print("\n".join(options(
        os.path.abspath(args.directory), args.codename, args.extra))))
    parser = commands.add_parser(
        "apt-mirrors", help="the archive and the security archive")
    parser.set_defaults(run=lambda args: print("\n".join(mirrors())))
    parser = commands.add_parser(
        "apt-failures", help="the fetches an apt log says failed")
    parser.set_defaults(run=lambda args: print(failures(sys.stdin.read())))
