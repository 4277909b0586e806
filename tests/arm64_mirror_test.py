#!/usr/bin/env python3
"""Which Debian mirror the ARM64 root is made from (cmake/wine-arm64-run.sh):
ZV_ARM64_MIRROR, or else the one the machine's apt uses for Debian, read
from apt's sources as apt reads them. Each case writes a set of sources
files into a folder of its own, points apt at it (APT_CONFIG, whose
Dir::Etc moves sources.list and sources.list.d) and asks the script with
--mirror; the last case has the root made with a stand-in debootstrap
first on the PATH, which records the mirror it is given and fails."""
import argparse
import os
import shutil
import subprocess

from checks import check, finish

DEBIAN_12 = """Types: deb
URIs: http://one.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://one.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
"""

# (what, {file: text}, environment, the mirror and the file it comes from,
# or None when none serves bookworm main). Files below sources.list.d/ are
# named as such; "sources.list" is the main list.
CASES = [
    ("Debian 12's deb822 file", {"sources.list.d/debian.sources": DEBIAN_12}, {},
     ("http://one.example/debian", "sources.list.d/debian.sources")),
    ("the security stanza first, the archive second, without a blank line at the end",
     {"sources.list.d/debian.sources": "Types: deb\nURIs: http://sec.example/debian-security\n"
      "Suites: bookworm-security\nComponents: main\n\nTypes: deb\nURIs: http://two.example/debian\n"
      "Suites: bookworm\nComponents: main contrib"}, {},
     ("http://two.example/debian", "sources.list.d/debian.sources")),
    ("a one-line sources.list", {"sources.list": "deb http://three.example/debian bookworm main contrib\n"}, {},
     ("http://three.example/debian", "sources.list")),
    ("comments, deb-src and options skipped",
     {"sources.list": "# deb http://commented.example/debian bookworm main\n"
      "deb-src http://src.example/debian bookworm main\n"
      "deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] http://four.example/debian bookworm main # the archive\n"},
     {}, ("http://four.example/debian", "sources.list")),
    ("options with spaces in their brackets", {"sources.list": "deb [ arch=amd64 ] https://five.example/debian bookworm main\n"},
     {}, ("https://five.example/debian", "sources.list")),
    ("another suite, another component and a CD-ROM first",
     {"sources.list": "deb http://backports.example/debian bookworm-backports main\n"
      "deb http://nonfree.example/debian bookworm non-free\n"
      "deb cdrom:[Debian GNU/Linux 12]/ bookworm main\n"
      "deb file:///srv/mirror/debian bookworm main\n"}, {},
     ("file:///srv/mirror/debian", "sources.list")),
    ("sources.list before sources.list.d",
     {"sources.list": "deb http://six.example/debian bookworm main\n", "sources.list.d/debian.sources": DEBIAN_12},
     {}, ("http://six.example/debian", "sources.list")),
    ("sources.list.d in the order of the names, .list and .sources alike; a vendor's list passed over",
     {"sources.list.d/00vendor.list": "deb https://vendor.example/apt stable main\n",
      "sources.list.d/10debian.sources": DEBIAN_12,
      "sources.list.d/20other.list": "deb http://seven.example/debian bookworm main\n"}, {},
     ("http://one.example/debian", "sources.list.d/10debian.sources")),
    ("a disabled stanza and a CD-ROM among the URIs passed over; continued fields read",
     {"sources.list.d/debian.sources": "Types: deb\nURIs: http://off.example/debian\nSuites: bookworm\n"
      "Components: main\nEnabled: no\n\n# the archive\ntypes: deb-src deb\nURIs: cdrom:/media/cdrom/\n"
      " http://eight.example/debian\nSuites: bookworm\nComponents: contrib\n main\n"}, {},
     ("http://eight.example/debian", "sources.list.d/debian.sources")),
    ("files apt does not read (another ending) ignored",
     {"sources.list.d/debian.list.disabled": "deb http://nine.example/debian bookworm main\n",
      "sources.list.d/debian.sources.save": DEBIAN_12}, {}, None),
    ("no source serves bookworm main",
     {"sources.list": "deb http://old.example/debian bullseye main\n",
      "sources.list.d/vendor.sources": "Types: deb\nURIs: https://vendor.example/apt\nSuites: stable\nComponents: main\n"},
     {}, None),
    ("no sources at all", {}, {}, None),
    ("ZV_ARM64_MIRROR before apt's sources", {"sources.list.d/debian.sources": DEBIAN_12},
     {"ZV_ARM64_MIRROR": "http://given.example/debian"}, ("http://given.example/debian", "ZV_ARM64_MIRROR")),
]


