#!/usr/bin/env python3
"""The capture's peak memory against the length of the closing hold: the
same showing captured with holds from 10 seconds to an hour (and a day with
--day, which writes a 15 GB WAV), side by side in one run. Flat is right:
the sound is mixed and written a second at a time. ffmpeg's own peak is
shown apart: an MP4's index of every sound frame grows with its length.

    benchmarks/capture_memory/run.py [BUILD_DIR] [--day]
"""

import argparse
import os
import shutil
import subprocess
import tempfile
import time


def high_water_kb(pid):
    """The process's peak resident memory so far, from /proc."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def children_of(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def capture(tool, data, hold, output):
    """Peak resident memory (KB) of varo-capture itself and of its ffmpeg;
    seconds; bytes written."""
    start = time.monotonic()
    proc = subprocess.Popen([tool, "--quiet", "--seed", "1", "--hold", str(hold), "--data", data, output])
    own = encoder = 0
    # Read until it ends: a peak only grows, and the last reading is near
    # enough the end for a figure meant to be flat.
    while proc.poll() is None:
        own = max(own, high_water_kb(proc.pid) or 0)
        for child in children_of(proc.pid):
            encoder = max(encoder, high_water_kb(child) or 0)
        time.sleep(0.02)
    seconds = time.monotonic() - start
    if proc.returncode != 0:
        raise SystemExit("varo-capture failed (status %d)" % proc.returncode)
    return own, encoder, seconds, os.path.getsize(output)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--day", action="store_true", help="a 24-hour hold to WAV too (15 GB on disk)")
    args = parser.parse_args()
    tool = os.path.join(args.build, "tools", "capture", "varo-capture")
    data = os.path.join(args.build, "data.varo")
    holds = {"wav": [10, 600, 3600] + ([86400] if args.day else []), "mp4": [10, 600, 3600]}
    work = tempfile.mkdtemp(prefix="varo-capture-memory-")
    try:
        print("%-4s %9s %17s %13s %9s %11s" % ("kind", "hold (s)", "varo-capture peak", "ffmpeg's peak",
                                                "time (s)", "output"))
        for kind, lengths in holds.items():
            first = None
            for hold in lengths:
                output = os.path.join(work, "film." + kind)
                own, child, seconds, size = capture(tool, data, hold, output)
                os.remove(output)
                first = first or own
                encoder = "%10.1f MB" % (child / 1024) if child else "%13s" % "-"
                print("%-4s %9d %14.1f MB %s %9.1f %8.1f MB   x%.2f of the 10 s hold" % (
                    kind, hold, own / 1024, encoder, seconds, size / 2**20, own / first), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
