#!/usr/bin/env python3
"""Faults of the surroundings: a working directory and HOME it cannot
write, no sound device, a password setting that differs from the file's.
See harness.py for how the player is run."""

import os
import sys

import harness
from harness import Run, default_password, expect


def group():
    rows = []
    opts = harness.opts
    wrap = harness.run_as_nobody()
    if wrap is None:
        rows.append({"case": "working directory not writable", "outcome": "skipped: running as root "
                     "with no way to drop privileges", "ok": "-"})
    else:
        run = Run(datafile=opts.datafile, trace=True, wrap=wrap)
        harness.readable_display_for(run)
        os.chmod(run.work, 0o555)
        os.chmod(run.home, 0o555)
        harness.plays_opening("working directory and HOME not writable%s" % (" (as nobody)" if wrap else ""),
                              run, rows)
        rows[-1]["files"] = " ".join(run.files_left())
        expect(run.files_left() == ["data.varo"], "files were written: %s" % run.files_left())
        run.close()

    run = Run(datafile=opts.datafile, trace=True, no_device=True)
    harness.plays_opening("no sound device", run, rows)
    notes = [n.words for n in run.trace()]
    rows[-1]["outcome"] += ", install_sound %s" % ("succeeded" if "install_sound_done 0" in notes else "FAILED")
    expect("install_sound_done 0" in notes, "no sound device: install_sound failed")
    # alsa-lib's complaints while the library looks for a device are no news to a viewer.
    rows[-1]["outcome"] += ", standard error %s" % ("empty" if run.text("stderr") == "" else "NOT empty")
    expect(run.text("stderr") == "", "no sound device: standard error holds %r" % run.text("stderr")[:400])
    run.close()

    run = Run(datafile=opts.datafile, password=default_password() + "x")
    harness.check_load_failure("password setting differs from the file's", run, run.run(), rows)
    run.close()
    harness.print_table("Environment faults", rows, ["case", "expected", "outcome", "files", "ok"])


if __name__ == "__main__":
    sys.exit(harness.main(__file__, group))
