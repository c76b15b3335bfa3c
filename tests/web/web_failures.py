#!/usr/bin/env python3
"""What the page says when it cannot play, and that it says it of the right
file: varo.js, varo.wasm or data.varo missing or damaged, and data.varo
refused by the player's own check (damaged in several ways, or written
under another password) each get their own sentence under the page's
headline, announced to screen readers, with no Play, no Fullscreen and no
picture. A browser without WebAssembly or Web Audio gets a plain sentence
instead of the film. A server that sends varo.wasm under the wrong type
still gets the film, with a note. In every case each file is downloaded at
most once and the console has no error (but for the browser's own note of a
missing file)."""

import json
import os
import random
import subprocess
import sys

import web_harness as h
from browser import PageError
from web_harness import expect, fail

CANNOT_PLAY = "The film cannot play here."
OTHER_PASSWORD = "notthefilm"
NOT_WASM = bytes(random.Random(3).getrandbits(8) for _ in range(4096))


def cut_in_half(data):
    return data[:len(data) // 2]


# Each broken folder: what it is, the file, what becomes of it (None: it is
# gone), the headline, and words the sentence under it must hold.
BROKEN = [
    ("no varo.js", "varo.js", None, CANNOT_PLAY, ["varo.js", "could not be loaded"]),
    ("varo.js cut off", "varo.js", cut_in_half, CANNOT_PLAY, ["varo.js", "is damaged"]),
    ("no varo.wasm", "varo.wasm", None, CANNOT_PLAY, ["varo.wasm", "404"]),
    ("varo.wasm not WebAssembly", "varo.wasm", lambda data: NOT_WASM, CANNOT_PLAY, ["varo.wasm", "is damaged"]),
    ("varo.wasm cut off", "varo.wasm", cut_in_half, CANNOT_PLAY, ["varo.wasm", "is damaged"]),
    ("no data.varo", "data.varo", None, h.LOAD_FAILURE, ["data.varo", "404"]),
]
# Each data.varo the check refuses: what it is, and how it is made from the
# good one and one under another password.
REFUSED = [
    ("empty", lambda good, other: b""),
    ("cut off in its middle", lambda good, other: good[:len(good) // 2]),
    ("cut off in its last byte", lambda good, other: good[:-1]),
    ("not a datafile at all", lambda good, other: bytes(random.Random(7).getrandbits(8) for _ in range(4096))),
    ("written under another password", lambda good, other: other),
]
UNSUPPORTED = [
    ("no WebAssembly", "delete window.WebAssembly", "WebAssembly"),
    ("no Web Audio", "delete window.AudioContext", "Web Audio"),
]
FILES = ["varo.js", "varo.wasm", "data.varo"]



def downloads(page):
    """How many times the page asked for each of its files."""
    return page.evaluate("(() => { const n = {}; for (const e of performance.getEntriesByType('resource')) "
                         "{ const f = e.name.split('/').pop(); n[f] = (n[f] || 0) + 1; } return n; })()")


def each_once(page, case):
    counts = downloads(page)
    twice = {f: n for f, n in counts.items() if f in FILES and n > 1}
    expect(not twice, "%s: downloaded more than once: %s" % (case, twice))


def refused(show, case, headline, words, missing=None):
    page = show.open("", before=h.LISTEN_TO_ANNOUNCEMENTS, cache=False)
    state = page.wait_for("['ready', 'failed'].includes(document.body.dataset.state) && "
                          "document.body.dataset.state", 60)
    message, reason = page.evaluate("['message', 'reason'].map(i => document.getElementById(i).textContent)")
    shown = page.evaluate("[...document.querySelectorAll('.over, #controls button')].filter(e => "
                          "getComputedStyle(e).display !== 'none').map(e => e.id)")
    print("%-42s %s: %r %r" % (case, state, message, reason), flush=True)
    expect(state == "failed" and message == headline, "%s: the page says %r (%s)" % (case, message, state))
    expect(any(all(w in reason for w in choice) for choice in (words if isinstance(words[0], list) else [words])),
           "%s: %r does not say %s" % (case, reason, words))
    expect(shown == ["failed"], "%s: the page shows %s, not the message alone" % (case, shown))
    try:
        page.wait_for("announced.some(t => t.includes(%s))" % json.dumps(reason), 5)
    except PageError:
        fail("%s: the screen reader heard only %s" % (case, page.evaluate("announced")))
    expect(page.evaluate("window.varoState ? varoState().firstPictureAt : null") is None,
           "%s: a picture was drawn" % case)
    each_once(page, case)
    errors = [e for e in page.errors if not (missing and e.startswith("log (network)") and missing in e)]
    expect(not errors, "%s: the console has errors: %s" % (case, errors))
    page.close()


# Firefox's streaming compile of a cut-off module mostly fails as "out of
# memory", which the page cannot tell from a broken download, and at times
# (on a loaded machine) as the compile error it is: either is the page's right word.
FIREFOX_WORDS = {"varo.wasm cut off": [["varo.wasm", "could not be loaded"], ["varo.wasm", "is damaged"]]}


def broken_files(show, folder):
    for case, name, change, headline, words in BROKEN:
        if show.engine == "firefox":
            words = FIREFOX_WORDS.get(case, words)
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            good = f.read()
        if change is None:
            os.remove(path)
        else:
            with open(path, "wb") as f:
                f.write(change(good))
        try:
            refused(show, case, headline, words, missing=name if change is None else None)
        finally:
            with open(path, "wb") as f:
                f.write(good)


def refused_datafiles(show, folder):
    served = os.path.join(folder, "data.varo")
    with open(served, "rb") as f:
        good = f.read()
    other_path = os.path.join(folder, "other.varo")
    subprocess.run([h.opts.datafile_tool, other_path], check=True,
                   env=dict(os.environ, VARO_DATAFILE_PASSWORD=OTHER_PASSWORD))
    with open(other_path, "rb") as f:
        other = f.read()
    try:
        for what, made in REFUSED:
            with open(served, "wb") as f:
                f.write(made(good, other))
            refused(show, "data.varo %s" % what, h.LOAD_FAILURE, ["data.varo", "refused"])
    finally:
        with open(served, "wb") as f:
            f.write(good)


def unsupported(show):
    for case, script, named in UNSUPPORTED:
        page = show.open("", before=script)
        page.wait_for("document.body.dataset.state === 'unsupported'", 30)
        sentence = page.evaluate("document.getElementById('unsupported').textContent")
        print("%-42s %r" % (case, sentence), flush=True)
        expect(named in sentence, "%s: the page says %r" % (case, sentence))
        expect(not page.evaluate("performance.getEntriesByType('resource')"
                                 ".some(e => e.name.endsWith('varo.js'))"),
               "%s: the page loaded the film's script anyway" % case)
        expect(page.evaluate("getComputedStyle(document.getElementById('fullscreen')).display") == "none",
               "%s: the page offers Fullscreen" % case)
        h.no_console_errors(page, case)
        page.close()


def wrong_type(folder):
    """varo.wasm as application/octet-stream: the film plays from the one download."""
    server = [sys.executable, "-u", os.path.join(os.path.dirname(os.path.abspath(__file__)), "wrong_type_server.py")]
    with h.showing(folder, server=server) as show:
        page = h.ready_page(show, "?from=50")
        note = page.evaluate("document.getElementById('note').textContent")
        print("%-42s %r" % ("varo.wasm sent as application/octet-stream", note), flush=True)
        expect("application/octet-stream" in note, "under the wrong type the page notes %r" % note)
        page.click("#play")
        page.wait_for("varoState().firstPictureAt !== null", 10)
        each_once(page, "the wrong type")
        h.no_console_errors(page, "the wrong type")


def group():
    with h.site() as folder:
        with h.showing(folder) as show:
            page = h.ready_page(show, "")
            each_once(page, "a good folder")
            h.no_console_errors(page, "a good folder")
            page.close()
            unsupported(show)
            broken_files(show, folder)
            refused_datafiles(show, folder)
        wrong_type(folder)


if __name__ == "__main__":
    h.run(group)
