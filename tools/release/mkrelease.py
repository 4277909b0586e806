#!/usr/bin/env python3
"""Makes the release folder from the build's files:

  ZVFMGR-<version>-setup.exe   the setup program
  ZVFMGR-<version>.zip         x86/ZVFMGR.dll, x64/ZVFMGR.dll, arm64/ZVFMGR.dll,
                               README.txt and LICENSE.txt, for a manual install
  winget/manifests/z/Zolvane/ZVFMGR/<version>/
                               the version, installer and default locale
                               manifests that winget installs from
  zvfmgr.json                  the Scoop manifest, which runs the setup
                               program quietly into Scoop's folder
  SHA256SUMS                   every other file's SHA-256, as sha256sum
                               writes it

Every byte follows from the inputs and the one time stamp (--epoch): the
zip's entries carry that time and fixed attributes, whatever the clock, the
time zone or the umask. The folder is made beside the release and takes its
place only when complete, so a failure leaves no release behind.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import sys
import time
import zipfile

PACKAGE_ID = "Zolvane.ZVFMGR"
MANIFEST_VERSION = "1.10.0"
SCHEMA = "https://aka.ms/winget-manifest.{}." + MANIFEST_VERSION + ".schema.json"
DESCRIPTION = "A File Manager extension that hands the selected files to the Zolvane hex editor."


def fail(message):
    sys.exit("mkrelease: " + message)


def read_setup_names(script):
    """The names the setup program writes into its uninstall entry, read from
    its script so that the manifests say what the entry shows."""
    with open(script, encoding="utf-8") as f:
        text = f.read()
    names = {}
    for key in ("PRODUCT", "PUBLISHER", "UNINSTALL_KEY"):
        m = re.search(r'^!define\s+' + key + r'\s+"([^"]*)"', text, re.M)
        if not m:
            fail(f"{script} defines no {key}")
        names[key] = m.group(1)
    names["PRODUCT_CODE"] = names.pop("UNINSTALL_KEY").rsplit("\\", 1)[-1]
    return names


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            h.update(block)
    return h.hexdigest()


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def write_zip(path, entries, epoch):
    # DOS times are local times without a zone; the entries carry UTC, the
    # same everywhere. They count from 1980 in steps of two seconds.
    stamp = time.gmtime(epoch)[:6]
    with zipfile.ZipFile(path, "w") as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0   # MS-DOS: no Unix mode from the umask
            info.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE
            z.writestr(info, data, compresslevel=9)


def quoted(text):
    # A double-quoted YAML scalar; JSON's escapes are YAML's too.
    return json.dumps(text)


def write_manifests(folder, version, url, setup_name, setup_sha, names):
    head = (f"PackageIdentifier: {PACKAGE_ID}\n"
            f"PackageVersion: {quoted(version)}\n")
    tail = f"ManifestVersion: {MANIFEST_VERSION}\n"
    manifests = {
        f"{PACKAGE_ID}.yaml": (
            f"# yaml-language-server: $schema={SCHEMA.format('version')}\n"
            + head +
            "DefaultLocale: en-US\n"
            "ManifestType: version\n" + tail),
        # One setup program for every machine: it installs the three DLLs
        # and registers the one that fits the system (the ARM64 DLL on
        # Windows on ARM, whose x86 emulation runs the setup program).
        # winget's defaults for nullsoft (/S, /D=) are the switches it takes.
        f"{PACKAGE_ID}.installer.yaml": (
            f"# yaml-language-server: $schema={SCHEMA.format('installer')}\n"
            + head +
            "InstallerType: nullsoft\n"
            "Scope: user\n"
            "InstallModes:\n"
            "  - interactive\n"
            "  - silent\n"
            "UpgradeBehavior: install\n"
            f"ProductCode: {quoted(names['PRODUCT_CODE'])}\n"
            "AppsAndFeaturesEntries:\n"
            f"  - DisplayName: {quoted(names['PRODUCT'])}\n"
            f"    Publisher: {quoted(names['PUBLISHER'])}\n"
            f"    DisplayVersion: {quoted(version)}\n"
            f"    ProductCode: {quoted(names['PRODUCT_CODE'])}\n"
            "Installers:\n"
            + "".join(
                f"  - Architecture: {arch}\n"
                f"    InstallerUrl: {quoted(url.rstrip('/') + '/' + setup_name)}\n"
                f"    InstallerSha256: {setup_sha.upper()}\n"
                for arch in ("x86", "x64", "arm64")) +
            "ManifestType: installer\n" + tail),
        f"{PACKAGE_ID}.locale.en-US.yaml": (
            f"# yaml-language-server: $schema={SCHEMA.format('defaultLocale')}\n"
            + head +
            "PackageLocale: en-US\n"
            f"Publisher: {quoted(names['PUBLISHER'])}\n"
            f"PackageName: {quoted(names['PRODUCT'])}\n"
            "License: MIT\n"
            f"ShortDescription: {DESCRIPTION}\n"
            "Description: >-\n"
            "  ZVFMGR adds a \"Hex\" menu and a toolbar button to the Windows File Manager,\n"
            "  and hands the files selected there to the Zolvane hex editor.\n"
            "ManifestType: defaultLocale\n" + tail),
    }
    os.makedirs(folder)
    for name, text in manifests.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8", newline="\n") as f:
            f.write(text)


# Scoop runs the setup program in the app's version folder ($dir, which
# Scoop makes and later links as "current"), quietly, with the switches
# that register the DLL of Scoop's own File Manager on that machine: Scoop
# carries it as x86 and x64 builds only, so on Windows on ARM it installs
# the x64 build, which runs emulated. /D= comes last, bare, as NSIS takes
# it; the uninstaller's _?= likewise.
SCOOP_SWITCHES = {"64bit": ["/FMX64"], "32bit": ["/FM32"], "arm64": ["/FMX64"]}


def write_scoop_manifest(path, version, url, setup_name, setup_sha, description):
    """zvfmgr.json, the name a bucket gives it, valid against Scoop's schema."""
    setup_url = url.rstrip("/") + "/" + setup_name
    manifest = {
        "version": version,
        "description": description,
        "homepage": url,
        "license": "MIT",
        "architecture": {
            arch: {
                "url": setup_url,
                "hash": setup_sha,
                "installer": {"file": setup_name, "args": ["/S"] + switches + ["/D=$dir"]},
            }
            for arch, switches in SCOOP_SWITCHES.items()
        },
        "uninstaller": {"file": "uninstall.exe", "args": ["/S", "_?=$dir"]},
        # Scoop shows these once installed, with the version folder for
        # $original_dir ($dir is "current" by then).
        "notes": [
            "File Manager's WINFILE.INI names the DLL in $original_dir, this version's own folder,",
            "not 'current': scoop update runs this version's uninstaller, then the next version's",
            "setup, which registers the DLL in the next version's folder. The Hex menu shows at",
            "once in a running File Manager; scoop uninstall takes it out again.",
        ],
    }
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(json.dumps(manifest, indent=4, ensure_ascii=True) + "\n")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--out", required=True, help="the release folder to make")
    p.add_argument("--version", required=True)
    p.add_argument("--url", required=True, help="the folder the release is published in")
    p.add_argument("--epoch", required=True, help="the time stamp, in seconds since 1970")
    p.add_argument("--setup", required=True, help="the setup program")
    p.add_argument("--script", required=True, help="the setup program's script")
    p.add_argument("--x86", required=True, help="the 32-bit DLL as the setup program packs it")
    p.add_argument("--x64", required=True, help="the 64-bit DLL as the setup program packs it")
    p.add_argument("--arm64", required=True, help="the ARM64 DLL as the setup program packs it")
    p.add_argument("--license", required=True)
    p.add_argument("--readme", required=True, help="README.txt's text, with @VERSION@, @UNDERLINE@ and @URL@")
    a = p.parse_args()
    if not a.epoch.isdigit():
        fail("no time stamp: set SOURCE_DATE_EPOCH, or build from a git checkout, whose commit time is taken")
    # The zip's entries count from 1980; the DLLs' PE time stamps are 32 bits.
    if not 315532800 <= int(a.epoch) <= 0xFFFFFFFF:
        fail(f"the time stamp {a.epoch} is outside 1980-01-01 to 2106-02-07, the times the zip and the DLLs can carry")
    if not a.url.startswith("https://"):
        fail(f"ZV_RELEASE_URL must be an https URL, not {a.url!r}")

    out = os.path.abspath(a.out)
    work = out + ".part"
    shutil.rmtree(out, ignore_errors=True)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    setup_name = f"ZVFMGR-{a.version}-setup.exe"
    shutil.copyfile(a.setup, os.path.join(work, setup_name))

    with open(a.readme, "rb") as f:
        title = f"ZVFMGR {a.version}".encode()
        readme = crlf(f.read().replace(b"@VERSION@", a.version.encode()).replace(b"@UNDERLINE@", b"=" * len(title))
                      .replace(b"@URL@", a.url.rstrip("/").encode()))
    with open(a.license, "rb") as f:
        license_text = crlf(f.read())
    entries = [("README.txt", readme), ("LICENSE.txt", license_text)]
    for arch, dll in (("x86", a.x86), ("x64", a.x64), ("arm64", a.arm64)):
        with open(dll, "rb") as f:
            entries.append((f"{arch}/ZVFMGR.dll", f.read()))
    write_zip(os.path.join(work, f"ZVFMGR-{a.version}.zip"), entries, int(a.epoch))

    names = read_setup_names(a.script)
    write_manifests(os.path.join(work, "winget", "manifests", "z", "Zolvane", "ZVFMGR", a.version),
                    a.version, a.url, setup_name, sha256(a.setup), names)
    write_scoop_manifest(os.path.join(work, "zvfmgr.json"), a.version, a.url, setup_name, sha256(a.setup),
                         DESCRIPTION)

    files = sorted(os.path.relpath(os.path.join(d, n), work).replace(os.sep, "/")
                   for d, _, names in os.walk(work) for n in names)
    with open(os.path.join(work, "SHA256SUMS"), "w", encoding="utf-8", newline="\n") as f:
        for name in files:
            f.write(f"{sha256(os.path.join(work, name))}  {name}\n")

    os.rename(work, out)
    for name in files + ["SHA256SUMS"]:
        print(f"{os.path.getsize(os.path.join(out, name)):>9}  {name}")


if __name__ == "__main__":
    main()
