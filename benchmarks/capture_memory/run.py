#!/usr/bin/env python3
"""The capture's peak memory against the length of what it captures, side
by side in one run: the same showing with closing holds from 10 seconds to
an hour (and a day with --day, which writes a 15 GB WAV), and whole showings
at frame costs from the default to the largest, a second a step, whose cues
spread over an hour and a half (a 1 GB WAV). Flat is right: the sound is
mixed and written a second at a time, each second as soon as no cue still to
come reaches it. ffmpeg's own peak is shown apart: an MP4's index of every
sound frame grows with its length.

    tests/python benchmarks/capture_memory/run.py [BUILD_DIR] [--day] [--against OTHER_BUILD_DIR]

--against runs each capture with another build's varo-capture too, one
after the other, and gives the ratio of the two peaks; one that runs past
--patience seconds is stopped, and its peak so far shown with ">".
"""

import argparse
import os
import shutil
import subprocess
import tempfile
import time

from peak_memory import high_water_kb


def children_of(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def capture(tool, data, options, output, patience=None):
    """Peak resident memory (KB) of varo-capture itself and of its ffmpeg;
    seconds; bytes written (None when stopped for running past `patience`)."""
    start = time.monotonic()
    proc = subprocess.Popen([tool, "--quiet", "--seed", "1"] + options + ["--data", data, output],
                            stderr=subprocess.DEVNULL if patience else None)
    own = encoder = 0
    # Read until it ends: a peak only grows, and the last reading is near
    # enough the end for a figure meant to be flat.
    while proc.poll() is None:
        own = max(own, high_water_kb(proc.pid) or 0)
        for child in children_of(proc.pid):
            encoder = max(encoder, high_water_kb(child) or 0)
        if patience and time.monotonic() - start > patience:
            proc.terminate()
            proc.wait()
            return own, encoder, time.monotonic() - start, None
        time.sleep(0.02)
    seconds = time.monotonic() - start
    if proc.returncode != 0:
        raise SystemExit("varo-capture failed (status %d)" % proc.returncode)
    size = os.path.getsize(output)
    os.remove(output)
    return own, encoder, seconds, size


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--day", action="store_true", help="a 24-hour hold to WAV too (15 GB on disk)")
    parser.add_argument("--against", help="another build, whose capture runs each row too")
    parser.add_argument("--patience", type=float, default=60, help="seconds the other build's capture may take")
    args = parser.parse_args()
    tool = os.path.join(args.build, "tools", "capture", "varo-capture")
    other = args.against and os.path.join(args.against, "tools", "capture", "varo-capture")
    data = os.path.join(args.build, "data.varo")
    holds = {"wav": [10, 600, 3600] + ([86400] if args.day else []), "mp4": [10, 600, 3600]}
    frame_costs = [1440, 14400, 57600, 1000000]
    work = tempfile.mkdtemp(prefix="varo-capture-memory-")
    try:
        print("%-4s %-20s %17s %13s %9s %11s" % ("kind", "showing", "varo-capture peak", "ffmpeg's peak",
                                                 "time (s)", "output") +
              ("   %-26s %s" % ("the other build: peak, time", "peak ratio") if other else ""))
        runs = [(kind, "hold %d s" % hold, ["--hold", str(hold)]) for kind, lengths in holds.items()
                for hold in lengths]
        runs += [("wav", "frame cost %d us" % cost, ["--frame-cost-us", str(cost)]) for cost in frame_costs]
        first = {}
        for kind, label, options in runs:
            output = os.path.join(work, "film." + kind)
            own, child, seconds, size = capture(tool, data, options, output)
            base = first.setdefault((kind, label.split()[0]), own)
            encoder = "%10.1f MB" % (child / 1024) if child else "%13s" % "-"
            line = "%-4s %-20s %14.1f MB %s %9.1f %8.1f MB   x%.2f of the first" % (
                kind, label, own / 1024, encoder, seconds, size / 2**20, own / base)
            if other:
                theirs, _, their_seconds, finished = capture(other, data, options, output, args.patience)
                mark = "" if finished is not None else ">"
                line += "   %1s%8.1f MB %1s%8.1f s   %1sx%.1f" % (mark, theirs / 1024, mark, their_seconds, mark,
                                                               theirs / own)
            print(line, flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
