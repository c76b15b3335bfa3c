#!/usr/bin/env python3
"""The page's sound as a viewer hears it: whole showings in a browser whose
output is a real PulseAudio server (a null sink of the test's own), the
sink's monitor recorded, and every cue of the film looked for in the
recording, sample for sample as the capture's track has it
(varo-sound-match), at its moment on the showing's clock. The browser and
its server are kept to two cores; in the loaded showings two busy loops
share those cores with them. As a desktop's rtkit would, the test gives
the browser's audio threads (and the server, and the recorder) real-time
priority when it runs as root: what two busy loops load is the page.

Once, the sink is held back at the start (suspended from before Play until
2.5 s after it, as a sink resuming from suspend or a headset waking up
keeps a real output from starting): the picture must not wait for it, the
sound must join once the sink runs, and every cue from then on must be
heard. A cue whose moment passed while the output was starting may be
heard from the point it had reached, or not at all; a later cue that its
rest still overlaps is not judged sample for sample."""

import fcntl
import os
import re
import shutil
import statistics
import subprocess
import threading
import time

import sound_server
import web_harness as h
from web_harness import expect

# A cue heard whole at the capture's pitch leaves nothing of itself in the
# recording once it is taken out; one cut short or off pitch leaves -10 dB
# or more (as the player's own audio test judges).
HEARD = -40.0
# Where in the recording each cue is looked for: from this long before its
# moment on the page's clock to this long after it (the output's latency).
EARLIEST_S = 0.15
LATEST_S = 0.4
# The page's picture is this far behind the film: see VARO_SOUND_LEAD_S.
SOUND_LEAD_S = 0.017
HELD_S = 2.5
# A cue that starts this long after the held-back sink runs again must be
# heard whole: the page needs a few frames to see the clock move.
JOINS_WITHIN_S = 0.3
# Further than any recording lasts.
FAR_S = 10000
BUSY_LOOPS = 2   # one on each of the browser's cores
# The stretch around a moment when the server found the browser's stream
# empty over which a cue may be heard cut.
CUT_BEFORE_S, CUT_AFTER_S = 0.15, 0.25
CASES = [
    # name,                 busy loops, sink held back for (s)
    ("idle",                0,          0),
    ("two busy loops",      BUSY_LOOPS, 0),
    ("sink held 2.5 s",     BUSY_LOOPS, HELD_S),
]


def recorder_in_time(recorder):
    """The recorder is the measuring instrument (sound_server.Recorder runs
    it at the server's priority as root): the pipe it writes into holds
    seconds of sound, so that a reader starved beside the busy loops loses
    nothing, and the server drops nothing from its record stream."""
    fcntl.fcntl(recorder.proc.stdout.fileno(), fcntl.F_SETPIPE_SZ, 1 << 20)


# The threads that carry a browser's sound to the server: Chromium's Web
# Audio renderer, Firefox's graph and its audio callback, and libpulse's
# loop in either.
AUDIO_THREADS = re.compile(r"^(AudioOutputDevi|AudioIP|GraphRunner|threaded-ml)")


