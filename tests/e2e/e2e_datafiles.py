#!/usr/bin/env python3
"""Damaged, odd and unreadable datafiles: each is refused with the
load-failure line, or plays. See harness.py for how the player is run."""

import os
import shutil
import sys
import tempfile

import harness
from harness import OTHER_PASSWORD, Run


def group():
    rows = []
    opts = harness.opts
    folder = tempfile.mkdtemp(prefix="varo-corpus-")
    try:
        for name, expected in harness.corpus(folder):
            path = os.path.join(folder, name + ".varo")
            if expected == "plays":
                password = OTHER_PASSWORD if name == "other_password" else None
                run = Run(datafile=path, trace=True, password=password)
                harness.plays_opening(name, run, rows)
            else:
                run = Run(datafile=path)
                harness.check_load_failure(name, run, run.run(), rows)
            run.close()

        # Written under another password, and that password set: it plays.
        run = Run(datafile=os.path.join(folder, "other_password.varo"), trace=True, password=OTHER_PASSWORD)
        harness.plays_opening("other_password with its password set", run, rows)
        run.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    run = Run()
    os.mkdir(os.path.join(run.work, "data.varo"))
    harness.check_load_failure("data.varo is a directory", run, run.run(), rows)
    run.close()

    wrap = harness.run_as_nobody()
    if wrap is None:
        rows.append({"case": "data.varo unreadable", "expected": "load failure",
                     "outcome": "skipped: running as root with no way to drop privileges", "ok": "-"})
    else:
        run = Run(datafile=opts.datafile, wrap=wrap)
        harness.readable_display_for(run)
        os.chmod(os.path.join(run.work, "data.varo"), 0)
        who = "as nobody" if wrap else "as this user"
        harness.check_load_failure("data.varo unreadable (%s)" % who, run, run.run(), rows)
        run.close()
    harness.print_table("Bad datafiles", rows, ["case", "expected", "outcome", "stdout", "ok"])


if __name__ == "__main__":
    sys.exit(harness.main(__file__, group))
