#!/usr/bin/env python3
"""The web page's figures in headless Chromium, on localhost (run.sh runs it
beside the native player's showing benchmark), the browser and its sound
server (a PulseAudio null sink of its own, a real output) kept to two
cores, as on a machine of two:

- page open to the first picture after Play: the page opened with its cache
  off, Play pressed the moment it is offered (no human delay), in several
  fresh tabs; the median and the spread;
- main-thread time per animation frame over a whole real-time showing, from
  Chromium's own trace: the top-level tasks of the page's main thread from
  one animation frame to the next, median, 99th percentile and largest; the
  page's own measure (animation frame to the film's next wait) beside it,
  and the same trace of an empty animation-frame loop, the browser's floor;
- how far ahead of its start each cue was scheduled (the least, and the
  cue's moment), the longest wait between two animation frames in the trace
  and how much of it was the film's own work, and where on its clock, and
  when, the showing put up its caption against the film's length;
- under three loads (idle; the CPU throttled 4x through DevTools; both cores
  kept busy by two spinning processes), one opening and whole showing each:
  the longest task while loading and the blocking time (tasks' time past
  50 ms, from the first paint to Play offered), measured in the page with
  PerformanceObserver (longtask), the largest paint, the first picture after
  Play, when the showing's clock started and its sound joined, the least
  margin by which a cue was scheduled on the sound's clock before its
  moment and that cue's moment, the longest task during the showing, and
  the longest wait between two animation frames and its 99th percentile
  (the page's own account of its frames);
- memory over ten rounds of Play again, each stopped by Esc a few seconds
  in (past the title's reveal, the most the page keeps ahead): the
  WebAssembly's memory and the script heap after each;
- the sizes of the page's files, as they are and gzipped, beside data.varo.

Usage: page_bench.py FOLDER FILM_END_US   (FOLDER: the unpacked web zip)
"""

import base64
import gzip
import json
import os
import os
import statistics
import subprocess
import sys

from browser import Showing

OPENINGS = 5
EMPTY_LOOP_MS = 10000
# Play is pressed from the page itself, so sound may start without a gesture.
FLAGS = ["--autoplay-policy=no-user-gesture-required"]
# A click is a task of its own, as a viewer's is: pressed from inside the
# task that offers Play, its work would be counted with the loading.
PLAY_WHEN_OFFERED = """
new MutationObserver(() => {
  if (document.body.dataset.state === 'ready' && !window.offeredAt) {
    window.offeredAt = performance.now();
    setTimeout(() => document.getElementById('play').click(), 0);
  }
}).observe(document, { attributes: true, subtree: true });
"""


# The page's own account of its loading, kept from before its first script.
LOAD_WATCH = """
window.varoBench = { tasks: [], paint: null, largest: null };
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) varoBench.tasks.push([e.startTime, e.duration]);
}).observe({ type: 'longtask', buffered: true });
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) if (e.name === 'first-contentful-paint') varoBench.paint = e.startTime;
}).observe({ type: 'paint', buffered: true });
new PerformanceObserver((list) => {
  const all = list.getEntries();
  varoBench.largest = all[all.length - 1].startTime;
}).observe({ type: 'largest-contentful-paint', buffered: true });
"""
LOADS = [("idle", 1, 0), ("CPU throttled 4x", 4, 0), ("both cores busy", 1, 2)]
# The two cores the browser, its server and the busy loops share.
CORES = ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[-2:])
BLOCKING_OVER_MS = 50


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p))]


def first_pictures(show):
    rows = []
    for _ in range(OPENINGS):
        page = show.open("", before=PLAY_WHEN_OFFERED, cache=False)
        page.wait_for("varoState().firstPictureAt !== null", 30)
        offered, play, first = page.evaluate("[window.offeredAt, varoState().playAt, varoState().firstPictureAt]")
        rows.append((offered, first - play, first))
        page.close()
    return rows


def start_trace(show):
    browser = show.browser_session()
    browser.send("Tracing.start", transferMode="ReturnAsStream",
                 traceConfig={"includedCategories": ["toplevel", "devtools.timeline"]})
    return browser


