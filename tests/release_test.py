#!/usr/bin/env python3
"""The release's tests: tools/setup.sh release, run in clones of the
checkout's commit (what is committed is what is released), each case run by
ctest on its own:

  build NAME       clone the commit into WORK/NAME and make its release
                   there, as BUILDS says: the fixture of the cases below
  files NAME       every file in place, SHA256SUMS right, the zip's entries
                   exactly those listed, the manifests agreeing with the
                   setup program and ZV_VERSION, no build path in any file
  manifests NAME   every manifest (the three winget files and the Scoop
                   one) valid against its official schema (tests/schemas),
                   a corrupted copy of each refused with the schema's own
                   message; the Scoop manifest's downloads and hashes those
                   of SHA256SUMS, its switches the setup program's
  scoop NAME       the Scoop manifest's install and uninstall, run under
                   Wine as Scoop runs them, for each architecture: the DLL
                   of Scoop's File Manager registered from the version
                   folder, an update from one version folder to the next,
                   File Manager's lists as they were once it is removed
  same A B         two releases, made apart, give the same bytes
  signed NAME      every PE file of a signed release verifies, the
                   uninstaller too, which only a silent install under Wine
                   brings out; the uninstall entry is what the manifest says
  refused          a changed tree, a bad SOURCE_DATE_EPOCH and half the
                   signing settings are refused before anything is built;
                   osslsigncode never sees the password; a certificate or
                   password file replaced after a signed release fails the
                   next one, with osslsigncode's words, and leaves no
                   release behind
  usage            tools/setup.sh without a job prints its usage and builds
                   nothing
  clean            removes the clones, once the cases above are done

Each case prints what it checked and what came back, and exits non-zero
when anything differs.
"""
import argparse
import glob
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

import jsonschema
import yaml

from checks import check, finish

PACKAGE = "Zolvane.ZVFMGR"
MANIFEST_DIR = "winget/manifests/z/Zolvane/ZVFMGR"
SCOOP_MANIFEST = "zvfmgr.json"
SCHEMAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "schemas")
PASSWORD = "correct horse 42"  # the throwaway certificate's

# How each release is made: the time zone, umask and locale, and the folder
# (a second one of another depth, with a space) differ between the two that
# must give the same bytes. SOURCE_DATE_EPOCH is never set: the commit's time
# is the one taken.
BUILDS = {
    "plain": {"folder": "plain/zvfmgr", "umask": 0o022,
              "env": {"TZ": "UTC", "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"}},
    "moved": {"folder": "moved/a deeper/folder of zvfmgr", "umask": 0o077,
              "env": {"TZ": "Pacific/Chatham", "LC_ALL": "C", "LANG": "C"}},
    "signed": {"folder": "signed/zvfmgr", "umask": 0o022, "sign": True,
               "env": {"TZ": "America/St_Johns", "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8",
                       "ZV_RELEASE_URL": "https://downloads.example.org/zvfmgr/test"}},
}


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def version_of(checkout):
    text = read(os.path.join(checkout, "CMakeLists.txt")).decode()
    return re.search(r"^set\(ZV_VERSION (\S+)\)", text, re.M).group(1)


def release_url_of(checkout, version):
    text = read(os.path.join(checkout, "CMakeLists.txt")).decode()
    url = re.search(r'^set\(ZV_RELEASE_URL "([^"]+)"', text, re.M).group(1)
    return url.replace("${ZV_VERSION}", version)


def commit_time(checkout):
    return int(run(["git", "-C", checkout, "log", "-1", "--format=%ct"], check=True).stdout)


