#!/usr/bin/env python3
"""The suite's last test: no process that a test started from this build tree
is left running once the tests are done.

    LeftoverProcessesTest.py BUILD_DIR

A process is the build tree's when its program lies in BUILD_DIR (torvi-sim,
torvi-chip, torviflash, torvi-station, a test program) or when its
environment names BUILD_DIR in TORVI_TEST_TREE, as the test support and
tools/check-docs.py give every process they start (ser2net, a shell of a
docs block). Processes of the test run still going (below the CTest that
runs this test) are not counted; neither is any process of another build
tree, so a second run of the suite on the same machine is no leftover of
this one. What is found is named, then ended, so that the next run starts
clean; the test fails.
"""

import os
import signal
import sys

MARKER = "TORVI_TEST_TREE"


def processes():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def state_and_parent(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return fields[0], int(fields[1])
    except (OSError, IndexError, ValueError):
        return "X", 0


def program(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""


def marked(pid, tree):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return f"{MARKER}={tree}".encode() in f.read().split(b"\0")
    except OSError:
        return False


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


def under(pid, ancestor):
    """Whether ancestor is pid itself or one of its ancestors."""
    seen = set()
    while pid > 1 and pid not in seen:
        if pid == ancestor:
            return True
        seen.add(pid)
        pid = state_and_parent(pid)[1]
    return False


def leftovers(tree):
    run = os.getppid()  # the CTest that runs this test
    found = []
    for pid in processes():
        state, _ = state_and_parent(pid)
        if pid == os.getpid() or state in "ZX" or under(pid, run):
            continue
        if program(pid).startswith(tree + os.sep) or marked(pid, tree):
            found.append(pid)
    return found


def main():
    if len(sys.argv) != 2:
        print("usage: LeftoverProcessesTest.py BUILD_DIR", file=sys.stderr)
        return 2
    tree = os.path.realpath(sys.argv[1])
    found = leftovers(tree)
    for pid in found:
        print(f"left running: pid {pid}: {command_line(pid)}", file=sys.stderr)
    for pid in found:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    if found:
        print(f"{len(found)} process(es) of {tree} left behind by the tests (now ended)", file=sys.stderr)
        return 1
    print(f"ok: no process of {tree} is left running")
    return 0


if __name__ == "__main__":
    sys.exit(main())
