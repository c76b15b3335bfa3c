#!/usr/bin/env python3
"""Set-up failures: no datafile, no sound, no video, no display, the wrong
password, each with and without extra arguments, and a good start beside
them. See harness.py for how the player is run."""

import sys

import harness
from harness import Run, expect, matches, outcome

SOUND_FAILURE = "Error initialising sound system\n"
VIDEO_FAILURE = "Error initialising videocard\n"


def message_case(kind, label, run, status, failure, rows, extra_ok=True):
    """A set-up failure told in a message box: its words, the library's reason after them, status 1."""
    message = run.text("xmessage")
    ok = (status == 1 and message.startswith(failure) and message.endswith("\n")
          and len(message) > len(failure) + 1 and run.text("stdout") == "" and extra_ok
          and not run.leaked_password())
    rows.append({"case": "%s failure, %s" % (kind, label), "expected": "%s message" % kind,
                 "outcome": outcome(run, status), "stdout": repr(message)[:60], "ok": "yes" if ok else "NO"})
    expect(ok, "%s failure (%s): got %s, message %r" % (kind, label, outcome(run, status), message))


def group():
    rows = []
    opts = harness.opts
    extra_args = [[], ["--help"], ["-windowed", "data.varo", "x" * 300]]

    for args in extra_args:
        label = " ".join(a[:12] for a in args) or "no arguments"
        run = Run(args=args)
        harness.check_load_failure("datafile missing, " + label, run, run.run(), rows)
        run.close()

        run = Run(datafile=opts.datafile, args=args, trace=True,
                  sound={"digi_card": "ALSA", "alsa_device": "nosuchpcm"})
        status = run.run()
        modes = [n.words for n in run.trace() if matches(n.words, "set_gfx_mode")]
        # Before the message text mode (GFX_TEXT, -1) is asked for, and no other.
        text_mode_only = bool(modes) and all(w.split()[1] == "-1" for w in modes)
        # alsa-lib's reason goes into the message, not onto the terminal.
        alsa_reason = "nosuchpcm" in run.text("xmessage") and run.text("stderr") == ""
        message_case("sound", label, run, status, SOUND_FAILURE, rows, text_mode_only and alsa_reason)
        run.close()

        run = Run(datafile=opts.datafile, args=args, graphics={"gfx_card": "DGA2"})
        message_case("video", label, run, run.run(), VIDEO_FAILURE, rows)
        run.close()

        run = Run(datafile=opts.datafile, args=args, trace=True)
        harness.plays_opening("good datafile, " + label, run, rows)
        run.close()

    run = Run(datafile=opts.datafile, password="wrongpassword")
    harness.check_load_failure("good datafile, other password set", run, run.run(), rows)
    run.close()

    for display in (None, ":4321"):
        run = Run(datafile=opts.datafile)
        run.env.pop("DISPLAY", None)
        if display:
            run.env["DISPLAY"] = display
        status = run.run()
        err = run.text("stderr").strip()
        ok = status == 1 and len(err.splitlines()) == 1 and "display" in err and run.text("stdout") == ""
        rows.append({"case": "no display (DISPLAY=%s)" % (display or "unset"),
                     "expected": "one line on stderr", "outcome": outcome(run, status),
                     "stdout": err[:60], "ok": "yes" if ok else "NO"})
        expect(ok, "no display %s: got %s, stderr %r" % (display, outcome(run, status), err))
        run.close()
    harness.print_table("Set-up failures", rows, ["case", "expected", "outcome", "stdout", "ok"])


if __name__ == "__main__":
    sys.exit(harness.main(__file__, group))