def read_trace(browser):
    """Ends the browser's trace and gives its events."""
    browser.send("Tracing.end")
    stream = browser.wait_event("Tracing.tracingComplete", 120)["params"]["stream"]
    chunks = []
    while True:
        piece = browser.send("IO.read", handle=stream, size=1 << 20)
        chunks.append(base64.b64decode(piece["data"]) if piece.get("base64Encoded") else piece["data"].encode())
        if piece.get("eof"):
            break
    browser.send("IO.close", handle=stream)
    events = json.loads(b"".join(chunks))
    return events["traceEvents"] if isinstance(events, dict) else events


def end_trace(browser):
    """Main-thread milliseconds per animation frame, and the longest wait
    from one animation frame to the next (milliseconds, and the later
    frame's time on the trace's clock), from the trace."""
    events = read_trace(browser)
    return per_frame(events), longest_frame_gap(events)


def animation_frames(events):
    frames = [e for e in events if e.get("name") == "FireAnimationFrame" and e.get("ph") == "X"]
    if not frames:
        return []
    pid, tid = frames[0]["pid"], frames[0]["tid"]
    return sorted(e["ts"] for e in frames if e["pid"] == pid and e["tid"] == tid)


def longest_frame_gap(events):
    starts = animation_frames(events)
    gaps = [(b - a, b) for a, b in zip(starts, starts[1:])]
    return (max(gaps)[0] / 1000.0, max(gaps)[1]) if gaps else (0, 0)


def trace_showing(show, film_end_us):
    browser = start_trace(show)
    page = show.open("?measure&seed=1")
    page.wait_for("document.body.dataset.state === 'ready'", 30)
    page.click("#play")
    page.wait_for("document.body.dataset.state === 'caption'", film_end_us / 1e6 + 30, poll=0.25)
    state = page.evaluate("varoState()")
    return end_trace(browser), state


def trace_empty_loop(show):
    """The same measure of a page that does nothing but ask for animation
    frames: what the browser itself spends on each."""
    browser = start_trace(show)
    page = show.open_blank()
    page.evaluate("new Promise(done => { const end = performance.now() + %d; "
                  "(function tick(t) { if (t < end) requestAnimationFrame(tick); else done(); })(0); })"
                  % EMPTY_LOOP_MS)
    return end_trace(browser)[0]


def per_frame(events):
    """Main-thread milliseconds from each animation frame to the next."""
    frames = [e for e in events if e.get("name") == "FireAnimationFrame" and e.get("ph") == "X"]
    if not frames:
        return []
    pid, tid = frames[0]["pid"], frames[0]["tid"]
    starts = animation_frames(events)
    tasks = sorted((e["ts"], e.get("dur", 0)) for e in events
                   if e.get("ph") == "X" and e["pid"] == pid and e["tid"] == tid and e.get("cat") == "toplevel")
    busy = [0.0] * (len(starts) - 1)
    k = 0
    for ts, dur in tasks:
        while k + 1 < len(starts) and ts >= starts[k + 1]:
            k += 1
        if starts[0] <= ts and k < len(busy):
            busy[k] += dur / 1000.0
    return busy


