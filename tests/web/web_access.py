#!/usr/bin/env python3
"""The page for phones, keyboards and screen readers. In a large and a
small window and on a phone held both ways, through every screen (Play,
the film, its caption, Play again): every control at least 44 px each way,
and the controls never over the picture. By keyboard alone: Play has the
focus when offered, Tab reaches Stop and Fullscreen while the film plays
and on its caption without ending it, Enter on Stop ends the film, and the
focus is on "Play again" afterwards. The canvas has a name, and the live
region announces loading, ready, playing and ended in turn. The hint under
Play speaks of the input last used: tap, click or key. The poster names
the film and gives its running time, the film's own length. Before Play, every text over the dimmed poster
stands out from every pixel under it by 4.5:1 at least, in a tall window
and in a wide one; the hint names no control that is not on screen; and
the focus the page gives Play on load is shown, as the keyboard's is."""

import re
import subprocess

import web_harness as h
from web_harness import expect

SMALLEST_CONTROL_PX = 44
# name, width, height, a touch screen with no mouse
WINDOWS = [
    ("1920x1080", 1920, 1080, False),
    ("1280x720", 1280, 720, False),
    ("phone upright", 390, 844, True),
    ("phone sideways", 844, 390, True),
]
# How the viewer last acted, and a word the hint must then hold.
HINTS = [
    ("tap", "Tap"),
    ("click", "Click"),
    ("key", "Esc"),
]
CAPTION_FROM_S = 50.6
ANNOUNCED_IN_TURN = ["Loading", "ready", "Playing", "ended"]


# Every control on screen now: its id and box, and the picture's box.
LAYOUT = """(() => {
  const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
  return {
    picture: box(document.getElementById('film')),
    controls: [...document.querySelectorAll('button')].filter(b => b.getClientRects().length)
      .map(b => ({ id: b.id, box: box(b), bar: !!b.closest('#controls') })),
  };
})()"""


