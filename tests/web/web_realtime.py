#!/usr/bin/env python3
"""The page in real time, as a viewer uses it: Play, then Esc at a few
moments and once on the caption, the Stop control, any key, a click or a
tap on the caption, keys that must do nothing, and Play again. Each ending
must come within one animation frame of the key, click or tap (counted in
frames, so a loaded machine moves the moment, not the verdict). A showing
may start later in the film (the test-only option from=S), so that no case
sits through the whole film. In Chromium, whose CPU DevTools can slow down,
the fourth and fifth acts, whose stretches cost the page more than real
time on a slow machine, still get each cue to Web Audio well ahead."""

import os

import web_harness as h
from web_harness import expect

# Counts animation frames and notes the frame of the viewer's first input
# (a key, a press on the picture, or a click on a control, which acts when
# the button is let go) and of the page's end ('ended', the last picture
# dimmed with Play again).
WATCH = """(() => {
  window.watch = { frames: 0, asked: null, ended: null, askedAt: 0, endedAt: 0 };
  (function tick() { watch.frames++; requestAnimationFrame(tick); })();
  const note = () => {
    if (watch.asked === null) { watch.asked = watch.frames; watch.askedAt = performance.now(); }
  };
  document.addEventListener('keydown', note, true);
  document.addEventListener('pointerdown', (e) => { if (!e.target.closest('button')) note(); }, true);
  document.addEventListener('click', (e) => { if (e.target.closest('button')) note(); }, true);
  new MutationObserver(() => {
    if (document.body.dataset.state === 'ended' && watch.ended === null) {
      watch.ended = watch.frames; watch.endedAt = performance.now();
    }
  }).observe(document.body, { attributes: true });
  return true;
})()"""

ESCAPE = ("Escape", "Escape", 27)
CUE_AHEAD_S = 0.1   # each cue reaches Web Audio at least this long before its moment
CASES = [
    # name,                          start (s), how long it plays first, ends by
    ("Esc in the opening",           0,    1.5,  "esc"),
    ("Esc in the second act's flash", 17.3, 0.3,  "esc"),
    ("Esc in the fourth act",        33.5, 0.5,  "esc"),
    ("Stop in the fifth act",        44.5, 0.5,  "stop"),
    ("Esc on the caption",           50.6, None, "esc"),
    ("a key on the caption",         50.6, None, "key"),
    ("a click on the caption",       50.6, None, "click"),
    ("a tap on the caption",         50.6, None, "tap"),
]
# A slow machine: Chromium's CPU slowed this many times, from this moment
# (in seconds) of the film to its end, through the fourth act's walk and the
# fifth act's chase, which a machine this slow computes slower than they
# play. A film run no further ahead than the least lookahead hands their
# cues over late.
SLOW_CPU = 6
SLOW_FROM_S = 35

# Keys that do nothing while the film plays.
IDLE_KEYS = [("a", "KeyA", 65), (" ", "Space", 32), ("Enter", "Enter", 13), ("ArrowDown", "ArrowDown", 40)]


def end_by(page, how):
    if how == "esc":
        page.key(*ESCAPE)
    elif how == "key":
        page.key("x", "KeyX", 88)
    elif how == "click":
        page.click("#film")
    elif how == "tap":
        page.tap("#film")
    elif how == "stop":
        page.click("#stop")


def ends_within_a_frame(page, name):
    watch = page.wait_for("watch.ended !== null && watch", 10)
    frames = watch["ended"] - watch["asked"]
    ms = watch["endedAt"] - watch["askedAt"]
    print("%-30s ended %d frame(s), %.1f ms after the viewer" % (name, frames, ms), flush=True)
    expect(frames <= 1, "%s: the showing ended %d frames after the viewer asked" % (name, frames))


def playing_with_pictures(page, name):
    page.wait_for("varoState().firstPictureAt !== null", 10)
    expect(page.state() in ("playing", "caption"), "%s: the page is %r, not playing" % (name, page.state()))


