#!/usr/bin/env python3
"""The player under memcheck: a whole showing, and the load failure.

Under memcheck the film's drawing slows it by about a third (75 s to the
caption instead of 57 s here) while it mostly rests, so a whole showing
costs about two minutes of one core: affordable, and it covers every
scene, the end wait and the release. The refused files show the
load-failure path frees everything the check read, whatever the damage.
See harness.py for how the player is run.
"""

import os
import shutil
import sys
import tempfile
import time

import harness
from harness import Run, expect, outcome

MEMCHECK = ["valgrind", "--tool=memcheck", "--error-exitcode=9", "--leak-check=full",
            "--errors-for-leak-kinds=definite", "--suppressions=" + os.path.join(harness.HERE, "valgrind.supp")]


def group():
    opts = harness.opts
    folder = tempfile.mkdtemp(prefix="varo-corpus-")
    harness.corpus(folder)
    cases = [
        # name, datafile, moment to press a key at, expected status
        ("whole showing, a key in the end wait", opts.datafile, [("end_wait", 1)], 0),
        ("load failure: no datafile", None, None, 1),
        ("load failure: cut inside the sheet", "stream_cut_in_sheet_pixels", None, 1),
        ("load failure: a sample where the sheet goes", "wrong_kind_at_8", None, 1),
        ("load failure: file cut short on disk", "file_cut_at_1000", None, 1),
    ]
    rows = []
    try:
        for name, datafile, moment, expected in cases:
            if datafile and not os.path.isabs(datafile):
                datafile = os.path.join(folder, datafile + ".varo")
            run = Run(datafile=datafile, trace=True)
            log = os.path.join(run.dir, "valgrind.log")
            run.wrap = MEMCHECK + ["--log-file=" + log]
            run.start()
            if moment:
                reached = run.wait_for(moment, timeout=400)
                expect(reached is not None, "%s: the moment never came" % name)
                time.sleep(1.0)
                harness.xdotool("key", "a")
            status = run.wait(60)
            with open(log, errors="replace") as f:
                report = f.read()
            summary = [l.split("== ")[-1].strip() for l in report.splitlines()
                       if "ERROR SUMMARY" in l or "definitely lost" in l]
            ok = status == expected and not run.hung
            rows.append({"case": name, "outcome": outcome(run, status), "memcheck": "; ".join(summary),
                         "ok": "yes" if ok else "NO"})
            if not expect(ok, "%s under memcheck: %s (9 = memcheck found errors)" % (name, outcome(run, status))):
                print(report[-6000:])
            run.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    harness.print_table("Under valgrind memcheck", rows, ["case", "outcome", "memcheck", "ok"])


if __name__ == "__main__":
    sys.exit(harness.main(__file__, group))
