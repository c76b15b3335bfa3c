#!/usr/bin/env python3
"""The page where Web Audio does not run, or stops running during the film:
the film goes on by the page's own clock, silently, to its caption, with a
note saying so, and the console stays clean. Without sound from the start,
the browser has no output (Firefox: no sound server; Chromium: a context
that is never let run); stopped during the film, the page's AudioContext is
suspended by the test. Each showing starts near the film's end (the
test-only option from=S), so that reaching the caption means the film went
on and did not freeze."""

import web_harness as h
from browser import CONTEXTS_KEPT
from web_harness import expect

START_S = 49.5     # under two seconds before the caption
SOUND_RUNS_S = 0.5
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

CASES = [
    # name,                             browser has sound, the sound stops during the film
    ("no sound from the start",         False, False),
    ("sound stops during the film",     True,  True),
]


def one_case(folder, name, sound, stops):
    with h.showing(folder, sound=sound) as show:
        page = show.open("?measure&from=%s" % START_S, before=LATENCY_ASKS_COUNTED + CONTEXTS_KEPT)
        page.wait_for("document.body.dataset.state === 'ready'", 60)
        page.click("#play")
        page.wait_for("varoState().firstPictureAt !== null", 10)
        if stops:
            page.evaluate("new Promise(r => setTimeout(r, %d))" % (SOUND_RUNS_S * 1000))
            clock = page.evaluate("varoState().clock")
            expect(clock == "audio", "%s: before the sound stops the film is timed by %r" % (name, clock))
            if h.opts.engine == "firefox":
                asks = page.evaluate("latencyAsks")
                expect(asks == 0, "%s: the page asked Firefox for its output latency %d times" % (name, asks))
            page.evaluate("Promise.all(varoContexts.map(c => c.suspend()))")
        state = page.wait_for("['caption', 'ended'].includes(document.body.dataset.state) && "
                              "document.body.dataset.state", 15)
        expect(state == "caption", "%s: the showing ended %r, not at its caption" % (name, state))
        sound = page.evaluate("[varoState().clock, document.body.dataset.sound]")
        note = page.evaluate("(n => !n.hidden && n.textContent)(document.getElementById('sound-note'))")
        print("%-30s %s; clock %s, sound %s; note %r" % (name, state, sound[0], sound[1], note), flush=True)
        expect(sound == ["page", "off"], "%s: the film was timed by %r, its sound %r" % (name, *sound))
        expect("silently" in note, "%s: the note says %r" % (name, note))
        h.no_console_errors(page, name)


def group():
    with h.site() as folder:
        for name, sound, stops in CASES:
            one_case(folder, name, sound, stops)


if __name__ == "__main__":
    h.run(group)
