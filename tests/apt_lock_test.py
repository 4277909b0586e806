#!/usr/bin/env python3
"""tools/setup.sh waits for apt's package lock when another apt-get or dpkg
holds it, instead of failing. The packages are looked up and installed in
an apt and dpkg tree of the test's own (APT_CONFIG moves apt's, and
DPKG_ADMINDIR dpkg's, folders there), where every package is missing and
none can be found. A stand-in lock holder, a process named apt-get, holds
that tree's frontend lock as apt and dpkg do (an fcntl lock): the script
must still be waiting for it when the holder lets go, and then go on to
apt-get install, which finds no package there and ends the job."""
import argparse
import os
import shutil
import subprocess
import sys
import threading

from checks import check, finish

HOLDER = """
import ctypes, fcntl, sys
ctypes.CDLL(None).prctl(15, b"apt-get", 0, 0, 0)  # PR_SET_NAME, as pgrep sees it
lock = open(sys.argv[1], "w")
fcntl.lockf(lock, fcntl.LOCK_EX)
print("held", flush=True)
sys.stdin.readline()
fcntl.lockf(lock, fcntl.LOCK_UN)
print("released", flush=True)
"""

# What shows that the script waits for the lock: its own words, or apt's.
WAITING = ("Another apt-get or dpkg is running: waiting", "Waiting for cache lock")


def package_tree(top):
    """An apt and dpkg tree with no packages and no sources."""
    shutil.rmtree(top, ignore_errors=True)
    for d in ("var/lib/dpkg", "etc/apt/sources.list.d", "etc/apt/apt.conf.d", "etc/apt/preferences.d",
              "var/lib/apt/lists/partial", "var/cache/apt/archives/partial"):
        os.makedirs(os.path.join(top, d))
    for f in ("var/lib/dpkg/status", "var/lib/dpkg/lock-frontend", "etc/apt/sources.list"):
        open(os.path.join(top, f), "w").close()
    conf = os.path.join(top, "apt.conf")
    with open(conf, "w") as f:
        f.write(f'Dir "{top}/";\n')
    return {"APT_CONFIG": conf, "DPKG_ADMINDIR": os.path.join(top, "var", "lib", "dpkg")}


def main():
    p = argparse.ArgumentParser(description="tools/setup.sh's wait for apt's lock.")
    p.add_argument("--source", required=True)
    p.add_argument("--work", required=True)
    args = p.parse_args()
    top = os.path.abspath(args.work)
    env = dict(os.environ, **package_tree(top))
    env.pop("DEBIAN_FRONTEND", None)
    try:
        r = subprocess.run(["dpkg-query", "-W", "cmake"], env=env, capture_output=True, text=True)
        if r.returncode == 0:
            sys.exit(f"dpkg-query does not read the test's tree (DPKG_ADMINDIR): {r.stdout}")
        script = ["sh", os.path.join(args.source, "tools", "setup.sh"), "demo"]
        if os.getuid() != 0:
            r = subprocess.run(script, env=env, capture_output=True, text=True)
            check(r.returncode == 1 and "Installing them needs root" in r.stderr,
                  "not root: the missing packages are named, and root asked for", 1, f"{r.returncode}: {r.stderr}")
            finish()
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, os.path.join(env["DPKG_ADMINDIR"], "lock-frontend")],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            check(holder.stdout.readline().strip() == "held", "the stand-in holds the frontend lock")
            job = subprocess.Popen(script, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            said = []
            waiting = threading.Event()
            seen = threading.Event()  # the waiting, or the job's end

            def read():
                for line in job.stdout:
                    said.append(line)
                    print("  | " + line, end="")
                    if any(w in line for w in WAITING):
                        waiting.set()
                        seen.set()
                seen.set()
            reader = threading.Thread(target=read)
            reader.start()
            # A generous limit: the script says it waits at once.
            seen.wait(300)
            check(waiting.is_set(), "the script says that it waits for the lock", WAITING, "".join(said)[-600:])
            check(job.poll() is None, "the script is still waiting while the lock is held", "running",
                  f"ended with {job.returncode}")
            holder.stdin.write("\n")
            holder.stdin.flush()
            check(holder.stdout.readline().strip() == "released", "the stand-in lets go of the lock")
            holder.wait()  # and ends: no apt-get, not even a zombie, is left
            code = job.wait(timeout=900)
            reader.join()
            text = "".join(said)
            check(code != 0 and "Unable to locate package" in text,
                  "once the lock is free, apt-get install runs (and finds no package in the test's tree)",
                  "Unable to locate package", f"{code}: {text[-600:]}")
            check("Unable to acquire the dpkg frontend lock" not in text and "Could not get lock" not in text.replace(
                "Waiting for cache lock: Could not get lock", ""), "no step failed for the lock", "", text[-600:])
        finally:
            if holder.poll() is None:
                holder.kill()
            holder.wait()
    finally:
        shutil.rmtree(top, ignore_errors=True)
    finish()


if __name__ == "__main__":
    main()
