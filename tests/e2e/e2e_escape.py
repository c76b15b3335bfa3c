#!/usr/bin/env python3
"""Esc held at two dozen moments of a showing, each under an Xvfb of its
own: the player ends with status 0, shows and sounds nothing more, and
leaves the screen as it found it. See harness.py for how the player is run
and how moments are found."""

import shutil
import sys
import tempfile
import time

import harness
from harness import LOADED, Run, find_marks, hold_key, screenshot

LAST_STRIP = "last reveal"   # the reveal's last, widest strip, as harness.matches reads it

# Each moment: the scene it falls in (None: counted from the start of the
# run) and marks in the trace within that scene, each counted after the one
# before; how long after the last mark Esc goes down; the mark that ends
# that stretch of the film (Esc must come before it); and whether frames are
# being shown at that moment (True), none are (False) or either (None).
ESCAPE_MOMENTS = [
    # name, scene, marks, delay s, until, moving, other key held
    ("set-up, loading a large datafile", None, [("set_gfx_mode", 1)], 0.0, [LOADED], None, None),
    ("opening, first pause", "opening", [("set_palette", 1)], 0.3, [("reveal", 1)], False, None),
    ("opening, reveal", "opening", [("reveal 200", 1)], 0.0, [(LAST_STRIP, 1)], True, None),
    ("opening, hold after reveal", "opening", [(LAST_STRIP, 1)], 1.0, [("fade_out", 1)], False, None),
    ("opening, fade out", "opening", [("fade_out", 1)], 0.0, [("fade_done", 1)], None, None),
    ("act one, fade in", "act_one", [("fade_from", 1)], 0.0, [("fade_done", 1)], None, None),
    ("act one, walker", "act_one", [("cue WALKER_ENTERS", 1)], 0.1, [("play_sample", 1)], True, None),
    ("act one, walker, another key held", "act_one", [("cue WALKER_ENTERS", 1)], 0.15,
     [("play_sample", 1)], True, "a"),
    ("act one, slider", "act_one", [("cue SLIDER_ENTERS", 1)], 0.2, [("play_sample", 1)], True, None),
    ("act one, long pause after the marker", "act_one", [("cue MARKER_CHIMES", 1)], 0.8,
     [("fade_out", 1)], False, None),
    ("act two, white flash", "act_two", [("fade_from 32", 1)], 0.0, [("fade_from 10", 1), ("fade_done", 1)],
     None, None),
    ("act two, long pause after the flash", "act_two", [("fade_from 10", 1), ("fade_done", 1)], 1.0,
     [("present", 1)], False, None),
    ("act two, fade out", "act_two", [("fade_out", 1)], 0.0, [("fade_done", 1)], None, None),
    ("act three, pause in the dark", "act_three", [("fade_out", 1), ("fade_done", 1)], 0.4, [("present", 1)],
     False, None),
    ("act three, host scene before the break-up", "act_three", [("set_palette", 1)], 0.5, [("play_sample", 1)],
     False, None),
    ("act three, break-up", "act_three", [("cue PIECE_LEAVES", 1)], 0.03, [("play_sample", 1)], True,
     None),
    ("act four, slider", "act_four", [("cue SLIDER_ENTERS", 1)], 0.2, [("play_sample", 1)], True, None),
    ("act five, crossing", "act_five", [("cue CROSSER_CROSSES", 1)], 0.3, [("play_sample", 1)], True, None),
    ("act five, shake", "act_five", [("cue SHAKE_BEGINS", 1)], 0.0, [("play_sample", 1)], True, None),
    ("act five, fade to white", "act_five", [("fade_from", 1)], 0.0, [("fade_done", 1)], None, None),
    ("finale, first zoom", "finale", [("set_palette", 1)], 0.1, [("play_sample", 1)], True, None),
    ("finale, pause between the zooms", "finale", [("play_sample", 1)], 0.6, [("present", 1)], False, None),
    ("finale, second zoom", "finale", [("play_sample", 1), ("present", 1)], 0.0, [("fade_out", 1)], True, None),
    ("end wait, caption shown", None, [("end_wait", 1)], 0.5, None, None, None),
]
# Once Esc is down the film may still begin a step before the watcher's next
# call; a fade under way (about 0.2 s) may finish. Generous for a loaded machine.
STEP_GRACE = 0.05
ENDED_WITHIN_MS = 1000
MOVING_WITHIN = 0.06   # a frame this recent means frames are being shown
MAX_MISSED = 3


def landing(notes, scene, marks, until, moving, pressed):
    """Whether Esc went down inside the stretch the case is about, and a note of where."""
    moment = find_marks(notes, marks, scene)
    after_marks = [n for n in notes if n.t > moment]
    ended = find_marks(after_marks, until) if until else None
    frames = [n.t for n in notes if n.t <= pressed and n.words.split()[0] in harness.FRAMES]
    showing = bool(frames) and pressed - frames[-1] < MOVING_WITHIN
    steps = [n for n in notes if n.t <= pressed and n.words.split()[0] in harness.SCRIPTED + ("fade_done",)]
    where = "%s%s +%.0f ms%s" % (steps[-1].scene + ": " if steps[-1].scene else "", steps[-1].words,
                                 (pressed - steps[-1].t) * 1000,
                                 ", frames showing" if showing else "") if steps else "before the film"
    ok = (ended is None or ended > pressed) and (moving is None or moving == showing)
    return ok, where


def screen_back_to(before, within=5.0):
    """The screen once it shows `before` again, or as it still is after
    `within` seconds: the X server takes an ended player's window down
    a moment after its end, later on a busy machine. A window left behind
    stays past any wait."""
    deadline = time.monotonic() + within
    while True:
        shot = screenshot()
        if shot == before or time.monotonic() > deadline:
            return shot
        time.sleep(0.05)