def apt_folder(top, files):
    """A folder with an apt.conf that moves apt's sources there, and the
    files."""
    shutil.rmtree(top, ignore_errors=True)
    os.makedirs(os.path.join(top, "sources.list.d"))
    os.makedirs(os.path.join(top, "apt.conf.d"))
    for name, text in files.items():
        with open(os.path.join(top, name), "w") as f:
            f.write(text)
    conf = os.path.join(top, "apt.conf")
    with open(conf, "w") as f:
        f.write(f'Dir::Etc "{top}/";\n')
    return conf


def environment(conf, extra):
    env = {k: v for k, v in os.environ.items() if k != "ZV_ARM64_MIRROR"}
    env.update(APT_CONFIG=conf, **extra)
    return env


def main():
    p = argparse.ArgumentParser(description="The ARM64 root's mirror.")
    p.add_argument("--source", required=True)
    p.add_argument("--work", required=True)
    args = p.parse_args()
    script = os.path.join(args.source, "cmake", "wine-arm64-run.sh")
    work = os.path.abspath(args.work)
    try:
        for n, (what, files, extra, expected) in enumerate(CASES):
            top = os.path.join(work, f"case{n}")
            conf = apt_folder(top, files)
            r = subprocess.run(["sh", script, "--mirror"], env=environment(conf, extra),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            if expected:
                mirror, where = expected
                where = where if where == "ZV_ARM64_MIRROR" else os.path.join(top, where)
                said = f"The ARM64 root comes from {mirror}, read from {where}.\n"
                check(r.returncode == 0 and r.stdout == said, f"{what}: the mirror and where it was read",
                      said, f"{r.returncode}: {r.stdout}{r.stderr}")
            else:
                read = [os.path.join(top, f) for f in sorted(files)
                        if f == "sources.list" or f.endswith((".list", ".sources"))]
                check(r.returncode != 0 and r.stdout == "", f"{what}: no mirror", "a failure", r.returncode)
                check("no source of apt's serves Debian bookworm main" in r.stderr and "ZV_ARM64_MIRROR" in r.stderr
                      and all(f in r.stderr for f in read),
                      f"{what}: the failure names what it read and ZV_ARM64_MIRROR", read, r.stderr)

        # The root made from the mirror chosen: the stand-in debootstrap is
        # given it, and the script's message says where it was read.
        top = os.path.join(work, "make")
        conf = apt_folder(top, {"sources.list.d/debian.sources": DEBIAN_12})
        bin_dir = os.path.join(top, "bin")
        os.makedirs(bin_dir)
        record = os.path.join(top, "debootstrap-args")
        with open(os.path.join(bin_dir, "debootstrap"), "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >'{record}'\necho 'debootstrap: stand-in stops here' >&2\nexit 1\n")
        os.chmod(os.path.join(bin_dir, "debootstrap"), 0o755)
        env = environment(conf, {"ZV_ARM64_ROOT": os.path.join(top, "root"),
                                 "PATH": bin_dir + os.pathsep + os.environ["PATH"]})
        r = subprocess.run(["sh", script, "--make-root"], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
        if os.getuid() != 0:
            check("needs root" in r.stdout, "not root: making the root says that it needs root", "needs root", r.stdout)
        else:
            where = os.path.join(top, "sources.list.d", "debian.sources")
            said = f"from http://one.example/debian, read from {where}"
            check(said in r.stdout, "making the root says which mirror and where it was read", said, r.stdout)
            given = open(record).read().split("\n") if os.path.exists(record) else []
            check("http://one.example/debian" in given, "debootstrap is given that mirror",
                  "http://one.example/debian", given)
            check(r.returncode != 0 and "debootstrap: stand-in stops here" in r.stdout
                  and not os.path.exists(os.path.join(top, "root")),
                  "its failure shows debootstrap's words and keeps no root", "failure", r.stdout)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    finish()


if __name__ == "__main__":
    main()
