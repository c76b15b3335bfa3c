#!/usr/bin/env python3
"""A showing heard through a real audio server, as on a desktop, while both
cores are busy: a PulseAudio of the test's own plays into a null sink, the
player reaches it through ALSA's pulse plugin with its own writer, and the
sink's monitor is recorded. Every cue of the film must be heard once, whole
and at the pitch the library plays it (the capture's model, sample for
sample), within 60 ms of its picture, and nothing else may be heard: no
gap, no click. Before it, a short start with an allegro.cfg that sets the
ALSA buffer shows that the user's setting wins over the player's own. See
harness.py for how the player is run and sound_server.py for the server
and the matching."""

import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile

import harness
import sound_server
from harness import Run, expect

# Sound may trail its picture by this much (broadcast practice allows 60 ms,
# viewers notice from about 125 ms): the writer's buffer grows to 55 ms at
# most on a machine that keeps it waiting.
LATEST = 0.060
# The recording's clock is known to within the recorder's latency.
EARLIEST = -0.005
# What may be left of a cue once it is taken out of the recording: a cue
# heard whole at the library's pitch leaves nothing (the match models the
# mixer to the bit, overlapping cues and their clipping included); one off
# pitch by 2 % leaves about -10 dB, a gap in it more.
HEARD = -40.0
# The largest sample the recording may hold once every cue is taken out
# (of 32767): a showing heard as mixed leaves 0; a click, a gap or a cue
# heard twice leaves thousands.
QUIET = 64
# Fragment sizes that the server's log shows, as the pulse plugin's minimum
# request in milliseconds: the player's own and the one allegro.cfg sets here.
PLAYER_FRAGMENT = 256
USER_FRAGMENT = 2048