def overlaps(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def check_layout(page, where, screen):
    layout = page.evaluate(LAYOUT)
    expect(layout["controls"], "%s, %s: no control on screen" % (where, screen))
    for c in layout["controls"]:
        x0, y0, x1, y1 = c["box"]
        expect(min(x1 - x0, y1 - y0) >= SMALLEST_CONTROL_PX,
               "%s, %s: %s is %.0f by %.0f px" % (where, screen, c["id"], x1 - x0, y1 - y0))
        if c["bar"]:
            expect(not overlaps(c["box"], layout["picture"]),
                   "%s, %s: %s at %s is over the picture at %s" % (where, screen, c["id"], c["box"],
                                                                   layout["picture"]))
    return [c["id"] for c in layout["controls"]]


def windows(show):
    for where, width, height, touch in WINDOWS:
        page = show.open_blank()
        page.set_viewport(width, height, touch)
        page.navigate(show.address + "?from=%s" % CAPTION_FROM_S)
        page.wait_for("document.body.dataset.state === 'ready'", 60)
        seen = {"ready": check_layout(page, where, "Play")}
        if touch:
            page.tap("#play")
        else:
            page.click("#play")
        page.wait_for("document.body.dataset.state === 'playing'", 10)
        seen["playing"] = check_layout(page, where, "the film")
        page.wait_for("document.body.dataset.state === 'caption'", 15)
        seen["caption"] = check_layout(page, where, "the caption")
        if touch:
            page.tap("#film")
        else:
            page.click("#film")
        page.wait_for("document.body.dataset.state === 'ended'", 5)
        seen["ended"] = check_layout(page, where, "Play again")
        print("%-15s controls %s" % (where, seen), flush=True)
        expect("stop" in seen["playing"] and "stop" in seen["caption"], "%s: no Stop during the film" % where)
        h.no_console_errors(page, where)
        page.close()


def focused(page):
    return page.evaluate("document.activeElement.id")


def tab_reaches(page, ids, screen):
    """Tab, as often as there are controls and one more, reaches each of
    `ids` and leaves the page in `screen`."""
    reached = set()
    for _ in range(len(ids) + 1):
        page.key("Tab", "Tab", 9)
        reached.add(focused(page))
    expect(set(ids) <= reached, "%s: Tab reached %s, not %s" % (screen, sorted(reached), ids))
    expect(page.state() == screen, "Tab on the %s left the page %r" % (screen, page.state()))


def keyboard(show):
    page = show.open("?from=%s" % CAPTION_FROM_S, before=h.LISTEN_TO_ANNOUNCEMENTS)
    page.wait_for("document.body.dataset.state === 'ready'", 60)
    expect(focused(page) == "play", "Play is offered with the focus on %r" % focused(page))
    # As a listener would: Enter once "ready" has been heard (a newer state replaces a waiting one).
    page.wait_for("announced.some(t => t.includes('ready'))", 5)
    page.key("Enter", "Enter", 13, text="\r")
    page.wait_for("document.body.dataset.state === 'playing'", 10)
    tab_reaches(page, ["stop", "fullscreen"], "playing")
    page.wait_for("document.body.dataset.state === 'caption'", 15)
    tab_reaches(page, ["stop", "fullscreen"], "caption")
    page.evaluate("document.getElementById('stop').focus()")
    page.key("Enter", "Enter", 13, text="\r")
    page.wait_for("document.body.dataset.state === 'ended'", 5)
    expect(focused(page) == "again", "after the film the focus is on %r, not Play again" % focused(page))

    # Play again by keyboard, and Stop by keyboard during the film.
    page.key(" ", "Space", 32, text=" ")
    page.wait_for("document.body.dataset.state === 'playing'", 10)
    page.evaluate("document.getElementById('stop').focus()")
    page.key("Enter", "Enter", 13, text="\r")
    page.wait_for("document.body.dataset.state === 'ended'", 5)
    expect(focused(page) == "again", "after Stop the focus is on %r, not Play again" % focused(page))

    heard = page.wait_for("announced.length && announced[announced.length - 1].includes('ended') && announced", 5)
    print("announced: %s" % heard, flush=True)
    at = 0
    for word in ANNOUNCED_IN_TURN:
        found = [i for i, text in enumerate(heard) if i >= at and word in text]
        if not expect(found, "%r was not announced after %s" % (word, heard[:at])):
            break
        at = found[0] + 1
    name = page.evaluate("[document.getElementById('film').getAttribute('role'), "
                         "document.getElementById('film').getAttribute('aria-label')]")
    expect(name[0] == "img" and name[1], "the canvas is %s, with no name to read" % name)
    h.no_console_errors(page, "keyboard")
    page.close()


def hints(show):
    page = h.ready_page(show, "")
    for used, word in HINTS:
        if used == "tap":
            page.tap("h1")
        elif used == "click":
            page.click("h1")
        else:
            page.key("Shift", "ShiftLeft", 16)
        hint, shown = page.evaluate("[document.getElementById('hint').textContent, [...document.querySelectorAll("
                                    "'button')].filter(b => b.getClientRects().length).map(b => b.textContent.trim() "
                                    "|| b.getAttribute('aria-label'))]")
        print("after a %-5s the hint says %r" % (used, hint), flush=True)
        expect(word in hint, "after a %s the hint says %r" % (used, hint))
        # What the hint asks of the viewer now, its first sentence, names
        # only controls on screen.
        now = hint.split(".")[0]
        named = [c for c in ("Play", "Stop", "Fullscreen") if re.search(r"\b%s\b" % c, now)]
        expect(named and set(named) <= set(shown), "after a %s the hint says %r, with %s on screen" % (
            used, now, shown))
    page.close()


def poster(show):
    film_end_us = [at for at, what in h.moments(show.folder + "/data.varo") if what == "end"][0]
    page = h.ready_page(show, "")
    title, length = page.evaluate("[document.querySelector('h1').textContent, "
                                  "document.getElementById('running-time').getAttribute('datetime')]")
    print("the poster says %r, %s; the film ends at %.3f s" % (title, length, film_end_us / 1e6), flush=True)
    expect(title == "VARO TESSIK", "the poster names the film %r" % title)
    expect(length == "PT%dS" % round(film_end_us / 1e6), "the poster gives a running time of %s" % length)
    page.close()


# WCAG 2's contrast for text (1.4.3) and for what shows the focus (1.4.11).
LEAST_TEXT_CONTRAST = 4.5
FOCUS_RING_PX = 2
CONTRAST_WINDOWS = [("tall window", 1024, 768), ("wide window", 1280, 720)]
# Every text over the poster, its box and colour; then those words made
# transparent, their ground kept, so that a picture of the window shows
# what lies under them.
TEXTS = """(() => [...document.querySelectorAll('.over h1, .over p')].filter(e => e.getClientRects().length)
  .map(e => { const r = e.getBoundingClientRect();
              return { text: e.textContent.slice(0, 30), box: [r.left, r.top, r.right, r.bottom],
                       colour: getComputedStyle(e).color }; }))()"""
WORDS_UNSEEN = "document.querySelectorAll('.over h1, .over p').forEach(e => { e.style.color = 'transparent'; })"
WORDS_SEEN = "document.querySelectorAll('.over h1, .over p').forEach(e => { e.style.color = ''; })"


def luminance(rgb):
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def window_rgb(page, width, height):
    """The window as RGB bytes, row after row."""
    rgb = subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=page.screenshot_png(),
                         capture_output=True, check=True).stdout
    expect(len(rgb) == width * height * 3, "a picture of the window of %d bytes, not %dx%d" % (len(rgb), width,
                                                                                                   height))
    return rgb