def under_load(show, film_end_us, throttle, spinners):
    """One opening and whole showing under a load: (longest loading task,
    blocking time, largest paint, first picture after Play, the clock's
    start after Play or None, least cue margin, its cue's moment or None,
    cues, the clock the showing ran on, longest task of the showing)."""
    busy = [subprocess.Popen(["taskset", "--cpu-list", CORES, sys.executable, "-c", "while True: pass"])
            for _ in range(spinners)]
    try:
        page = show.open_blank()
        if throttle > 1:
            page.send("Emulation.setCPUThrottlingRate", rate=throttle)
        page.before_each_load(LOAD_WATCH + PLAY_WHEN_OFFERED)
        page.bypass_cache()
        page.navigate(show.address + "?measure")
        page.wait_for("document.body.dataset.state === 'caption'", film_end_us / 1e6 * throttle + 60, poll=0.5)
        got = page.evaluate("[varoBench, window.offeredAt, varoState()]")
        page.close()
    finally:
        for spinner in busy:
            spinner.kill()
            spinner.wait()
    bench, offered, state = got
    loading = [(start, length) for start, length in bench["tasks"] if start < offered]
    showing = [length for start, length in bench["tasks"] if start >= state["playAt"]]
    painted = bench["paint"] or 0
    blocking = sum(max(0, length - BLOCKING_OVER_MS) for start, length in loading if start >= painted)
    margin, cue = least_margin(state)
    started = state.get("clockStartedAt")
    joined = state["soundJoins"][0] if state["soundJoins"] else None
    longest, p99 = frame_waits(state["frameClock"])
    return (max([length for _, length in loading], default=0), blocking, bench["largest"],
            state["firstPictureAt"] - state["playAt"], started - state["playAt"] if started else None, joined,
            margin, cue, len(state["cueSlack"]), state["sound"], max(showing, default=0), longest, p99)


def frame_waits(frame_clock):
    """The longest wait from one animation frame to the next, and the 99th
    percentile, in milliseconds."""
    times = [t for t, _ in frame_clock]
    waits = [b - a for a, b in zip(times, times[1:])]
    return (max(waits), percentile(waits, 0.99)) if waits else (0, 0)


def least_margin(state):
    """The least margin of a showing's cues in milliseconds, and that cue's
    moment in seconds (None where the page does not say)."""
    slack = state["cueSlack"]
    least = min(range(len(slack)), key=lambda i: slack[i])
    moments = state.get("cueSlackAt")
    return slack[least] * 1000, moments[least] / 1e6 if moments else None


MEMORY_ROUNDS = 10
ROUND_PLAYS_S = 4


def memory_rounds(show):
    """The module's memory and the script heap, in MiB, after each round."""
    page = show.open("?seed=1")
    page.wait_for("document.body.dataset.state === 'ready'", 60)
    rows = []
    for _ in range(MEMORY_ROUNDS):
        page.evaluate("document.getElementById(document.body.dataset.state === 'ready' ? 'play' : 'again').click()")
        page.wait_for("document.body.dataset.state === 'playing'", 10)
        page.evaluate("new Promise(r => setTimeout(r, %d))" % (ROUND_PLAYS_S * 1000))
        page.key("Escape", "Escape", 27)
        page.wait_for("document.body.dataset.state === 'ended'", 10)
        rows.append(page.evaluate("[HEAPU8.buffer.byteLength / 1048576, "
                                  "performance.memory ? performance.memory.usedJSHeapSize / 1048576 : 0]"))
    page.close()
    return rows


def film_compute_seconds(show):
    """How long the page takes to run the whole film with no display to
    wait for (the stepped clock, asked for the end at once): what a
    real-time showing needs of the main thread, at most."""
    page = show.open("?seed=1&clock=steps")
    page.wait_for("document.body.dataset.state === 'ready'", 60)
    page.evaluate("new Promise(r => setTimeout(r, 2000))")   # the page settled after its load
    page.click("#play")
    took = page.evaluate("(async () => { const t = performance.now(); await varoTest.showAt(1e15); "
                         "return performance.now() - t; })()")
    page.close()
    return took / 1000


def sizes(folder):
    rows = []
    for name in ("index.html", "varo.js", "varo.wasm", "data.varo", "LICENSE"):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        rows.append((name, len(data), len(gzip.compress(data, 9, mtime=0))))
    return rows


