#!/usr/bin/env python3
"""The page's canvas, on a clock the test steps, against varo-capture's
picture of the same seed and moment: equal, pixel for pixel, at a dozen
moments spread over the film (pauses, fades, white flashes and motion) and
on the caption; and again in a second showing after "Play again". Before
Play, the poster is the title as the opening holds it. The page loads
nothing from outside its own folder. The one-file page, opened from the
disk (a file: address), shows the same pictures. Neither page's
Content-Security-Policy refuses anything the page does, and both refuse an
inline event handler and a fetch from elsewhere."""

import concurrent.futures
import os
import subprocess
import time

import web_harness as h
from web_harness import expect

# How many moments of each kind, spread evenly over the film.
CHOSEN = {"pause": 3, "fade": 3, "flash": 2, "motion": 4}
CAPTION_HELD_US = 1000000   # a moment on the caption, after the film's end


def spread(items, n):
    return [items[round(k * (len(items) - 1) / (n - 1))] for k in range(n)] if len(items) >= n else items


def chosen_moments(film):
    picked = []
    for kind, n in CHOSEN.items():
        of_kind = [m for m in film if m[1] == kind]
        expect(len(of_kind) >= n, "the film has %d moments of %s, fewer than %d" % (len(of_kind), kind, n))
        picked += spread(of_kind, n)
    end = [at for at, what in film if what == "end"][0]
    picked.append((end + CAPTION_HELD_US, "caption"))
    return sorted(picked)


def seconds(us):
    return "%d.%06d" % (us // 1000000, us % 1000000)


def capture_picture(folder, datafile, at_us):
    """The capture's picture at film time at_us, as RGB bytes."""
    frames = os.path.join(folder, "frames-%d" % at_us)
    # A window one microsecond long holds exactly the picture at its start.
    h.capture(datafile, frames + "/", "--from", seconds(at_us), "--to", seconds(at_us + 1))
    png = os.path.join(frames, "frame_000000.png")
    return subprocess.run(["convert", png, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout


def first_difference(web, captured):
    if web == captured:
        return None
    for i in range(0, min(len(web), len(captured)), 3):
        if web[i:i + 3] != captured[i:i + 3]:
            pixel = i // 3
            return "%d differing pixels, the first at (%d, %d): page %s, capture %s" % (
                sum(1 for j in range(0, len(web), 3) if web[j:j + 3] != captured[j:j + 3]),
                pixel % 640, pixel // 640, tuple(web[i:i + 3]), tuple(captured[i:i + 3]))
    return "sizes %d and %d" % (len(web), len(captured)) if len(web) != len(captured) else None


def check_showing(page, captured, moments, showing):
    began = time.monotonic()
    for at_us, what in moments:
        page.evaluate("varoTest.showAt(%d)" % at_us)
        difference = first_difference(page.canvas_rgb(), captured[at_us].result())
        expect(difference is None, "%s showing, %s at %s s: %s" % (showing, what, seconds(at_us), difference))
        print("%s showing, %-7s at %10s s: %s (%.1f s)" % (showing, what, seconds(at_us), difference or "equal",
                                                           time.monotonic() - began), flush=True)


def group():
    with h.site() as folder:
        datafile = os.path.join(folder, "data.varo")
        film = h.moments(datafile)
        moments = chosen_moments(film)
        # The opening's second pause: the title held once revealed.
        title_held = [at for at, what in film if what == "pause"][1]
        # The capture's pictures are made two at a time while the page runs.
        with concurrent.futures.ThreadPoolExecutor(2) as pool, h.showing(folder) as show:
            captured = {at: pool.submit(capture_picture, folder, datafile, at)
                        for at in [at for at, _ in moments] + [title_held]}
            page = h.ready_page(show, "?seed=%d&clock=steps" % h.SEED, before=h.POLICY_WATCH)
            difference = first_difference(page.canvas_rgb(), captured[title_held].result())
            print("the poster behind Play: %s" % (difference or "equal to the title held"), flush=True)
            expect(difference is None, "the poster behind Play: %s" % difference)
            page.click("#play")
            check_showing(page, captured, moments, "first")
            # Everything the page loaded came from its own folder: it needs no CDN.
            elsewhere = page.evaluate("performance.getEntriesByType('resource').map(e => e.name)"
                                      ".filter(n => !n.startsWith(location.origin + '/'))")
            expect(not elsewhere, "the page loaded %s from elsewhere" % elsewhere)
            expect(page.state() == "caption", "after the film's end the page is %r, not at the caption" % page.state())

            # A key ends it at the caption; Play again starts a fresh showing
            # of the same seed in the same page.
            page.key("a", "KeyA", 65)
            expect(page.state() == "ended", "a key at the caption left the page %r" % page.state())
            page.click("#again")
            again = [m for m in moments if m[1] in ("flash", "motion")][:3]
            check_showing(page, captured, again, "second")
            h.no_console_errors(page, "frames")
            h.policy_holds(page, "the served page")

            # The one-file page, from the disk.
            page = show.open_blank()
            page.before_each_load(h.POLICY_WATCH)
            page.navigate("file://%s?seed=%d&clock=steps" % (os.path.abspath(h.opts.single), h.SEED))
            state = page.wait_for("['ready', 'failed', 'unsupported'].includes(document.body.dataset.state) && "
                                  "document.body.dataset.state", 60)
            expect(state == "ready", "the one-file page from the disk says %r instead of offering Play: %s" % (
                state, page.evaluate("document.body.innerText")))
            if state == "ready":
                page.click("#play")
                check_showing(page, captured, moments, "one-file page's")
            h.no_console_errors(page, "the one-file page")
            h.policy_holds(page, "the one-file page")


if __name__ == "__main__":
    h.run(group)