def audio_threads_in_time(browser_pid):
    """A desktop's rtkit gives a browser's audio threads real-time priority
    when they ask; here, as root, the test does, at the server's priority,
    so that two busy loops load the page and not the sound path."""
    if os.geteuid() != 0 or not shutil.which("chrt"):
        return
    children = {}
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry) as f:
                children.setdefault(int(f.read().rsplit(")", 1)[1].split()[1]), []).append(int(entry))
        except (ValueError, OSError):
            pass
    family, i = [browser_pid], 0
    while i < len(family):
        family += children.get(family[i], [])
        i += 1
    for pid in family:
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for tid in tasks:
            try:
                with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                    name = f.read().strip()
            except OSError:
                continue
            if AUDIO_THREADS.match(name):
                subprocess.run(["chrt", "--rr", "--pid", str(sound_server.SERVER_PRIORITY), tid],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def page_clock(page):
    """performance.now() of the page as Python's monotonic time: the
    offset seen with the quickest answer of a few."""
    best = None
    for _ in range(8):
        before = time.monotonic()
        now = page.evaluate("performance.now()")
        after = time.monotonic()
        if best is None or after - before < best[0]:
            best = (after - before, (before + after) / 2 - now / 1000)
    return best[1]


def frame_waits(frame_clock):
    times = [t for t, _ in frame_clock]
    waits = sorted(b - a for a, b in zip(times, times[1:]))
    return (waits[-1], waits[min(len(waits) - 1, int(len(waits) * 0.99))]) if waits else (0, 0)


def showing(folder, datafile, film, name, busy, held, cpus):
    cues_us = [at for at, what in film if what == "cue"]
    cpu_list = ",".join(str(c) for c in cpus)
    with h.showing(folder, cpus=cpu_list) as show:
        page = h.ready_page(show, "?measure&seed=%d" % h.SEED)
        env = dict(os.environ, **show.pulse.client_env())
        recorder = sound_server.Recorder(show.pulse.client_env(), os.path.join(show.profile, "heard.raw"))
        recorder_in_time(recorder)
        loops = sound_server.keep_busy(cpus) if busy else []
        resumed = []
        try:
            if held:
                subprocess.run(["pactl", "suspend-sink", sound_server.SINK, "1"], env=env, check=True)
            page.click("#play")
            played = time.monotonic()
            if held:
                # The sink runs again HELD_S after Play, whatever the test is waiting on.
                def resume():
                    time.sleep(max(0, played + HELD_S - time.monotonic()))
                    subprocess.run(["pactl", "suspend-sink", sound_server.SINK, "0"], env=env, check=True)
                    resumed.append(time.monotonic())
                waker = threading.Thread(target=resume, daemon=True)
                waker.start()
            # Once its stream runs: a thread made real-time while the stream
            # waits on a suspended sink can spin there and starve the page.
            page.wait_for("varoState().soundJoins.length > 0", HELD_S + 10)
            audio_threads_in_time(show.browser.pid)
            page.wait_for("document.body.dataset.state === 'caption'", film[-1][0] / 1e6 + 30, poll=0.25)
            if held:
                waker.join(10)
            time.sleep(0.5)   # the last cue's tail, through the server
        finally:
            sound_server.stop_all(loops)
            recorder.stop()
        state = page.evaluate("varoState()")
        offset = page_clock(page)
        h.no_console_errors(page, name)

        # Each cue's moment on the page's clock, as monotonic time.
        moments = [offset + state["filmStart"] + SOUND_LEAD_S + us / 1e6 for us in cues_us]
        joined = resumed[0] if held else None
        # The matcher looks from 50 ms before "t". A cue due before the held
        # sink ran again is looked for past the recording's end: heard in part
        # or not at all, it would be placed whole where it does not belong,
        # and taken out of the recording there.
        cues = [{"t": t - (EARLIEST_S - 0.05) + (FAR_S if joined and t < joined + JOINS_WITHIN_S else 0),
                 "picture": t} for t in moments]
        sound_server.match(h.opts.match_tool, datafile, recorder, cues, latest=LATEST_S + EARLIEST_S - 0.05)
        # What is left of a cue that was due before the sound joined may be
        # heard over the cues after it, which then match only in part.
        tails = [(c["picture"], c["picture"] + c["seconds"]) for c in cues
                 if joined is not None and c["picture"] < joined + JOINS_WITHIN_S]
        due = [(us, c) for us, c in zip(cues_us, cues)
               if joined is None or (c["picture"] >= joined + JOINS_WITHIN_S and
                                     not any(a < c["picture"] + c["seconds"] and c["picture"] < b for a, b in tails))]
        heard = [(us, c) for us, c in due if c["left_db"] <= HEARD]
        lags = [c["offset"] * 1000 for _, c in heard]
        spread = max(lags) - min(lags) if lags else 0
        longest, p99 = frame_waits(state["frameClock"])
        # The server's account of the browser's stream running dry once the
        # page's sound joined (the stream's first sound, before, is noted as
        # the end of one too).
        first = offset + (state["playAt"] + state["soundJoins"][0]) / 1000 if state["soundJoins"] else moments[0]
        dry_at = [t for t in show.pulse.underruns() if t > first]
        dry = [t - first for t in dry_at]
        row = {
            "case": name, "heard": len(heard), "due": len(due), "cues": len(cues_us),
            "sound joined": ", ".join("%.0f" % j for j in state["soundJoins"]) or "never",
            "clock start": state["clockStartedAt"] - state["playAt"],
            "lag": statistics.median(lags) if lags else None, "spread": spread,
            "longest": longest, "p99": p99, "underruns": sound_server.episodes(dry),
        }
        # A cue the browser's stream ran dry over is cut by the browser's own
        # sound path, which the page cannot mend; any other is the page's.
        cut = [(us, c) for us, c in due if c["left_db"] > HEARD and
               any(c["picture"] - CUT_BEFORE_S <= t <= c["picture"] + c["seconds"] + CUT_AFTER_S for t in dry_at)]
        row["cut"] = len(cut)
        missed = [(round(us / 1e6, 3), round(c["left_db"], 1), round(c["offset"] * 1000)) for us, c in due
                  if c["left_db"] > HEARD and (us, c) not in cut]
        expect(not missed, "%s, %s: cues not heard whole (moment s, dB left, ms after their moment where they fit "
               "best): %s; the sound joined %s ms after Play; the stream ran dry at %s s" % (
                   h.opts.engine, name, missed, row["sound joined"], ", ".join("%.2f" % t for t in dry) or "no time"))
        expect(state["sound"] == "on", "%s, %s: the page's sound ended %r" % (h.opts.engine, name, state["sound"]))
        if held:
            expect(len(due) >= len(cues_us) - 4, "%s, %s: only %d of the cues came after the sink ran again" % (
                h.opts.engine, name, len(due)))
        return row


def group():
    # The browser's two cores, as on a machine of two (picked at random, so
    # that runs beside this one on a large machine seldom load the same two).
    cpus = sound_server.two_cores()
    with h.site() as folder:
        datafile = os.path.join(folder, "data.varo")
        film = h.moments(datafile)
        rows = [showing(folder, datafile, film, name, busy, held, cpus) for name, busy, held in CASES]
    print("%-8s %-16s %10s %16s %12s %14s %10s %12s %8s" % (
        "browser", "showing", "cues heard", "sound joined", "clock start", "lag (spread)", "ran dry", "longest wait",
        "p99"))
    for r in rows:
        print("%-8s %-16s %4d of %-3d %13s ms %9.0f ms %7s ms (%2.0f) %10s %9.0f ms %5.1f ms" % (
            h.opts.engine, r["case"], r["heard"], r["due"], r["sound joined"], r["clock start"],
            "%.0f" % r["lag"] if r["lag"] is not None else "-", r["spread"],
            "%d (%d cut)" % (r["underruns"], r["cut"]), r["longest"], r["p99"]),
            flush=True)


if __name__ == "__main__":
    h.run(group)
