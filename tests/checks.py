"""What the release's and the demo's tests share: each check says what it
checked, and on a failure what was expected and what came back; finish()
ends the case with a non-zero exit code when any check failed."""
import sys

failures = []


def check(ok, what, expected=None, got=None):
    if ok:
        print(f"ok: {what}")
    else:
        detail = "" if expected is None else f": expected {expected!r}, got {got!r}"
        print(f"FAILED: {what}{detail}")
        failures.append(what)
    return ok


def finish():
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print("all checks passed")
