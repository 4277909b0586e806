#!/usr/bin/env python3
"""The demo's tests: zvdemo.exe run as tools/setup.sh demo runs it, under
Wine in the build's prefix.

  cases      demo --cases shows every case of the README's "What the user
             sees", in the table's order, each as a numbered part with the
             box's caption and the message the table gives
  pictures   two runs of demo --pictures give the same bytes

Each prints what it checked and what came back, and exits non-zero when
anything differs.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

from checks import check, finish


def demo(args, *options):
    r = subprocess.run(args.run + [args.demo] + list(options), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    return r.returncode, r.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def table_messages(readme):
    """(case, pattern) for each row of "What the user sees": the first
    quoted text of its message, with PATH and PROGRAM standing for any path
    and N for any number."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    section = text.split("### What the user sees", 1)[1].split("\n### ", 1)[0]
    rows = [line for line in section.splitlines() if line.startswith("| ") and not line.startswith("| Case")]
    found = []
    for row in rows:
        case, message = [cell.strip() for cell in row.strip("|").split(" | ", 1)]
        quoted = re.search(r'"([^"]+)"', message)
        if not quoted:
            sys.exit(f"README.md: the message of \"{case}\" quotes nothing the user reads")
        stands = {"PATH": r"\S.*", "PROGRAM": r"\S.*", "N": r"\d+"}
        pattern = "".join(stands.get(token) or re.escape(token)
                          for token in re.split(r"\b(PATH|PROGRAM|N)\b", quoted.group(1)))
        found.append((case, pattern))
    return found


def case_cases(args):
    expected = table_messages(args.readme)
    check(len(expected) == 10, "the README lists the ten cases", 10, len(expected))
    # The 64-bit demo drives its DLL as today's File Manager either way.
    for host in ("NT", "today"):
        code, out = demo(args, "--cases", *(["--today"] if host == "today" else []))
        check(code == 0, f"{host}: demo --cases exits 0", 0, code)
        if host == "NT" and "32-bit) loads" in out:
            # The sample file named in Cyrillic arrives as "??????.bin".
            check('writes "?" for each character that the code page lacks' in out,
                  "NT: the demo says why a name arrives with \"?\"", "an explanation", out[:1500])
        shown = out.split("What the user sees when something is in the way", 1)
        check(len(shown) == 2, f"{host}: demo --cases comes to the cases", "a part for them", out[-800:])
        parts = re.split(r"^(\d+)\. ", shown[-1], flags=re.M)[1:]
        numbers = [int(n) for n in parts[0::2]]
        check(numbers == list(range(1, len(expected) + 1)), f"{host}: one numbered part per case, in order",
              list(range(1, len(expected) + 1)), numbers)
        for (case, pattern), body in zip(expected, parts[1::2]):
            boxes = re.findall(r"^    box \[([^\]]+)\]:\n((?:        .*\n?)*)", body, re.M)
            text = "\n".join(f"[{b[0]}]\n{b[1]}" for b in boxes).replace("\n        ", "\n")
            check(boxes and all(b[0] for b in boxes), f"{host}, {case}: the box's caption is shown",
                  "box [CAPTION]", body[:300])
            check(re.search(pattern, text) is not None,
                  f"{host}, {case}: the box (caption or text) says what the README says", pattern, body[:600])
    finish()


def case_pictures(args):
    folders = [os.path.join(args.work, f"run{i}") for i in (1, 2)]
    shutil.rmtree(args.work, ignore_errors=True)
    try:
        for folder in folders:
            os.makedirs(folder)
            code, out = demo(args, "--pictures", "Z:" + folder.replace("/", "\\"))
            check(code == 0, f"demo --pictures into {os.path.basename(folder)} exits 0", 0, f"{code}: {out[-600:]}")
        for name in ("hex-menu.png", "about.png"):
            pictures = []
            for folder in folders:
                path = os.path.join(folder, name)
                pictures.append(open(path, "rb").read() if os.path.exists(path) else None)
            check(pictures[0] is not None and pictures[0][:8] == b"\x89PNG\r\n\x1a\n",
                  f"{name} is a .png", "a .png", pictures[0][:8] if pictures[0] else None)
            check(pictures[0] == pictures[1], f"{name} is byte for byte the same in both runs",
                  "the same bytes", "different bytes")
    finally:
        shutil.rmtree(args.work, ignore_errors=True)
    finish()


def main():
    p = argparse.ArgumentParser(description="The demo's tests.")
    p.add_argument("--demo", required=True, help="zvdemo.exe")
    p.add_argument("--readme", required=True, help="README.md")
    p.add_argument("--work", required=True, help="a scratch folder of the tests")
    p.add_argument("case", choices=["cases", "pictures"])
    p.add_argument("run", nargs=argparse.REMAINDER, help="the command that runs a program under Wine")
    args = p.parse_args()
    args.work = os.path.abspath(args.work)
    {"cases": case_cases, "pictures": case_pictures}[args.case](args)


if __name__ == "__main__":
    main()