def pe_header(data):
    """(machine, time stamp) from a PE file's COFF header."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return None
    machine, _, stamp = struct.unpack_from("<HHI", data, pe + 4)
    return machine, stamp


def files_below(folder):
    return sorted(os.path.relpath(os.path.join(d, n), folder).replace(os.sep, "/")
                  for d, _, names in os.walk(folder) for n in names)


def make_certificate(folder):
    """A throwaway CA and a code-signing certificate it issued, in a PKCS#12
    file with its password in a file of its own."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    p = lambda name: os.path.join(folder, name)
    with open(p("password"), "w") as f:
        f.write(PASSWORD + "\n")
    with open(p("leaf.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n")
    steps = [
        ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj", "/CN=ZVFMGR Test CA",
         "-keyout", p("ca.key"), "-out", p("ca.pem")],
        ["req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=ZVFMGR Test Signer",
         "-keyout", p("leaf.key"), "-out", p("leaf.csr")],
        ["x509", "-req", "-in", p("leaf.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
         "-CAcreateserial", "-days", "30", "-extfile", p("leaf.ext"), "-out", p("leaf.pem")],
        ["pkcs12", "-export", "-inkey", p("leaf.key"), "-in", p("leaf.pem"), "-certfile", p("ca.pem"),
         "-passout", "file:" + p("password"), "-out", p("signer.pfx")],
    ]
    for step in steps:
        r = run(["openssl"] + step)
        if r.returncode != 0:
            sys.exit(f"openssl {step[0]} failed:\n{r.stdout}")
    return p("signer.pfx"), p("password"), p("ca.pem")


def clone(source, dest):
    """A clone of the source's commit, as a fresh checkout would be."""
    head = run(["git", "-C", source, "rev-parse", "HEAD"], check=True).stdout.strip()
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    for cmd in (["git", "clone", "--quiet", "--no-checkout", "--shared", source, dest],
                ["git", "-C", dest, "checkout", "--quiet", "--detach", head]):
        r = run(cmd)
        if r.returncode != 0:
            sys.exit(f"{' '.join(cmd)} failed:\n{r.stdout}")


def release(checkout, env_extra, umask=0o022):
    env = {k: v for k, v in os.environ.items()
           if k not in ("SOURCE_DATE_EPOCH", "ZV_SIGN_PFX", "ZV_SIGN_PASSWORD_FILE", "ZV_SIGN_TIMESTAMP_URL",
                        "ZV_RELEASE_URL")
           and not k.startswith("LC_")}
    env.update(env_extra)
    return run(["sh", os.path.join(checkout, "tools", "setup.sh"), "release"],
               cwd=checkout, env=env, preexec_fn=lambda: os.umask(umask))


def case_build(args, name):
    how = BUILDS[name]
    checkout = os.path.join(args.work, how["folder"])
    clone(args.source, checkout)
    env = dict(how["env"])
    if how.get("sign"):
        pfx, password, _ = make_certificate(os.path.join(args.work, name + "-cert"))
        env.update(ZV_SIGN_PFX=pfx, ZV_SIGN_PASSWORD_FILE=password)
    r = release(checkout, env, how["umask"])
    print(r.stdout)
    with open(os.path.join(args.work, name + ".log"), "w") as f:
        f.write(r.stdout)
    check(r.returncode == 0, f"tools/setup.sh release in {checkout} succeeds", 0, r.returncode)
    finish()


def checkout_of(args, name):
    return os.path.join(args.work, BUILDS[name]["folder"])


def release_log(args, name):
    return read(os.path.join(args.work, name + ".log")).decode()


def case_files(args, name):
    checkout = checkout_of(args, name)
    out = os.path.join(checkout, "build", "release")
    version = version_of(checkout)
    setup_name = f"ZVFMGR-{version}-setup.exe"
    manifests = f"{MANIFEST_DIR}/{version}"
    expected = sorted([setup_name, f"ZVFMGR-{version}.zip", "SHA256SUMS", SCOOP_MANIFEST,
                       f"{manifests}/{PACKAGE}.yaml", f"{manifests}/{PACKAGE}.installer.yaml",
                       f"{manifests}/{PACKAGE}.locale.en-US.yaml"])
    check(files_below(out) == expected, "build/release holds exactly the release's files",
          expected, files_below(out))

    # SHA256SUMS: sha256sum's format, one line for every other file.
    sums = read(os.path.join(out, "SHA256SUMS")).decode()
    listed = {}
    for line in sums.splitlines():
        m = re.fullmatch(r"([0-9a-f]{64})  (\S.*)", line)
        check(m is not None, f"SHA256SUMS line {line!r} reads HASH, two spaces, NAME")
        if m:
            listed[m.group(2)] = m.group(1)
    others = [f for f in expected if f != "SHA256SUMS"]
    check(sorted(listed) == others, "SHA256SUMS covers every other file", others, sorted(listed))
    for f in others:
        if f in listed:
            got = sha256(read(os.path.join(out, f)))
            check(listed[f] == got, f"SHA256SUMS has {f}'s hash", got, listed[f])
    r = run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=out)
    check(r.returncode == 0, "sha256sum --check SHA256SUMS passes", 0, f"{r.returncode}: {r.stdout}")

    # The zip: the five entries, dated with the commit, README.txt in CRLF.
    epoch = commit_time(checkout)
    with zipfile.ZipFile(os.path.join(out, f"ZVFMGR-{version}.zip")) as z:
        names = z.namelist()
        entries_expected = ["LICENSE.txt", "README.txt", "arm64/ZVFMGR.dll", "x64/ZVFMGR.dll", "x86/ZVFMGR.dll"]
        check(sorted(names) == entries_expected,
              "the zip holds README.txt, LICENSE.txt, x86/, x64/ and arm64/ZVFMGR.dll, nothing else",
              entries_expected, sorted(names))
        entries = {n: z.read(n) for n in names}
        stamp = time.gmtime(epoch)[:5] + (time.gmtime(epoch)[5] // 2 * 2,)
        for info in z.infolist():
            check(info.date_time == stamp, f"zip entry {info.filename} carries the commit's time (UTC)",
                  stamp, info.date_time)
    readme = entries.get("README.txt", b"")
    check(readme.count(b"\n") > 0 and readme.count(b"\n") == readme.count(b"\r\n"),
          "README.txt ends every line with CRLF")
    for needle in (b"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\File Manager\\AddOns",
                   b"[AddOns]", b"Zolvane=", b"WINFILE.INI", b"WIN.INI", b"[Zolvane]", b"Path=",
                   b"x86\\ZVFMGR.dll", b"x64\\ZVFMGR.dll", b"arm64\\ZVFMGR.dll", b"Windows on ARM",
                   version.encode()):
        check(needle in readme, f"README.txt gives the manual steps: it holds {needle.decode()!r}")
    lines = readme.decode("utf-8", "replace").split("\r\n")
    title = f"ZVFMGR {version}"
    check(lines[:2] == [title, "=" * len(title)], "README.txt's title is underlined to its length",
          [title, "=" * len(title)], lines[:2])
    # What a user following it by hand needs, in the order it is needed.
    steps = ["Get-FileHash", "is not in this\r\narchive", "Platform", "Close File Manager",
             "%LOCALAPPDATA%\\Programs\\Zolvane\\ZVFMGR", "That folder needs no administrator",
             "does not exist yet", "Zolvane=C:\\Users\\", "%WINDIR%\\WIN.INI", "Run as administrator",
             "Start File Manager", "VirtualStore", "Names outside the code page", "Removing it"]
    at = [readme.find(step.encode()) for step in steps]
    check(all(a >= 0 for a in at) and at == sorted(at),
          "README.txt gives the steps in a user's order: check, editor, width, close, copy, register, WIN.INI, start",
          steps, [s for s, a in zip(steps, at) if a < 0] or "out of order")
    # The ways to install, the easiest first, each with its removal.
    ways = ["scoop install " + release_url_of(checkout, version) + "/zvfmgr.json", "scoop uninstall zvfmgr",
            "winget install Zolvane.ZVFMGR", "winget uninstall Zolvane.ZVFMGR", f"ZVFMGR-{version}-setup.exe",
            "Settings > Apps", "By hand", "Get-FileHash"]
    at = [readme.replace(b"\r\n", b"\n").find(way.encode()) for way in ways]
    check(all(a >= 0 for a in at) and at == sorted(at),
          "README.txt gives the ways to install, easiest first, each with its removal: Scoop, winget, setup, by hand",
          ways, [w for w, a in zip(ways, at) if a < 0] or "out of order")
    check(b"C:\\Program Files\\Zolvane\\ZVFMGR.dll" not in readme,
          "README.txt's example folder for the DLL is the user's own, not C:\\Program Files")
    license_text = crlf(read(os.path.join(checkout, "LICENSE")))
    check(entries.get("LICENSE.txt") == license_text, "LICENSE.txt is the checkout's LICENSE, in CRLF")
    for arch, machine in (("x86", 0x14C), ("x64", 0x8664), ("arm64", 0xAA64)):
        dll = entries.get(f"{arch}/ZVFMGR.dll", b"")
        header = pe_header(dll) if len(dll) > 0x40 else None
        check(header == (machine, epoch), f"{arch}/ZVFMGR.dll is a PE for machine {machine:#x} "
              "stamped with the commit's time", (machine, epoch), header)
        built = read(os.path.join(checkout, "build", f"release-{arch}", "ZVFMGR.dll"))
        check(dll == built, f"{arch}/ZVFMGR.dll of the zip is the DLL the release built")

    # The manifests: every field winget requires, and what the setup
    # program and ZV_VERSION say.
    setup_sha = sha256(read(os.path.join(out, setup_name))).upper()
    loaded = {}
    for kind, suffix in (("version", ""), ("installer", ".installer"), ("defaultLocale", ".locale.en-US")):
        text = read(os.path.join(out, manifests, f"{PACKAGE}{suffix}.yaml")).decode()
        schema = f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{kind}.1.10.0.schema.json"
        check(text.splitlines()[0] == schema, f"the {kind} manifest opens with its schema line",
              schema, text.splitlines()[0])
        loaded[kind] = yaml.safe_load(text)
    required = {
        "version": ["PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType", "ManifestVersion"],
        "installer": ["PackageIdentifier", "PackageVersion", "Installers", "ManifestType", "ManifestVersion"],
        "defaultLocale": ["PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PackageName",
                          "License", "ShortDescription", "ManifestType", "ManifestVersion"],
    }
    for kind, fields in required.items():
        m = loaded[kind]
        missing = [f for f in fields if not m.get(f)]
        check(not missing, f"the {kind} manifest has every required field", [], missing)
        for field, value in (("PackageIdentifier", PACKAGE), ("PackageVersion", version),
                             ("ManifestType", kind), ("ManifestVersion", "1.10.0")):
            check(m.get(field) == value, f"the {kind} manifest's {field}", value, m.get(field))
    check(loaded["version"].get("DefaultLocale") == "en-US", "DefaultLocale", "en-US",
          loaded["version"].get("DefaultLocale"))
    loc = loaded["defaultLocale"]
    for field, value in (("PackageLocale", "en-US"), ("License", "MIT"),
                         ("Publisher", "Zolvane Project"), ("PackageName", "Zolvane File Manager Extension")):
        check(loc.get(field) == value, f"the locale manifest's {field}", value, loc.get(field))
    inst = loaded["installer"]
    for field, value in (("InstallerType", "nullsoft"), ("Scope", "user"), ("ProductCode", "ZVFMGR")):
        check(inst.get(field) == value, f"the installer manifest's {field}", value, inst.get(field))
    entry = {"DisplayName": "Zolvane File Manager Extension", "Publisher": "Zolvane Project",
             "DisplayVersion": version, "ProductCode": "ZVFMGR"}
    check(inst.get("AppsAndFeaturesEntries") == [entry], "AppsAndFeaturesEntries is the uninstall entry",
          [entry], inst.get("AppsAndFeaturesEntries"))
    url = release_url_of(checkout, version) + "/" + setup_name
    installers = inst.get("Installers") or []
    check([i.get("Architecture") for i in installers] == ["x86", "x64", "arm64"],
          "one installer each for x86, x64 and arm64, the same setup program",
          ["x86", "x64", "arm64"], [i.get("Architecture") for i in installers])
    for i in installers:
        a = i.get("Architecture")
        check(i.get("InstallerSha256") == setup_sha, f"the {a} installer's InstallerSha256 is the setup "
              "program's, in upper case", setup_sha, i.get("InstallerSha256"))
        check(i.get("InstallerUrl") == url, f"the {a} installer's InstallerUrl", url, i.get("InstallerUrl"))

    # No path of the build in any file, nor in any file of the zip.
    paths = {os.path.realpath(checkout), os.path.realpath(args.source)}
    contents = {f: read(os.path.join(out, f)) for f in others}
    contents.update({"zip:" + n: d for n, d in entries.items()})
    for f, data in contents.items():
        found = [p for p in paths if p.encode() in data or p.encode("utf-16-le") in data]
        check(not found, f"{f} names no build folder", [], found)

    log = release_log(args, name)
    said = [line for line in log.splitlines() if "unsigned" in line]
    check(len(said) == 1, "the release job says in one line that the release is unsigned", 1, said)
    finish()

def load_manifest(path):
    """A manifest as its package manager reads it: YAML for winget, JSON
    for Scoop."""
    text = read(path).decode("utf-8")
    return json.loads(text) if path.endswith(".json") else yaml.safe_load(text)


def schema_errors(document, schema_file):
    """Each way the document breaks the official schema: (where, the
    schema's own message), in the order the validator finds them."""
    with open(os.path.join(SCHEMAS, schema_file), encoding="utf-8") as f:
        schema = json.load(f)
    validator = jsonschema.Draft7Validator(schema, format_checker=jsonschema.Draft7Validator.FORMAT_CHECKER)
    return [(list(e.absolute_path), e.message) for e in validator.iter_errors(document)]


def manifests_of(version):
    """Each manifest of the release, with its official schema."""
    folder = f"{MANIFEST_DIR}/{version}"
    return [(f"{folder}/{PACKAGE}.yaml", "manifest.version.1.10.0.json"),
            (f"{folder}/{PACKAGE}.installer.yaml", "manifest.installer.1.10.0.json"),
            (f"{folder}/{PACKAGE}.locale.en-US.yaml", "manifest.defaultLocale.1.10.0.json"),
            (SCOOP_MANIFEST, "scoop-manifest.schema.json")]


def set_at(document, where, value):
    """The document with the value at the path (keys and indices) set; a
    key of None deletes the last step."""
    target = document
    for step in where[:-1]:
        target = target[step]
    if value is None:
        target.pop(where[-1], None)
    else:
        target[where[-1]] = value


# Copies of the manifests with one field changed, each of which its schema
# must refuse at that field (or, for a field that does not belong, at the
# object that holds it).
CORRUPTIONS = [
    (0, ["ManifestType"], "installer", ["ManifestType"]),
    (0, ["PackageVersion"], 2.1, ["PackageVersion"]),
    (1, ["Installers", 0, "Architecture"], "sparc", ["Installers", 0, "Architecture"]),
    (1, ["Installers", 2, "InstallerSha256"], "not a hash", ["Installers", 2, "InstallerSha256"]),
    (1, ["InstallerType"], "setup.exe", ["InstallerType"]),
    (2, ["License"], "", ["License"]),
    (2, ["Publisher"], None, []),
    (3, ["version"], "2.10 beta", ["version"]),
    (3, ["architecture", "arm64", "hash"], "not a hash", ["architecture", "arm64", "hash"]),
    (3, ["architecture", "64bit", "installers"], {"file": "x.exe"}, ["architecture", "64bit"]),
    (3, ["uninstaller", "args"], 2, ["uninstaller", "args"]),
    (3, ["license"], None, []),
]

# What Scoop runs per architecture: the setup program, with the switch that
# registers the DLL of Scoop's File Manager there (x86 and x64 builds only:
# x64 emulated on Windows on ARM), and the DLL that File Manager then loads.
SCOOP_ARCHITECTURES = {"64bit": ("/FMX64", "x64"), "32bit": ("/FM32", "x86"), "arm64": ("/FMX64", "x64")}


def case_manifests(args, name):
    checkout = checkout_of(args, name)
    out = os.path.join(checkout, "build", "release")
    version = version_of(checkout)
    scratch = tempfile.mkdtemp(dir=args.work, prefix=name + "-files-")
    try:
        manifests = manifests_of(version)
        loaded = []
        for path, schema in manifests:
            document = load_manifest(os.path.join(out, path))
            loaded.append(document)
            errors = schema_errors(document, schema)
            check(not errors, f"{path} is valid against {schema}", [], errors)
        # A copy with one field changed, written out and read back as the
        # package manager would read it, fails with the schema's message.
        for which, where, value, at in CORRUPTIONS:
            path, schema = manifests[which]
            document = json.loads(json.dumps(loaded[which]))
            set_at(document, where, value)
            copy = os.path.join(scratch, os.path.basename(path))
            with open(copy, "w", encoding="utf-8") as f:
                if path.endswith(".json"):
                    json.dump(document, f)
                else:
                    yaml.safe_dump(document, f)
            errors = schema_errors(load_manifest(copy), schema)
            what = f"{path} with {'/'.join(map(str, where))} " + ("taken out" if value is None else f"= {value!r}")
            print(f"  {what}: " + "; ".join(f"{'/'.join(map(str, e[0])) or '(top)'}: {e[1]}" for e in errors))
            check(any(e[0] == at for e in errors), f"{what}: {schema} refuses it at {'/'.join(map(str, at)) or 'the top'}",
                  at, errors)

        # The Scoop manifest: what the release is, and the setup program of
        # SHA256SUMS for every architecture.
        scoop = loaded[3]
        setup_name = f"ZVFMGR-{version}-setup.exe"
        sums = dict(reversed(line.split("  ", 1)) for line in read(os.path.join(out, "SHA256SUMS")).decode().splitlines())
        url = release_url_of(checkout, version)
        for field, value in (("version", version), ("homepage", url), ("license", "MIT")):
            check(scoop.get(field) == value, f"the Scoop manifest's {field}", value, scoop.get(field))
        check(bool(scoop.get("description")), "the Scoop manifest has a description", "text", scoop.get("description"))
        archs = scoop.get("architecture") or {}
        check(sorted(archs) == sorted(SCOOP_ARCHITECTURES), "the Scoop manifest has 64bit, 32bit and arm64",
              sorted(SCOOP_ARCHITECTURES), sorted(archs))
        for arch, (switch, _) in SCOOP_ARCHITECTURES.items():
            entry = archs.get(arch) or {}
            check(entry.get("url") == url + "/" + setup_name, f"Scoop {arch}: downloads the setup program from "
                  "ZV_RELEASE_URL", url + "/" + setup_name, entry.get("url"))
            check(entry.get("hash") == sums.get(setup_name), f"Scoop {arch}: its hash is SHA256SUMS' for {setup_name}",
                  sums.get(setup_name), entry.get("hash"))
            installer = entry.get("installer") or {}
            check(installer.get("file") == setup_name, f"Scoop {arch}: runs the setup program it downloaded",
                  setup_name, installer.get("file"))
            expected = ["/S", switch, "/D=$dir"]
            check(installer.get("args") == expected, f"Scoop {arch}: quietly, registering the {switch} DLL, into "
                  "the version folder (/D= last)", expected, installer.get("args"))
        uninstaller = scoop.get("uninstaller") or {}
        expected = {"file": "uninstall.exe", "args": ["/S", "_?=$dir"]}
        check(uninstaller == expected, "Scoop's uninstall runs the installation's uninstaller quietly, in place",
              expected, uninstaller)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    finish()


# What Scoop itself writes into the version folder once the installer has
# run: the manifest it installed and how it installed it.
SCOOP_OWN_FILES = {
    "manifest.json": lambda manifest, arch: json.dumps(manifest, indent=4),
    "install.json": lambda manifest, arch: json.dumps({"architecture": arch}, indent=4),
}


def windows_path(prefix, path):
    """The path below the prefix's drive_c as Windows names it."""
    return "C:\\" + os.path.relpath(path, os.path.join(prefix, "drive_c")).replace("/", "\\")


def file_manager_lists(prefix, wine):
    """What File Manager's lists of extensions hold: each WINFILE.INI that
    today's File Manager may read, and NT's list in the registry."""
    profile = [p for p in glob.glob(os.path.join(prefix, "drive_c", "users", "*")) if not p.endswith("/Public")]
    files = [os.path.join(p, "AppData", "Roaming", "Microsoft", "Winfile", "WINFILE.INI") for p in profile]
    files += [os.path.join(p, "AppData", "Roaming", "WINFILE.INI") for p in profile]
    files += glob.glob(os.path.join(prefix, "drive_c", "windows", "[wW][iI][nN][fF][iI][lL][eE].[iI][nN][iI]"))
    lists = {f: read(f) if os.path.exists(f) else None for f in files}
    r = run(wine + ["reg", "query", r"HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\File Manager\AddOns"])
    lists["NT's AddOns"] = r.stdout
    return lists


def registered(lists):
    """The paths WINFILE.INI registers under Zolvane, by file."""
    found = {}
    for f, data in lists.items():
        if f.endswith(".INI") and data:
            found.update({f: m for m in re.findall(r"^Zolvane=(.*?)\r?$", data.decode("latin-1"), re.M | re.I)})
    return found


def scoop_run(wine, folder, step, prefix):
    """Runs the manifest's installer or uninstaller step in FOLDER, the
    version folder, as Scoop does: $dir in its arguments is the folder,
    the arguments joined by spaces; the exit code is the step's."""
    program = os.path.join(folder, step["file"])
    arguments = [a.replace("$dir", windows_path(prefix, folder)) for a in step["args"]]
    return run(wine + [windows_path(prefix, program)] + arguments)


def wait_for(condition, what, limit=120):
    """Waits, up to LIMIT seconds, for the condition to hold (something
    that another process does), and says so when it never does."""
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            return check(False, what, "within a generous limit", "never")
        time.sleep(0.2)
    return True


def case_scoop(args, name):
    checkout = checkout_of(args, name)
    out = os.path.join(checkout, "build", "release")
    version = version_of(checkout)
    scoop = load_manifest(os.path.join(out, SCOOP_MANIFEST))
    setup = os.path.join(out, f"ZVFMGR-{version}-setup.exe")
    prefix = os.path.join(args.work, name + "-wine")
    shutil.rmtree(prefix, ignore_errors=True)
    wine = ["sh", os.path.join(args.source, "cmake", "wine-run.sh"), prefix, args.wine, args.wine_arch]
    try:
        r = run(wine + ["cmd", "/c", "echo", "made"])
        check(r.returncode == 0, "the Wine prefix is made", 0, f"{r.returncode}: {r.stdout}")
        users = [p for p in glob.glob(os.path.join(prefix, "drive_c", "users", "*")) if not p.endswith("/Public")]
        apps = os.path.join(users[0], "scoop", "apps", "zvfmgr")
        before = file_manager_lists(prefix, wine)

        def install(arch, folder):
            """Scoop's install: the version folder made, the download put
            there, the installer run, the download removed, and Scoop's own
            two files written beside what setup installed."""
            os.makedirs(folder)
            entry = scoop["architecture"][arch]
            shutil.copyfile(setup, os.path.join(folder, entry["installer"]["file"]))
            r = scoop_run(wine, folder, entry["installer"], prefix)
            check(r.returncode == 0, f"Scoop {arch}: the install step succeeds", 0, f"{r.returncode}: {r.stdout}")
            os.remove(os.path.join(folder, entry["installer"]["file"]))
            for f, content in SCOOP_OWN_FILES.items():
                with open(os.path.join(folder, f), "w") as fh:
                    fh.write(content(scoop, arch))

        def uninstall(arch, folder):
            """Scoop's uninstall: the uninstaller run, then the uninstaller
            removed; the uninstaller's clean-up ends on its own."""
            r = scoop_run(wine, folder, scoop["uninstaller"], prefix)
            check(r.returncode == 0, f"Scoop {arch}: the uninstall step succeeds", 0, f"{r.returncode}: {r.stdout}")
            wait_for(lambda: not os.path.exists(os.path.join(folder, "uninstall.exe")),
                     f"Scoop {arch}: the uninstaller's clean-up removes uninstall.exe")
            left = files_below(folder)
            check(left == sorted(SCOOP_OWN_FILES), f"Scoop {arch}: nothing of ZVFMGR is left in the version "
                  "folder, only Scoop's own files", sorted(SCOOP_OWN_FILES), left)

        def registers(arch, folder, kind):
            dll = windows_path(prefix, os.path.join(folder, kind, "ZVFMGR.dll"))
            found = registered(file_manager_lists(prefix, wine))
            check(len(found) == 1 and list(found.values())[0].lower() == dll.lower(),
                  f"Scoop {arch}: WINFILE.INI registers the {kind} DLL in the version folder", dll, found)
            check(os.path.exists(os.path.join(folder, kind, "ZVFMGR.dll")), f"Scoop {arch}: that DLL is there")

        for arch, (_, kind) in SCOOP_ARCHITECTURES.items():
            folder = os.path.join(apps, version)
            install(arch, folder)
            registers(arch, folder, kind)
            uninstall(arch, folder)
            after = file_manager_lists(prefix, wine)
            check(after == before, f"Scoop {arch}: once removed, File Manager's lists are as they were",
                  before, after)
            shutil.rmtree(folder)  # as Scoop removes the version folder

        # scoop update: this version's uninstaller in its folder, then the
        # next version's setup into the next folder, which File Manager is
        # then given.
        first, following = os.path.join(apps, version), os.path.join(apps, version + ".1")
        install("64bit", first)
        uninstall("64bit", first)
        install("64bit", following)
        registers("64bit", following, "x64")
        uninstall("64bit", following)
        check(file_manager_lists(prefix, wine) == before, "after an update and its removal, File Manager's lists "
              "are as they were")
    finally:
        run(["sh", os.path.join(args.source, "cmake", "wine-run.sh"), "--stop", prefix, args.wine, args.wine_arch])
        shutil.rmtree(prefix, ignore_errors=True)
        for f in (prefix + ".lock", prefix + ".xvfb"):
            if os.path.exists(f):
                os.remove(f)
    finish()


def case_same(args, a, b):
    first = os.path.join(checkout_of(args, a), "build", "release")
    second = os.path.join(checkout_of(args, b), "build", "release")
    names = files_below(first)
    check(len(names) > 0 and names == files_below(second), "both releases hold the same files",
          names, files_below(second))
    for f in names:
        if os.path.exists(os.path.join(second, f)):
            x, y = read(os.path.join(first, f)), read(os.path.join(second, f))
            check(x == y, f"{f} is byte for byte the same in both releases", sha256(x), sha256(y))
    # The DLLs as each release built them, the ARM64 one's linker too.
    for arch in ("x86", "x64", "arm64"):
        dlls = [read(os.path.join(checkout_of(args, n), "build", f"release-{arch}", "ZVFMGR.dll")) for n in (a, b)]
        check(dlls[0] == dlls[1], f"build/release-{arch}/ZVFMGR.dll is byte for byte the same in both releases",
              sha256(dlls[0]), sha256(dlls[1]))
    finish()


def verify(path, ca):
    r = run(["osslsigncode", "verify", "-CAfile", ca, "-in", path])
    ok = r.returncode == 0 and "Signature verification: ok" in r.stdout
    sha2 = re.search(r"^Message digest algorithm\s*:\s*SHA256", r.stdout, re.M) is not None
    check(ok and sha2, f"osslsigncode verify accepts {os.path.basename(os.path.dirname(path))}/"
          f"{os.path.basename(path)}, signed with SHA-256", "Signature verification: ok, SHA256",
          r.stdout[-600:] if not (ok and sha2) else "")


def case_signed(args, name):
    checkout = checkout_of(args, name)
    out = os.path.join(checkout, "build", "release")
    version = version_of(checkout)
    ca = os.path.join(args.work, name + "-cert", "ca.pem")
    scratch = tempfile.mkdtemp(dir=args.work, prefix=name + "-files-")
    try:
        with zipfile.ZipFile(os.path.join(out, f"ZVFMGR-{version}.zip")) as z:
            for arch in ("x86", "x64", "arm64"):
                z.extract(f"{arch}/ZVFMGR.dll", scratch)
                verify(os.path.join(scratch, arch, "ZVFMGR.dll"), ca)
        setup = os.path.join(out, f"ZVFMGR-{version}-setup.exe")
        verify(setup, ca)

        # The uninstaller exists only once the setup program has run.
        prefix = os.path.join(args.work, name + "-wine")
        shutil.rmtree(prefix, ignore_errors=True)
        wine = ["sh", os.path.join(args.source, "cmake", "wine-run.sh"), prefix, args.wine, args.wine_arch]
        try:
            r = run(wine + ["Z:" + setup.replace("/", "\\"), "/S"])
            check(r.returncode == 0, "the signed setup program installs silently under Wine", 0,
                  f"{r.returncode}: {r.stdout}")
            folders = glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Local",
                                             "Programs", "Zolvane", "ZVFMGR"))
            check(len(folders) == 1, "setup installed to %LOCALAPPDATA%\\Programs\\Zolvane\\ZVFMGR", 1, folders)
            if folders:
                uninstaller = os.path.join(folders[0], "uninstall.exe")
                check(os.path.exists(uninstaller), "setup left uninstall.exe")
                if os.path.exists(uninstaller):
                    verify(uninstaller, ca)
                for arch in ("x86", "x64", "arm64"):
                    installed = os.path.join(folders[0], arch, "ZVFMGR.dll")
                    same = os.path.exists(installed) and \
                        read(installed) == read(os.path.join(scratch, arch, "ZVFMGR.dll"))
                    check(same, f"setup installed the zip's signed {arch}/ZVFMGR.dll")
            # What the uninstall entry shows is what the manifest says.
            r = run(wine + ["reg", "query", r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZVFMGR"])
            shown = dict(re.findall(r"^\s*(\w+)\s+REG_SZ\s+(.*?)\s*$", r.stdout, re.M))
            manifest = yaml.safe_load(read(os.path.join(
                out, MANIFEST_DIR, version, f"{PACKAGE}.installer.yaml")).decode())
            entry = (manifest.get("AppsAndFeaturesEntries") or [{}])[0]
            for field in ("DisplayName", "Publisher", "DisplayVersion"):
                check(shown.get(field) == entry.get(field), f"the uninstall entry's {field} is the manifest's",
                      entry.get(field), shown.get(field))
            # The published folder, given to the release job, is where
            # winget downloads from.
            url = BUILDS[name]["env"]["ZV_RELEASE_URL"] + f"/ZVFMGR-{version}-setup.exe"
            got = [i.get("InstallerUrl") for i in manifest.get("Installers") or []]
            check(got == [url] * 3, "ZV_RELEASE_URL is the installers' folder", [url] * 3, got)
        finally:
            run(["sh", os.path.join(args.source, "cmake", "wine-run.sh"), "--stop", prefix, args.wine,
                 args.wine_arch])
            # A 64-bit prefix takes over a gigabyte.
            shutil.rmtree(prefix, ignore_errors=True)
            for f in (prefix + ".lock", prefix + ".xvfb"):
                if os.path.exists(f):
                    os.remove(f)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    log = release_log(args, name)
    check("unsigned" not in log, "the signed release does not call itself unsigned")
    check(PASSWORD not in log, "the password appears nowhere in the release job's output")
    finish()


def osslsigncode_recorder(folder, record):
    """A folder holding an osslsigncode that writes each call's arguments,
    one a line, then a blank line, into RECORD, and then runs the real one:
    first on the PATH, it shows what any user could read in the process
    list."""
    real = shutil.which("osslsigncode")
    if not real:
        sys.exit("osslsigncode is not installed")
    os.makedirs(folder, exist_ok=True)
    stand_in = os.path.join(folder, "osslsigncode")
    with open(stand_in, "w") as f:
        f.write("#!/bin/sh\n"
                f"printf '%s\\n' \"$@\" '' >>'{record}'\n"
                f"exec '{real}' \"$@\"\n")
    os.chmod(stand_in, 0o755)
    return folder


def recorded_calls(record):
    if not os.path.exists(record):
        return []
    calls = read(record).decode().split("\n\n")
    return [c.split("\n") for c in calls if c.strip()]


def case_refused(args):
    """Each release that must not be made: refused before anything is built
    when the tree or the settings are wrong, and failing when signing
    fails, even right after a signed release in the same tree."""
    checkout = os.path.join(args.work, "refused", "zvfmgr")
    certs = os.path.join(args.work, "refused-cert")
    try:
        refused(args, checkout, certs)
    finally:
        shutil.rmtree(os.path.dirname(checkout), ignore_errors=True)
        shutil.rmtree(certs, ignore_errors=True)
    finish()


def refused(args, checkout, certs):
    clone(args.source, checkout)
    pfx, password, _ = make_certificate(certs)
    build = os.path.join(checkout, "build")
    out = os.path.join(build, "release")

    # Refused before anything is built: no build/ folder appears.
    changed = os.path.join(checkout, "extension", "extension.cpp")
    original = read(changed)
    with open(changed, "ab") as f:
        f.write(b"// changed after the commit\n")
    r = release(checkout, {})
    check(r.returncode != 0, "a changed tracked file: the release fails", "non-zero", r.returncode)
    check("extension/extension.cpp" in r.stdout and "differ from the commit" in r.stdout,
          "a changed tracked file: the release names it", "extension/extension.cpp", r.stdout[-800:])
    check(not os.path.exists(build), "a changed tracked file: nothing is built", "no build/", files_below(build)[:5])
    with open(changed, "wb") as f:
        f.write(original)

    for epoch in ("garbage", "99999999999", "4294967296", "1700000000.5", "-1", "", "315532799"):
        r = release(checkout, {"SOURCE_DATE_EPOCH": epoch})
        what = f"SOURCE_DATE_EPOCH={epoch!r}"
        check(r.returncode != 0, f"{what}: the release fails", "non-zero", r.returncode)
        message = f'SOURCE_DATE_EPOCH is "{epoch}": it must be a whole number of seconds since 1970'
        check(message in r.stdout and "Traceback" not in r.stdout, f"{what}: the release says why", message,
              r.stdout[-800:])
        check(not os.path.exists(build), f"{what}: nothing is built", "no build/", files_below(build)[:5])

    # Signing is all or nothing: each half, or only a time stamp server.
    halves = [
        ("an empty ZV_SIGN_PFX", {"ZV_SIGN_PFX": "", "ZV_SIGN_PASSWORD_FILE": password},
         "ZV_SIGN_PFX names no certificate: it is empty"),
        ("a password file without a certificate", {"ZV_SIGN_PASSWORD_FILE": password},
         "ZV_SIGN_PFX names no certificate: it is not set"),
        ("a certificate without a password file", {"ZV_SIGN_PFX": pfx},
         "ZV_SIGN_PASSWORD_FILE names no file with the certificate's password: it is not set"),
        ("an empty ZV_SIGN_PASSWORD_FILE", {"ZV_SIGN_PFX": pfx, "ZV_SIGN_PASSWORD_FILE": ""},
         "ZV_SIGN_PASSWORD_FILE names no file with the certificate's password: it is empty"),
        ("only a time stamp server", {"ZV_SIGN_TIMESTAMP_URL": "http://timestamp.example.org"},
         "ZV_SIGN_PFX names no certificate: it is not set"),
        ("no certificate file", {"ZV_SIGN_PFX": pfx + ".missing", "ZV_SIGN_PASSWORD_FILE": password},
         "Cannot read the certificate ZV_SIGN_PFX names: " + pfx + ".missing"),
        ("no password file", {"ZV_SIGN_PFX": pfx, "ZV_SIGN_PASSWORD_FILE": password + ".missing"},
         "Cannot read the password file ZV_SIGN_PASSWORD_FILE names: " + password + ".missing"),
    ]
    for what, env, message in halves:
        r = release(checkout, env)
        check(r.returncode != 0, f"{what}: the release fails", "non-zero", r.returncode)
        check(message in r.stdout and "needs both ZV_SIGN_PFX and ZV_SIGN_PASSWORD_FILE" in r.stdout,
              f"{what}: the release names what is missing", message, r.stdout[-800:])
        check(not os.path.exists(build), f"{what}: nothing is built", "no build/", files_below(build)[:5])

    # A signed release, with osslsigncode watched: the password file is
    # handed over, never the password.
    record = os.path.join(certs, "osslsigncode-calls")
    watched = {"PATH": osslsigncode_recorder(os.path.join(certs, "bin"), record) + os.pathsep + os.environ["PATH"]}
    r = release(checkout, dict(watched, ZV_SIGN_PFX=pfx, ZV_SIGN_PASSWORD_FILE=password))
    check(r.returncode == 0, "a signed release succeeds", 0, f"{r.returncode}: {r.stdout[-800:]}")
    calls = recorded_calls(record)
    signs = [c for c in calls if c and c[0] == "sign"]
    check(len(signs) >= 4, "osslsigncode signs both DLLs, the uninstaller and the setup program", ">= 4 calls",
          len(signs))
    for call in signs:
        check(PASSWORD not in " ".join(call) and "-pass" not in call,
              "osslsigncode's command line holds no password", "no -pass, no password", call)
        check("-readpass" in call and call[call.index("-readpass") + 1:][:1] == [password],
              "osslsigncode reads the password from the password file", ["-readpass", password], call)

    # The same paths, other contents: the release signs afresh and fails.
    replacements = [
        ("the password file replaced by a wrong one", [(password, b"not the password\n")]),
        ("the certificate replaced by a file that is none",
         [(password, (PASSWORD + "\n").encode()), (pfx, b"this is no PKCS#12 file\n")]),
    ]
    for what, writes in replacements:
        for path, data in writes:
            with open(path, "wb") as f:
                f.write(data)
        # A release of earlier that this one must not leave looking signed.
        os.makedirs(out, exist_ok=True)
        for f in ("ZVFMGR-0-setup.exe", "SHA256SUMS"):
            with open(os.path.join(out, f), "w") as fh:
                fh.write("earlier\n")
        r = release(checkout, dict(watched, ZV_SIGN_PFX=pfx, ZV_SIGN_PASSWORD_FILE=password))
        check(r.returncode != 0, f"{what}: the release fails", "non-zero", r.returncode)
        ours = "osslsigncode could not sign ZVFMGR.dll with the certificate " + pfx
        before = r.stdout.split(ours)[0] if ours in r.stdout else ""
        check(ours in r.stdout and re.search(r"^  \S", before, re.M) is not None,
              f"{what}: osslsigncode's own words, then which file and certificate", ours, r.stdout[-800:])
        check(not os.path.exists(out), f"{what}: no build/release is left", "absent",
              files_below(out) if os.path.exists(out) else None)
        setups = glob.glob(os.path.join(build, "release-x64", "ZVFMGR-*-setup.exe"))
        check(not setups, f"{what}: no setup program is left in the release's build", [], setups)
        check(PASSWORD not in r.stdout, f"{what}: the password appears nowhere in the output")


def case_usage(args):
    """tools/setup.sh without a job, with --help, or with a job it does not
    know, prints its usage and builds nothing: no build/ folder, no cmake."""
    checkout = os.path.join(args.work, "usage", "zvfmgr")
    try:
        clone(args.source, checkout)
        bin_dir = os.path.join(args.work, "usage", "bin")
        os.makedirs(bin_dir)
        called = os.path.join(args.work, "usage", "cmake-called")
        with open(os.path.join(bin_dir, "cmake"), "w") as f:
            f.write(f"#!/bin/sh\necho \"$@\" >>'{called}'\nexit 1\n")
        os.chmod(os.path.join(bin_dir, "cmake"), 0o755)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        for given, code, where in (([], 2, "stderr"), (["--help"], 0, "stdout"), (["-h"], 0, "stdout"),
                                   (["tests"], 2, "stderr"), (["--today"], 2, "stderr")):
            what = "tools/setup.sh " + " ".join(given) if given else "tools/setup.sh without a job"
            r = subprocess.run(["sh", os.path.join(checkout, "tools", "setup.sh")] + given, cwd=checkout,
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            check(r.returncode == code, f"{what}: exit code", code, r.returncode)
            text = r.stdout if where == "stdout" else r.stderr
            for job in ("demo", "test", "bench", "release"):
                check(re.search(rf"^  {job}\b", text, re.M) is not None,
                      f"{what}: the usage on {where} says what {job} does", job, text[:300])
            if given and code == 2:
                check(f'there is no job "{given[0]}"' in text, f"{what}: says which job it does not know",
                      given[0], text[:300])
            check(not os.path.exists(os.path.join(checkout, "build")), f"{what}: makes no build/ folder")
            check(not os.path.exists(called), f"{what}: runs no cmake", "no call",
                  read(called).decode() if os.path.exists(called) else None)
    finally:
        shutil.rmtree(os.path.join(args.work, "usage"), ignore_errors=True)
    finish()


def case_clean(args):
    """The three releases' clones, certificates, logs and Wine prefix go once
    every case that reads them has run; the cases that clone for themselves
    (refused, usage) remove their own."""
    for name, how in BUILDS.items():
        top = os.path.join(args.work, how["folder"].split("/")[0])
        made = [top, os.path.join(args.work, name + "-cert"), os.path.join(args.work, name + "-wine"),
                os.path.join(args.work, name + "-wine.lock"), os.path.join(args.work, name + "-wine.xvfb")]
        made += glob.glob(os.path.join(args.work, name + "-files-*"))
        for path in made:
            if os.path.isdir(path):
                shutil.rmtree(path, ignore_errors=True)
            elif os.path.exists(path):
                os.remove(path)
            check(not os.path.exists(path), f"{path} is removed")
        log = os.path.join(args.work, name + ".log")
        if os.path.exists(log):
            os.remove(log)
    finish()


def main():
    p = argparse.ArgumentParser(description="The release's tests.")
    p.add_argument("--source", required=True, help="the checkout whose commit is released")
    p.add_argument("--work", required=True, help="a scratch folder of the tests")
    p.add_argument("--wine", required=True, help="the Wine loader for the signed release's install")
    p.add_argument("--wine-arch", required=True, help="its WINEARCH")
    p.add_argument("case")
    p.add_argument("names", nargs="*")
    args = p.parse_args()
    args.work = os.path.abspath(args.work)
    os.makedirs(args.work, exist_ok=True)
    cases = {"build": (case_build, 1), "files": (case_files, 1), "manifests": (case_manifests, 1),
             "scoop": (case_scoop, 1), "same": (case_same, 2),
             "signed": (case_signed, 1), "refused": (case_refused, 0), "usage": (case_usage, 0),
             "clean": (case_clean, 0)}
    if args.case not in cases or len(args.names) != cases[args.case][1]:
        p.error(f"unknown case {args.case} {args.names}")
    cases[args.case][0](args, *args.names)


if __name__ == "__main__":
    main()
