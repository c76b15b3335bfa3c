"""What every web test group shares: the options, the unpacked zip, the
showing varo-capture makes of the same film, and the verdict.

Each group is a module of its own (web_<group>.py) run by CTest:

    web_frames.py --engine firefox --zip Z --capture C --moments-tool M --datafile-tool D

Every page is opened by browser.Showing in a fresh headless browser of the
engine given (Chromium or Firefox ESR); the page's console must stay free of
errors throughout.
"""

import argparse
import contextlib
import os
import shutil
import subprocess
import sys
import time
import zipfile

from browser import ENGINES, NoAnswer, Showing
from verdict import expect, fail, failures, report  # noqa: F401  (shared by every harness)
import ending

SEED = 1
ZIP_FILES = ["index.html", "varo.js", "varo.wasm", "data.varo", "LICENSE"]
LOAD_FAILURE = "Error loading VARO TESSIK data!"

# The live region's words, kept from the page's start in `announced`.
LISTEN_TO_ANNOUNCEMENTS = """
window.announced = [];
document.addEventListener('DOMContentLoaded', () => {
  new MutationObserver(() => {
    const t = document.getElementById('announce').textContent;
    if (t) announced.push(t);
  }).observe(document.getElementById('announce'), { childList: true, characterData: true, subtree: true });
});
"""

# Every refusal of the page's Content-Security-Policy, from the page's start.
POLICY_WATCH = """
window.refused = [];
document.addEventListener('securitypolicyviolation', (e) => {
  refused.push(e.effectiveDirective + ' ' + (e.blockedURI || 'inline'));
}, true);
"""
# What the policy must refuse, tried in the page: an inline event handler
# (as an injected attribute would run) and a fetch from another server.
REFUSED_BY_POLICY = """(async () => {
  const b = document.createElement('button');
  b.setAttribute('onclick', 'window.handlerRan = true');
  document.body.appendChild(b);
  b.click();
  b.remove();
  let fetched = true;
  try { await fetch('http://192.0.2.1/'); } catch (e) { fetched = false; }
  await new Promise(r => setTimeout(r, 100));
  return { handlerRan: !!window.handlerRan, fetched: fetched, refused: refused.splice(0) };
})()"""

opts = None


@contextlib.contextmanager
def site(datafile="zip"):
    """A fresh folder holding the zip's files, with `datafile` as its
    data.varo: "zip" keeps the zip's own, None leaves it out, else a path.
    Removed again afterwards."""
    folder = ending.scratch("varo-web-")
    try:
        with zipfile.ZipFile(opts.zip) as z:
            expect(sorted(z.namelist()) == sorted(ZIP_FILES), "the zip holds %s" % z.namelist())
            z.extractall(folder)
        if datafile is None:
            os.remove(os.path.join(folder, "data.varo"))
        elif datafile != "zip":
            shutil.copyfile(datafile, os.path.join(folder, "data.varo"))
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def moments(datafile):
    """The film's moments from varo-film-moments: [(microseconds, what)]."""
    out = subprocess.run([opts.moments_tool, datafile, str(SEED)], capture_output=True, text=True, check=True)
    return [(int(at), what) for at, what in (line.split() for line in out.stdout.splitlines())]


def capture(datafile, output, *extra):
    subprocess.run([opts.capture, "--quiet", "--data", datafile, "--seed", str(SEED)] + list(extra) + [output],
                   check=True)


def showing(folder, **options):
    """The folder served and opened in a fresh browser of the run's engine."""
    return Showing(folder, opts.engine, **options)


def ready_page(show, query, before=None):
    """A page opened with `query`, once its data.varo is loaded."""
    page = show.open(query, before=before)
    state = page.wait_for("['ready', 'failed'].includes(document.body.dataset.state) && "
                          "document.body.dataset.state", 60)
    if not expect(state == "ready", "the page says %r instead of offering Play" % state):
        raise SystemExit(report())
    return page


def policy_holds(page, case):
    """The page ran with nothing refused by its policy, and the policy
    refuses what it should."""
    refused = page.evaluate("refused.splice(0)")
    expect(not refused, "%s: the page's policy refused %s" % (case, refused))
    tried = page.evaluate(REFUSED_BY_POLICY)
    expect(not tried["handlerRan"] and not tried["fetched"] and len(tried["refused"]) == 2,
           "%s: an inline handler ran (%s) or another server was fetched (%s); refused: %s" % (
               case, tried["handlerRan"], tried["fetched"], tried["refused"]))
    print("%s: the policy refused nothing the page does, and refused %s" % (case, tried["refused"]), flush=True)


def no_console_errors(page, case):
    expect(not page.errors, "%s: the console has errors: %s" % (case, page.errors))


def main(group):
    global opts
    parser = argparse.ArgumentParser()
    parser.add_argument("--engine", choices=ENGINES, default="chromium")
    parser.add_argument("--zip", required=True)
    parser.add_argument("--capture", required=True)
    parser.add_argument("--moments-tool", required=True)
    parser.add_argument("--datafile-tool", required=True)
    parser.add_argument("--match-tool", help="varo-sound-match, which finds each cue in a recording")
    parser.add_argument("--single", required=True, help="the one-file page, varo-<version>-web-single.html")
    opts = parser.parse_args()
    began = time.monotonic()
    try:
        group()
    except NoAnswer as stuck:
        # Its Showing has ended by now: the browser, its sound server and
        # the page's server are gone.
        fail(str(stuck))
    print("%.1f s in %s" % (time.monotonic() - began, opts.engine), flush=True)
    return report()


def run(group):
    """The group's status, or its end by a signal (see tests/ending.py)."""
    sys.exit(ending.run(lambda: main(group)))
