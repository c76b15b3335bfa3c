#!/usr/bin/env python3
"""The page where Web Audio does not run, or stops running during the film:
the picture goes on by the page's own clock whatever the sound does, and
the console stays clean.

- No sound at all (Firefox: no sound server; Chromium: a context that is
  never let run): the film plays on to its caption, and a note beside the
  picture, never over it, says it plays silently, in a tall window and in
  a wide one.
- A context the browser lets run only after a later click: the note comes,
  and once the viewer clicks, the sound joins and the note goes.
- Sound that stops during the film (the page's AudioContext suspended by
  the test, as an output gone): the picture goes on, and the sound joins
  again once the context runs again, with no note.

Each showing starts late in the film (the test-only option from=S)."""

import web_harness as h
from browser import CONTEXTS_KEPT
from web_harness import expect

START_S = 44       # about seven seconds before the caption
# The page says it plays silently once its sound has not moved this long.
NOTE_AFTER_S = 3
# Counts the page's asks for the output latency, directly or through the
# output timestamp: Firefox puts each to its sound server with the audio
# graph locked, which can deadlock it and freeze the tab for good.
LATENCY_ASKS_COUNTED = """(() => {
  window.latencyAsks = 0;
  const proto = AudioContext.prototype;
  const latency = Object.getOwnPropertyDescriptor(proto, 'outputLatency');
  if (latency)
    Object.defineProperty(proto, 'outputLatency', { configurable: true,
      get() { latencyAsks++; return latency.get.call(this); } });
  const stamp = proto.getOutputTimestamp;
  if (stamp)
    proto.getOutputTimestamp = function () { latencyAsks++; return stamp.call(this); };
})();"""
# A context that starts suspended and runs only once the test allows it
# (window.soundAllowed) and the page asks again, as a browser's policy may
# hold one until a click.
SOUND_HELD = """(() => {
  const Real = window.AudioContext;
  window.soundAllowed = false;
  window.AudioContext = class extends Real {
    constructor(options) { super(options); super.suspend(); }
    resume() { return window.soundAllowed ? super.resume() : new Promise(() => {}); }
  };
})();"""
# name, width, height (a tall window has the controls below the picture,
# a wide one beside it)
WINDOWS = [("tall window", 800, 600), ("wide window", 1280, 720)]
BOX = "(e => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; })"


def overlaps(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def note_beside_picture(page, case):
    """The note, once it is up: its words, and that it is on screen and
    clear of the picture."""
    page.wait_for("!document.getElementById('sound-note').hidden", NOTE_AFTER_S + 5)
    note, film, size = page.evaluate("[%s(document.getElementById('sound-note')), %s(document.getElementById('film')), "
                                     "[innerWidth, innerHeight]]" % (BOX, BOX))
    words = page.evaluate("document.getElementById('sound-note').textContent")
    expect("silently" in words, "%s: the note says %r" % (case, words))
    expect(not overlaps(note, film), "%s: the note at %s is over the picture at %s" % (case, note, film))
    expect(note[0] >= 0 and note[1] >= 0 and note[2] <= size[0] and note[3] <= size[1] and note[2] > note[0],
           "%s: the note at %s is not within the window %s" % (case, note, size))


def to_caption(page, case):
    state = page.wait_for("['caption', 'ended'].includes(document.body.dataset.state) && "
                          "document.body.dataset.state", 20)
    expect(state == "caption", "%s: the showing ended %r, not at its caption" % (case, state))


def no_sound(folder):
    for where, width, height in WINDOWS:
        case = "no sound, %s" % where
        with h.showing(folder, sound=False) as show:
            page = show.open("?measure&from=%s" % START_S)
            page.set_viewport(width, height)
            page.wait_for("document.body.dataset.state === 'ready'", 60)
            page.click("#play")
            note_beside_picture(page, case)
            to_caption(page, case)
            sound = page.evaluate("[varoState().sound, document.body.dataset.sound]")
            print("%-34s at the caption; sound %s, page %s" % (case, sound[0], sound[1]), flush=True)
            expect(sound == ["off", "off"], "%s: the sound is %r, the page says %r" % (case, *sound))
            h.no_console_errors(page, case)


def joins_after_a_click(folder):
    case = "sound let run after a click"
    with h.showing(folder) as show:
        page = show.open("?measure&from=%s" % START_S, before=SOUND_HELD)
        page.wait_for("document.body.dataset.state === 'ready'", 60)
        page.click("#play")
        note_beside_picture(page, case)
        page.evaluate("window.soundAllowed = true")
        page.click("#film")
        page.wait_for("varoState().sound === 'on'", 5)
        hidden, said = page.evaluate("[document.getElementById('sound-note').hidden, document.body.dataset.sound]")
        expect(hidden and said is None, "%s: the note is still up (hidden %s, page says %r)" % (case, hidden, said))
        to_caption(page, case)
        print("%-34s sound joined %s ms after Play" % (case, page.evaluate("varoState().soundJoins")), flush=True)
        h.no_console_errors(page, case)


def stops_during_the_film(folder):
    case = "sound stops during the film"
    with h.showing(folder) as show:
        page = show.open("?measure&from=%s" % START_S, before=LATENCY_ASKS_COUNTED + CONTEXTS_KEPT)
        page.wait_for("document.body.dataset.state === 'ready'", 60)
        page.click("#play")
        page.wait_for("varoState().sound === 'on' && varoState().firstPictureAt !== null", 10)
        page.evaluate("new Promise(r => setTimeout(r, 500))")
        if h.opts.engine == "firefox":
            asks = page.evaluate("latencyAsks")
            expect(asks == 0, "%s: the page asked Firefox for its output latency %d times" % (case, asks))
        page.evaluate("Promise.all(varoContexts.map(c => c.suspend()))")
        before = page.evaluate("varoState().frameClock.slice(-1)[0][1]")
        page.evaluate("new Promise(r => setTimeout(r, 1500))")
        after, state = page.evaluate("[varoState().frameClock.slice(-1)[0][1], document.body.dataset.state]")
        expect(state == "playing" and after - before >= 1000000,
               "%s: without sound for 1.5 s the picture went from %.3f s to %.3f s (%s)" % (
                   case, before / 1e6, after / 1e6, state))
        page.evaluate("Promise.all(varoContexts.map(c => c.resume()))")
        joins = page.wait_for("varoState().soundJoins.length >= 2 && varoState().soundJoins", 5)
        to_caption(page, case)
        said = page.evaluate("document.body.dataset.sound")
        print("%-34s the picture went on %.2f s without it; sound joined at %s ms after Play" % (
            case, (after - before) / 1e6, ", ".join("%.0f" % j for j in joins)), flush=True)
        expect(said is None, "%s: the page says its sound is %r" % (case, said))
        h.no_console_errors(page, case)


def group():
    with h.site() as folder:
        no_sound(folder)
        joins_after_a_click(folder)
        stops_during_the_film(folder)


if __name__ == "__main__":
    h.run(group)