def least_contrast(rgb, width, box, colour):
    """The least contrast of `colour` against any pixel inside `box`."""
    x0, y0, x1, y1 = (int(round(v)) for v in box)
    grounds = set()
    for y in range(max(0, y0), y1):
        row = rgb[(y * width + max(0, x0)) * 3:(y * width + x1) * 3]
        grounds.update(row[i:i + 3] for i in range(0, len(row), 3))
    return min((contrast(colour, tuple(g)), tuple(g)) for g in grounds)


def texts_over_poster(show):
    for where, width, height in CONTRAST_WINDOWS:
        page = show.open_blank()
        page.set_viewport(width, height)
        page.navigate(show.address)
        page.wait_for("document.body.dataset.state === 'ready'", 60)
        texts = page.evaluate(TEXTS)
        page.evaluate(WORDS_UNSEEN)
        rgb = window_rgb(page, width, height)
        page.evaluate(WORDS_SEEN)
        for t in texts:
            colour = tuple(int(v) for v in re.findall(r"\d+", t["colour"])[:3])
            least, ground = least_contrast(rgb, width, t["box"], colour)
            print("%-12s %-32r %s: least contrast %.2f:1 (on %s)" % (where, t["text"], colour, least, ground),
                  flush=True)
            expect(least >= LEAST_TEXT_CONTRAST, "%s: %r in %s stands out only %.2f:1 from %s under it" % (
                where, t["text"], colour, least, ground))
        page.close()


def focus_shown_at_load(show):
    page = show.open_blank()
    # As the viewer's window has it: a headless one never has the focus.
    page.send("Emulation.setFocusEmulationEnabled", enabled=True)
    page.navigate(show.address)
    page.wait_for("document.body.dataset.state === 'ready'", 60)
    ring = page.evaluate("(s => [document.activeElement.id, s.outlineStyle, parseFloat(s.outlineWidth)])"
                         "(getComputedStyle(document.activeElement))")
    print("at load the focus is on %r, shown by a %s outline %s px wide" % tuple(ring), flush=True)
    expect(ring[0] == "play" and ring[1] not in ("none", "hidden") and ring[2] >= FOCUS_RING_PX,
           "at load the focus is on %r with no ring to see (outline %s, %s px)" % tuple(ring))
    page.close()


def group():
    with h.site() as folder, h.showing(folder) as show:
        texts_over_poster(show)
        focus_shown_at_load(show)
        poster(show)
        hints(show)
        keyboard(show)
        windows(show)


if __name__ == "__main__":
    h.run(group)
