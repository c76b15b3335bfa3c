#!/usr/bin/env python3
"""The page's sound, for a whole showing on a clock the test steps, rendered
offline through the page's own Web Audio graph, against varo-capture's WAV of
the same seed: the page plays the capture's cues at the capture's moments,
each starts where the capture's does (within a millisecond, and here to the
sample), and the two tracks differ by less than one 16-bit step anywhere,
after the clipping a sound device does (the capture rounds down, the page
mixes in floating point)."""

import json
import os

import web_harness as h
from web_harness import expect

HERE = os.path.dirname(os.path.abspath(__file__))
ONE_MS_FRAMES = 44
MOST_DIFFERENCE = 1.0   # in 16-bit steps


def group():
    with h.site() as folder:
        datafile = os.path.join(folder, "data.varo")
        h.capture(datafile, os.path.join(folder, "sound.wav"))
        cues = [at for at, what in h.moments(datafile) if what == "cue"]
        with h.showing(folder) as show:
            page = h.ready_page(show, "?seed=%d&clock=steps" % h.SEED)
            page.click("#play")
            page.evaluate("varoTest.showAt(1e15)")
            expect(page.state() == "caption", "the stepped showing ended at %r, not the caption" % page.state())

            expect(page.evaluate("varoTest.cueMoments()") == cues,
                   "the page's cue moments differ from the film's: %s" % page.evaluate("varoTest.cueMoments()"))
            with open(os.path.join(HERE, "compare_sound.js")) as f:
                result = page.evaluate(f.read() + "('sound.wav')")
            lags = [lag for _, lag in result["cueLags"]]
            worst = max(lags, key=abs) if lags else None
            print(json.dumps({k: v for k, v in result.items() if k != "cueLags"}))
            print("%d cues; the largest shift against the capture's: %s sample frames" % (len(lags), worst))
            expect(len(lags) == len(cues), "the page played %d cues, the film has %d" % (len(lags), len(cues)))
            late = [(us, lag) for us, lag in result["cueLags"] if abs(lag) > ONE_MS_FRAMES]
            expect(not late, "cues more than 1 ms from the capture's (moment, frames): %s" % late)
            expect(result["maxDiff"] < MOST_DIFFERENCE,
                   "the tracks differ by up to %.2f steps" % result["maxDiff"])
            h.no_console_errors(page, "sound")


if __name__ == "__main__":
    h.run(group)