def case(name):
    scene, marks, delay, until, moving, extra = next(m[1:] for m in ESCAPE_MOMENTS if m[0] == name)
    scratch = tempfile.mkdtemp(prefix="varo-big-")
    datafile = harness.big_datafile(scratch) if name.startswith("set-up") else harness.opts.datafile
    run = Run(datafile=datafile, trace=True, watch_escape=True, capture=True)
    result = {"case": name}
    try:
        root_before = screenshot()
        run.start()
        moment = run.wait_for(marks, scene, timeout=150)
        if moment is None:
            result["error"] = "the moment never came (status %s)" % run.proc.poll()
            return result
        harness.sleep_until(moment + delay)
        if extra:
            hold_key(extra, 0.4)
        pressed = time.monotonic()
        hold_key("Escape")
        status = run.wait(10)
        notes = run.trace()
        # When Esc reached the library's key array: from there on the quit
        # watcher sees it, whatever the X server's delay in passing it on.
        seen = find_marks(notes, [("esc_down", 1)])
        landed_ok, landed = landing(notes, scene, marks, until, moving, seen or pressed)
        release = find_marks(notes, [("allegro_exit", 1)])
        late = [n.words for n in notes if seen and n.t > seen + STEP_GRACE and n.words.split()[0] in harness.STEPS]
        root_after = screen_back_to(root_before)
        heard_after, capture_note = harness.capture_verdict(run, notes, release or run.exit_time)
        loaded = find_marks(notes, [LOADED])
        result.update(
            status=status, hung=run.hung, landed=landed, landed_ok=landed_ok,
            seen_ms=round((seen - pressed) * 1000) if seen else None,
            response_ms=round((run.exit_time - pressed) * 1000),
            ended_after_seen_ms=round((run.exit_time - seen) * 1000) if seen else None,
            release_after_seen_ms=round((release - seen) * 1000) if seen and release else None,
            # A step under way may finish; from its end the film must stop at once.
            after_load_ms=round((run.exit_time - max(seen or pressed, loaded or 0)) * 1000),
            steps_after=late[:5], script_difference=run.scenes.difference,
            root_untouched=root_before is not None and root_before == root_after,
            heard_after_release_ms=None if heard_after is None else round(heard_after * 1000),
            capture=capture_note, password_leaked=bool(run.leaked_password()))
        return result
    finally:
        run.close()
        shutil.rmtree(scratch, ignore_errors=True)


def judge(r):
    problems = []
    if "error" in r:
        return [r["error"]]
    if r["status"] != 0 or r["hung"]:
        problems.append("status %s%s" % (r["status"], ", hung" if r["hung"] else ""))
    if r["seen_ms"] is None:
        problems.append("Esc never reached the library's key array")
    elif r["ended_after_seen_ms"] > ENDED_WITHIN_MS and not (
            r["case"].startswith("set-up") and r["after_load_ms"] < ENDED_WITHIN_MS):
        problems.append("ended %d ms after Esc was down" % r["ended_after_seen_ms"])
    if r["steps_after"]:
        problems.append("film steps after Esc: %s" % r["steps_after"])
    if r["script_difference"]:
        problems.append("the player left the film's script: %s" % r["script_difference"])
    if not r["root_untouched"]:
        problems.append("the screen was not left as it was found")
    if r["heard_after_release_ms"] is not None and r["heard_after_release_ms"] > 50:
        problems.append("sound %d ms after the release" % r["heard_after_release_ms"])
    if r["password_leaked"]:
        problems.append("password in the output")
    return problems


def group():
    names = [m[0] for m in ESCAPE_MOMENTS]
    known = harness.scene_names()
    unknown = [m[0] for m in ESCAPE_MOMENTS if m[1] is not None and m[1] not in known]
    if not harness.expect(not unknown, "moments in scenes the film does not have (it has %s): %s"
                          % (", ".join(known), "; ".join(unknown))):
        return
    # Latest moments first, so the longest runs overlap the most.
    # A loaded machine can pass the key on too late for the shortest
    # stretches (a fade lasts about 0.2 s), or starve the trace's own Esc
    # watcher until the player has gone, so that nothing tells when Esc
    # came: such a case is played again.
    results = harness.run_cases_in_parallel(__file__, names[::-1], judge,
                                            again=lambda r: not r["landed_ok"] or r["seen_ms"] is None)
    results.sort(key=lambda r: names.index(r["case"]))
    for r in results:
        r["ok"] = "NO" if judge(r) else "yes" if r.get("landed_ok") else "yes, elsewhere"
    # A case that landed elsewhere still tested Esc at some moment, but not
    # the one it names; many of them would mean the harness no longer
    # tests what it says.
    missed = [r["case"] for r in results if not r.get("landed_ok", True)]
    if missed:
        print("\nEsc came too late for its stretch of the film in: %s" % "; ".join(missed))
    harness.expect(len(missed) <= MAX_MISSED, "%d cases missed their moments" % len(missed))
    harness.print_table("Esc held at moments of the showing", results,
                        ["case", "attempts", "status", "landed", "seen_ms", "ended_after_seen_ms", "response_ms",
                         "heard_after_release_ms", "root_untouched", "capture", "ok"])
    done = [r for r in results if r.get("ended_after_seen_ms") is not None]
    for measure, what in (("ended_after_seen_ms", "from Esc in the key array to exit"),
                          ("response_ms", "from xdotool keydown to exit")):
        slowest = max(done, key=lambda r: r[measure], default=None)
        if slowest:
            print("slowest Esc %s: %d ms (%s)" % (what, slowest[measure], slowest["case"]))


if __name__ == "__main__":
    sys.exit(harness.main(__file__, group, case))