def one_case(show, name, start, plays, how):
    page = h.ready_page(show, "?measure&from=%s" % start)
    page.evaluate(WATCH)
    page.click("#play")
    playing_with_pictures(page, name)
    if plays is None:
        page.wait_for("document.body.dataset.state === 'caption'", 15)
    else:
        page.evaluate("new Promise(r => setTimeout(r, %d))" % (plays * 1000))
        expect(page.state() == "playing", "%s: the page is %r before the viewer acts" % (name, page.state()))
    page.evaluate("watch.asked = watch.ended = null")
    end_by(page, how)
    ends_within_a_frame(page, name)
    expect(page.evaluate("getComputedStyle(document.getElementById('again')).display") != "none",
           "%s: no Play again after the end" % name)
    return page


def cues_ahead_on_a_slow_machine(show, folder):
    cues = [at for at, what in h.moments(os.path.join(folder, "data.varo")) if what == "cue" and at >= SLOW_FROM_S * 1e6]
    page = h.ready_page(show, "?measure&seed=%d&from=%d" % (h.SEED, SLOW_FROM_S))
    page.send("Emulation.setCPUThrottlingRate", rate=SLOW_CPU)
    page.click("#play")
    page.wait_for("document.body.dataset.state === 'caption'", 120, poll=0.25)
    at, slack, sound = page.evaluate("(s => [s.cueSlackAt, s.cueSlack, s.sound])(varoState())")
    print("CPU %dx slower, from %d s: cues handed over ahead of their moments by %s" % (
        SLOW_CPU, SLOW_FROM_S, ", ".join("%.0f ms at %.1f s" % (s * 1000, a / 1e6) for a, s in zip(at, slack))),
        flush=True)
    expect(sound == "on" and at == cues, "CPU %dx slower: the cues at %s scheduled (the sound %s), not those at %s" % (
        SLOW_CPU, at, sound, cues))
    late = [(a, s) for a, s in zip(at, slack) if s < CUE_AHEAD_S]
    expect(not late, "CPU %dx slower: cues at %s s reached Web Audio only %s ms ahead" % (
        SLOW_CPU, [round(a / 1e6, 3) for a, _ in late], [round(s * 1000) for _, s in late]))
    h.no_console_errors(page, "CPU %dx slower" % SLOW_CPU)
    page.close()


def group():
    with h.site() as folder:
        with h.showing(folder) as show:
            if show.engine == "chromium":
                cues_ahead_on_a_slow_machine(show, folder)
            for name, start, plays, how in CASES:
                page = one_case(show, name, start, plays, how)
                h.no_console_errors(page, name)
                if start == 0:
                    # The opening's two cues came while it played, each well
                    # ahead of its moment (a loaded machine may give more of
                    # the film before Esc); its first picture was shown.
                    slack, sound, ran = page.evaluate("(s => [s.cueSlack, s.sound, s.audioRanAt])(varoState())")
                    expect(len(slack) >= 2 and min(slack[:2]) >= CUE_AHEAD_S,
                           "the opening's cues were scheduled with %s s to spare (the sound %s, joined "
                           "%s ms after Play)" % (slack, sound, ran))
                    shown = page.evaluate("varoState().picturesShown")
                    expect(shown and shown[0][1] == 0,
                           "the first picture shown holds from %s us, not the film's start" % (shown[:1],))

                    # Play again: a new showing in the same page, from its start.
                    page.evaluate("watch.asked = watch.ended = null")
                    page.click("#again")
                    playing_with_pictures(page, "Play again")
                    for key in IDLE_KEYS:
                        page.key(*key)
                    page.evaluate("new Promise(r => setTimeout(r, 300))")
                    expect(page.state() == "playing", "keys other than Esc left the page %r" % page.state())
                    page.evaluate("watch.asked = null")
                    end_by(page, "esc")
                    ends_within_a_frame(page, "Esc after Play again")
                    h.no_console_errors(page, "Play again")
                page.close()


if __name__ == "__main__":
    h.run(group)
