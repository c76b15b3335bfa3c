#!/usr/bin/env python3
"""A data.varo the page cannot play: missing, damaged in several ways, or
written under another password. Each is refused by the player's own check
and the page says "Error loading VARO TESSIK data!", offers no Play and
shows no picture. A browser without WebAssembly or without Web Audio gets a
plain sentence instead of the film. The console has no error in any case
(for the missing file, but for the browser's own note of its 404)."""

import os
import random
import subprocess

import web_harness as h
from web_harness import expect

# Each refused data.varo: what it is, and how it is made from the good one
# (bytes) and a datafile under another password (bytes).
REFUSED = [
    ("empty", lambda good, other: b""),
    ("cut off in its middle", lambda good, other: good[:len(good) // 2]),
    ("cut off in its last byte", lambda good, other: good[:-1]),
    ("not a datafile at all", lambda good, other: bytes(random.Random(7).getrandbits(8) for _ in range(4096))),
    ("written under another password", lambda good, other: other),
]
OTHER_PASSWORD = "notthefilm"
UNSUPPORTED = [
    ("no WebAssembly", "delete window.WebAssembly", "WebAssembly"),
    ("no Web Audio", "delete window.AudioContext", "Web Audio"),
]


def refused(show, case, missing_file=False):
    page = show.open("")
    state = page.wait_for("['ready', 'failed'].includes(document.body.dataset.state) && "
                          "document.body.dataset.state", 60)
    message = page.evaluate("document.getElementById('message').textContent")
    shown = page.evaluate("[...document.querySelectorAll('.over')].filter(e => getComputedStyle(e).display "
                          "!== 'none').map(e => e.id)")
    print("%-45s %s: %r, showing %s" % (case, state, message, shown), flush=True)
    expect(state == "failed" and message == h.LOAD_FAILURE, "%s: the page says %r (%s)" % (case, message, state))
    expect(shown == ["failed"], "%s: the page shows %s, not the message alone" % (case, shown))
    expect(page.evaluate("varoState().firstPictureAt") is None, "%s: a picture was drawn" % case)
    errors = page.errors
    if missing_file:
        errors = [e for e in errors if not (e.startswith("log (network)") and "data.varo" in e)]
    expect(not errors, "%s: the console has errors: %s" % (case, errors))
    page.close()


def group():
    with h.site() as folder, h.showing(folder) as show:
        served = os.path.join(folder, "data.varo")
        with open(served, "rb") as f:
            good = f.read()
        other_path = os.path.join(folder, "other.varo")
        subprocess.run([h.opts.datafile_tool, other_path], check=True,
                       env=dict(os.environ, VARO_DATAFILE_PASSWORD=OTHER_PASSWORD))
        with open(other_path, "rb") as f:
            other = f.read()

        for case, script, named in UNSUPPORTED:
            page = show.open("", before=script)
            page.wait_for("document.body.dataset.state === 'unsupported'", 30)
            sentence = page.evaluate("document.getElementById('unsupported').textContent")
            print("%-45s %r" % (case, sentence), flush=True)
            expect(named in sentence, "%s: the page says %r" % (case, sentence))
            expect(not page.evaluate("performance.getEntriesByType('resource')"
                                     ".some(e => e.name.endsWith('varo.js'))"),
                   "%s: the page loaded the film's script anyway" % case)
            h.no_console_errors(page, case)
            page.close()

        # The same folder serves each refused data.varo in turn.
        os.remove(served)
        refused(show, "no data.varo", missing_file=True)
        for what, made in REFUSED:
            with open(served, "wb") as f:
                f.write(made(good, other))
            refused(show, "data.varo %s" % what)


if __name__ == "__main__":
    h.run(group)
