#!/usr/bin/env python3
"""Whole showings, each under an Xvfb of its own: one looked at on the
screen along the way to the end wait, and one with a key pressed during
the film, which must end the end wait at once. See harness.py for how the
player is run."""

import sys
import time

import harness
from harness import (Run, column_is, find_marks, matches, palette_colours, pixel, screen_size, screenshot,
                     xdotool)

CASES = ["to the end wait, looked at", "key pressed during the film"]
KEY_CEILING_S = 2.0


def case(name):
    """A showing to the end wait, checked on the screen along the way."""
    key_during_film = name == "key pressed during the film"
    run = Run(datafile=harness.opts.datafile, trace=True, capture=key_during_film, no_device=not key_during_film)
    result = {"case": name, "checks": {}}
    checks = result["checks"]
    try:
        run.start()
        if key_during_film:
            run.wait_for([("cue WALKER_ENTERS", 1)], "act_one", timeout=30)
            xdotool("key", "a")
            end_wait = run.wait_for([("end_wait", 1)], timeout=150)
            status = run.wait(10)
            release = find_marks(run.trace(), [("allegro_exit", 1)])
            checks["ended at once"] = (end_wait is not None and release is not None
                                       and release - end_wait < 0.1)
            result["end_wait_to_release_ms"] = round((release - end_wait) * 1000) if release and end_wait else None
            heard_after, _ = harness.capture_verdict(run, run.trace(), release or run.exit_time)
            checks["film was heard"] = heard_after is not None
        else:
            look_at_showing(run, checks)
            status = run.wait(10)
        notes = run.trace()
        checks["every step of the film's script, in its order"] = run.scenes.whole_film_followed()
        if run.scenes.difference:
            result["script_difference"] = run.scenes.difference
        checks["status 0"] = status == 0 and not run.hung
        checks["no file written"] = run.files_left() == run.files_before
        checks["password not shown"] = not run.leaked_password()
        result["status"] = status
        result["timeline"] = [(round(n.t - notes[0].t, 3), n.scene or "", n.words) for n in notes
                              if n.words.split()[0] not in harness.FRAMES + ("rest",)
                              and not n.words.endswith("_done")]
        return result
    finally:
        run.close()


# Steps after which the screen no longer shows what it held.
SCREEN_STEPS = ("present", "reveal", "screen_blit", "screen_masked", "set_palette", "fade_from", "fade_out")


def shot_while_held(run, since, wanted, gone=lambda note: note.words.split()[0] in SCREEN_STEPS, within=10):
    """A screenshot of what the film holds on the screen from trace time
    `since`, taken again until it is `wanted` (the X server may show it some
    time after the film drew it, more on a busy machine), for `within`
    seconds at most. None once a step `gone` has changed the screen before
    a shot began: the picture was missed."""
    deadline = time.monotonic() + within
    while True:
        began = time.monotonic()
        shot = screenshot()
        if any(since < n.t < began and gone(n) for n in run.trace()):
            return None
        if (shot is not None and wanted(shot)) or time.monotonic() > deadline:
            return shot
        time.sleep(0.02)


def look_at_showing(run, checks):
    width, height = screen_size()
    reveal = run.wait_for([("reveal 250", 1)], "opening", timeout=30)
    title = [n.words for n in run.trace() if matches(n.words, "set_palette")]
    background, _ = palette_colours(title[-1])
    mid_reveal = lambda shot: (column_is(shot, 0, background) and column_is(shot, width - 1, background)
                               and not column_is(shot, width // 2, background))
    last_column = lambda note: matches(note.words, "reveal %d" % (width - 1))
    shot = reveal and shot_while_held(run, reveal, mid_reveal, gone=last_column)
    checks["reveal: outer columns still colour 0, centre drawn"] = shot is not None and mid_reveal(shot)

    revealed = run.wait_for([("reveal %d" % (width - 1), 1)], "opening", timeout=10)
    whole = lambda shot: (column_is(shot, 0, background) and not column_is(shot, 1, background)
                          and not column_is(shot, width - 1, background))
    shot = revealed and shot_while_held(run, revealed, whole)
    checks["reveal done: column 0 never drawn, the rest is"] = shot is not None and whole(shot)

    dark = run.wait_for([("fade_out", 1), ("fade_done", 1)], "act_three", timeout=60)
    black = lambda shot: set(shot) == {0}
    shot = dark and shot_while_held(run, dark, black)
    checks["act three, pause in the dark: all black"] = shot is not None and black(shot)

    white = run.wait_for([("fade_from", 1), ("fade_done", 1)], "act_five", timeout=60)
    all_white = lambda shot: set(shot) == {255}
    shot = white and shot_while_held(run, white, all_white)
    checks["act five, after the fade to white: all white"] = shot is not None and all_white(shot)

    end_wait = run.wait_for([("end_wait", 1)], timeout=60)
    time.sleep(2.0)
    shot = screenshot()
    notes = run.trace()
    last = [n.words for n in notes if matches(n.words, "set_palette")][-1]
    _, colour_1 = palette_colours(last)
    # The caption is the finale's last draw: its place and size as the film stamped it.
    caption = [n.words for n in notes if n.scene == "finale" and matches(n.words, "screen_masked")]
    cx, cy, cw, ch = (int(v) for v in caption[-1].split()[3:7]) if caption else (width, height, 0, 0)
    in_caption = lambda x, y: cx <= x < cx + cw and cy <= y < cy + ch
    outside = all(pixel(shot, x, y) == colour_1 for y in range(0, height, 3) for x in range(0, width, 3)
                  if not in_caption(x, y)) if shot else False
    drawn = any(pixel(shot, x, y) != colour_1 for y in range(cy, cy + ch) for x in range(cx, cx + cw)) if shot else False
    checks["end wait: colour 1 of the film palette, caption drawn"] = (end_wait is not None and bool(caption)
                                                                       and outside and drawn)
    checks["end wait: still waiting 2 s later"] = run.alive()
    pressed = time.monotonic()
    xdotool("key", "a")
    run.wait(10)
    # The end wait asks for its key at the idle policy, which a busy machine
    # serves last: the end follows the key within 0.5 s of the player
    # finding it, and the press within a ceiling that still catches a wait
    # that misses keys.
    seen = find_marks(run.trace(), [("key_seen", 1)])
    checks["a key ends it within 0.5 s of the end wait finding it"] = (
        seen is not None and run.exit_time - seen < 0.5)
    checks["a key ends it within %.0f s of its press" % KEY_CEILING_S] = run.exit_time - pressed < KEY_CEILING_S


def judge(r):
    if "error" in r:
        return [r["error"]]
    problems = [check for check, ok in r["checks"].items() if not ok]
    if r.get("script_difference"):
        problems.append(r["script_difference"])
    return problems


def group():
    results = harness.run_cases_in_parallel(__file__, CASES, judge)
    for r in results:
        rows = [{"check": c, "ok": "yes" if ok else "NO"} for c, ok in r.get("checks", {}).items()]
        harness.print_table("Showing: " + r["case"], rows, ["check", "ok"])
        if r.get("end_wait_to_release_ms") is not None:
            print("end wait to release: %d ms" % r["end_wait_to_release_ms"])
        if r.get("timeline") and r["case"].startswith("to the end"):
            print("\ntimeline (s from the first note):")
            for t, scene, words in r["timeline"]:
                print("  %8.3f  %-10s %s" % (t, scene, words))


if __name__ == "__main__":
    sys.exit(harness.main(__file__, group, case))