def keep_cores_busy():
    """One process spinning on each core, as a second build beside the
    player would; each in a session of its own, to be killed whole."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"], start_new_session=True)
            for _ in range(os.cpu_count() or 2)]


def stop(processes):
    for p in processes:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
        p.wait()


def fragments_requested(log_text):
    """The fragment of each stream the server was asked for, in frames."""
    return [round(float(ms) * sound_server.RATE / 1000)
            for ms in re.findall(r"Requested tlength=[\d.]+ ms, minreq=([\d.]+) ms", log_text)]


def read_log(server, start):
    with open(server.log, errors="replace") as f:
        f.seek(start)
        text = f.read()
    return text, start + len(text.encode())


def user_buffer_wins(server, rows):
    """A start whose allegro.cfg sets the fragment: the server is asked for
    that one, and the file is left as it was."""
    _, mark = read_log(server, 0)
    run = Run(datafile=harness.opts.datafile, trace=True, sound={"alsa_fragsize": USER_FRAGMENT})
    run.env.update(server.client_env())
    cfg = os.path.join(run.cfg, "allegro.cfg")
    with open(cfg, "rb") as f:
        before = f.read()
    run.start()
    # The sound starts before the window opens: Esc goes in once the film is up.
    started = run.wait_for([("reveal", 100)], timeout=30)
    harness.hold_key("Escape")
    status = run.wait(15)
    with open(cfg, "rb") as f:
        after = f.read()
    log, _ = read_log(server, mark)
    asked = fragments_requested(log)
    ok = started is not None and status == 0 and asked[:1] == [USER_FRAGMENT] and after == before
    rows.append({"case": "allegro.cfg sets alsa_fragsize %d" % USER_FRAGMENT, "outcome": "status %s, fragments %s%s"
                 % (status, asked, "" if after == before else ", allegro.cfg changed"), "ok": "yes" if ok else "NO"})
    expect(ok, "the user's alsa_fragsize: status %s, server asked for fragments %s, allegro.cfg %s"
           % (status, asked, "unchanged" if after == before else "changed to %r" % after))
    run.close()
    return read_log(server, 0)[1]


def showing(server, scratch, mark):
    """One showing recorded while both cores are busy: its rows and what
    went wrong in it."""
    rows, problems = [], []

    def check(ok, message):
        if not ok:
            problems.append(message)
        return ok

    recorder = sound_server.Recorder(server.client_env(), os.path.join(scratch, "showing.raw"))
    run = Run(datafile=harness.opts.datafile, trace=True)
    run.env.update(server.client_env())
    busy = keep_cores_busy()
    try:
        load = os.getloadavg()[0]
        run.start()
        end_wait = run.wait_for([("end_wait", 1)], timeout=150)
        harness.xdotool("key", "space")
        status = run.wait(15)
        stop(busy)
        recorder.stop()
        load = max(load, os.getloadavg()[0])
        notes = run.trace()
        log, _ = read_log(server, mark)
        asked = fragments_requested(log)
        # The server notes a stream's first sound as the end of an underrun:
        # the stream starts before the film, and only the film's are counted.
        film_start = next((n.t for n in notes if n.words.startswith("load_datafile_done")), run.start_time)
        underruns = sorted([t for t in server.underruns() if t >= film_start] + sound_server.recoveries(notes))
        played = check(end_wait is not None and status == 0 and run.scenes.whole_film_followed(),
                       "the showing: end wait %s, status %s, %s" % (end_wait is not None, status,
                                                                     run.scenes.difference or "script followed"))
        check(asked[:1] == [PLAYER_FRAGMENT], "the player's own buffer: the server was asked for fragments %s, "
              "not %d frames" % (asked, PLAYER_FRAGMENT))
        check(run.text("stderr") == "", "standard error: %r" % run.text("stderr")[:400])
        if not played:
            return rows, problems
        cues = sound_server.play_times(notes)
        leftovers = sound_server.match(match_tool(), harness.opts.datafile, recorder, cues)
        scenes = {n.t: n.scene for n in notes}
        for c in cues:
            at = "%s at %.3f s" % (c["words"], c["t"] - cues[0]["t"])
            row = {"case": "%s: %s" % (scenes.get(c["t"]), c["words"]),
                   "outcome": "%+.1f ms after its picture, %.0f dB left" % (c["offset"] * 1000, c["left_db"])}
            rows.append(row)
            heard = check(c["left_db"] <= HEARD, "%s: not heard whole at the library's pitch (%.1f dB of the "
                          "recording left over it; %d underruns in the showing, load average %.1f)"
                          % (at, c["left_db"], sound_server.episodes(underruns), load))
            on_time = check(EARLIEST <= c["offset"] <= LATEST, "%s: heard %.1f ms after its picture"
                            % (at, c["offset"] * 1000))
            row["ok"] = "yes" if on_time and heard else "NO"
        peak, peak_at = leftovers.peak()
        offsets = [c["offset"] * 1000 for c in cues] or [0]
        quiet = check(peak <= QUIET, "a sound no cue accounts for (a gap, a click or a cue heard twice): sample %d "
                      "left at %.3f s" % (peak, (peak_at or 0) - cues[0]["t"]))
        rows.append({"case": "the whole showing, both cores busy", "outcome": "%d cues, %.0f ms median, %.0f ms "
                     "worst, %d underruns, largest sample left %d, load average %.1f"
                     % (len(cues), statistics.median(offsets), max(offsets), sound_server.episodes(underruns), peak,
                        load), "ok": "yes" if quiet else "NO"})
        return rows, problems
    finally:
        stop(busy)
        recorder.stop()
        run.close()


def match_tool():
    # Built beside varo-film-script.
    return os.path.join(os.path.dirname(harness.opts.script_tool), "varo-sound-match")


def group():
    rows = []
    missing = sound_server.tools_missing()
    if not expect(not missing, "not installed: %s (scripts/install-deps.sh installs them)" % " ".join(missing)):
        return
    with tempfile.TemporaryDirectory(prefix="varo-audio-") as scratch:
        server = sound_server.PulseServer(scratch)
        try:
            mark = user_buffer_wins(server, rows)
            shown, problems = showing(server, scratch, mark)
        finally:
            server.stop()
    rows += shown
    for p in problems:
        harness.fail(p)
    harness.print_table("Through a PulseAudio server", rows, ["case", "outcome", "ok"])


if __name__ == "__main__":
    sys.exit(harness.main(__file__, group))