def main():
    folder, film_end_us = sys.argv[1], int(sys.argv[2])
    with Showing(folder, flags=FLAGS, cpus=CORES) as show:
        openings = first_pictures(show)
        (busy, gap), state = trace_showing(show, film_end_us)
        floor = trace_empty_loop(show)
        computing = film_compute_seconds(show)
        memory = memory_rounds(show)
        loads = [(name,) + under_load(show, film_end_us, throttle, spinners) for name, throttle, spinners in LOADS]

    print("Web page in headless Chromium (localhost), on cores %s, its sound into PulseAudio" % CORES)
    print("  page open to Play offered:      median %6.1f ms (%s)" % (
        statistics.median(r[0] for r in openings), ", ".join("%.0f" % r[0] for r in openings)))
    print("  Play to the first picture:      median %6.1f ms (%s)" % (
        statistics.median(r[1] for r in openings), ", ".join("%.0f" % r[1] for r in openings)))
    print("  page open to the first picture: median %6.1f ms" % statistics.median(r[2] for r in openings))
    if busy:
        print("  main thread per animation frame (Chromium's trace, %d frames): median %.2f ms, "
              "99th percentile %.2f ms, largest %.1f ms" % (len(busy), statistics.median(busy),
                                                           percentile(busy, 0.99), max(busy)))
    if floor:
        print("  the same for an empty animation-frame loop (%d frames): median %.2f ms, 99th percentile %.2f ms"
              % (len(floor), statistics.median(floor), percentile(floor, 0.99)))
    own = state["frameTimes"]
    print("  the film's own work per frame (animation frame to its next wait, %d frames): median %.2f ms, "
          "99th percentile %.2f ms, largest %.1f ms" % (len(own), statistics.median(own), percentile(own, 0.99),
                                                        max(own)))
    slack = state["cueSlack"]
    margin, cue = least_margin(state)
    print("  cues scheduled ahead of their start: least %.1f ms%s, most %.1f ms (%d cues)" % (
        margin, " (the cue at %.2f s)" % cue if cue is not None else "", max(slack) * 1000, len(slack)))
    print("  longest wait between two animation frames (the trace): %.0f ms; the film's own work in one "
          "frame, at most: %.0f ms" % (gap[0], max(own)))
    shown_at, shown_instant = state["captionShown"]
    print("  the caption came on at the display's instant %.4f s of the film, whose script ends at %.4f s; "
          "%.3f s after the first picture on the page's clock" % (shown_instant / 1e6, film_end_us / 1e6,
                                                                 (shown_at - state["firstPictureAt"]) / 1000))
    print("  the whole film run with no display to wait for: %.1f s for its %.1f s" % (computing, film_end_us / 1e6))
    print("  under load, one opening and showing each (aim: no loading task over 50 ms at 1x, every cue")
    print("  100 ms or more ahead, the first picture within 300 ms of Play, no wait between animation")
    print("  frames over 100 ms and a 99th percentile of 34 ms or less with both cores busy):")
    print("    %-18s %13s %9s %13s %13s %11s %11s %26s %14s %13s %8s" % (
        "", "longest task", "blocking", "largest paint", "first picture", "clock start", "sound joins",
        "least cue margin (cue)", "longest task", "longest wait", "p99"))
    print("    %-18s %13s %9s %13s %13s %11s %11s %26s %14s %13s %8s" % (
        "", "(loading)", "", "", "after Play", "after Play", "after Play", "", "(showing)", "(frames)", ""))
    for (name, longest, blocking, largest, first, started, joined, margin, cue, cues, sound, showing, wait,
         p99) in loads:
        print("    %-18s %10.0f ms %6.0f ms %13s %10.0f ms %11s %11s %26s %11.0f ms %10.0f ms %5.1f ms%s" % (
            name, longest, blocking, "%.0f ms" % largest if largest else "none", first,
            "%.0f ms" % started if started is not None else "-", "%.0f ms" % joined if joined is not None else "-",
            "%.1f ms (%s, %d cues)" % (margin, "%.2f s" % cue if cue is not None else "?", cues), showing,
            wait, p99, "" if sound == "on" else " SILENT"))
    print("  memory after each of %d rounds of Play, %d s, Esc: WebAssembly %s MiB; script heap %s MiB" % (
        MEMORY_ROUNDS, ROUND_PLAYS_S, " ".join("%.0f" % m[0] for m in memory),
        " ".join("%.1f" % m[1] for m in memory)))
    print("  files:")
    for name, raw, packed in sizes(folder):
        print("    %-10s %9d bytes, %8d gzipped" % (name, raw, packed))


if __name__ == "__main__":
    main()
