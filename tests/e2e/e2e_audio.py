#!/usr/bin/env python3
"""Showings heard through a real audio server, as on a desktop, by an
ordinary user (no right to real-time scheduling) while both of the cores
the player and the server run on are busy with other work: once through a
PulseAudio of the test's own, reached through ALSA's pulse plugin, and once
through PipeWire, reached through PipeWire's own ALSA plugin; each server
plays into a null sink at the priorities it takes itself, and the sink's
monitor is recorded. In each showing every cue of the film must be heard
once, whole and at the pitch the library plays it (the capture's model,
sample for sample), within 60 ms of its picture, and nothing else may be
heard: no dropout (a run of digital silence the cues do not hold), no
click. One showing a route, no second try, unless VARO_AUDIO_TRIES allows
more (the test command's e2e_audio; see tests/e2e/CMakeLists.txt). Before them, a short start with
an allegro.cfg that sets the ALSA buffer shows that the user's setting wins
over the player's own. See harness.py for how the player is run,
sound_server.py and pipewire_server.py for the servers and the matching."""

import os
import re
import statistics
import sys
import tempfile

import harness
import pipewire_server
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
# Showings a route may take to be heard clean; each one not clean is printed
# with what went wrong in it.
TRIES = max(1, int(os.environ.get("VARO_AUDIO_TRIES", "1")))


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
    run = viewers_run(server, {"alsa_fragsize": USER_FRAGMENT})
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


def viewers_run(server, sound=None, cores=None):
    """A start of the player as an ordinary user, reaching `server`."""
    run = Run(datafile=harness.opts.datafile, trace=True, sound=sound, wrap=sound_server.viewer_wrap(cores))
    sound_server.hand_to_viewer(run)
    harness.readable_display_for(run)
    run.env.update(server.player_env(run))
    return run


def showing(route, server, scratch, mark):
    """One showing recorded while the two cores it runs on are busy: its
    rows and what went wrong in it."""
    rows, problems = [], []

    def check(ok, message):
        if not ok:
            problems.append("%s: %s" % (route, message))
        return ok

    recorder = sound_server.Recorder(server.recorder_env(), os.path.join(scratch, "showing.raw"),
                                     server.RECORDER_LATENCY_MS)
    cores = sound_server.two_cores()
    run = viewers_run(server, cores=cores)
    server.pin(cores)
    busy = sound_server.keep_busy(cores)
    try:
        load = [os.getloadavg()[0]]
        run.start()
        end_wait = run.wait_for([("end_wait", 1)], timeout=150)
        held, plugins, threads = ["no end wait"], [], []
        if end_wait is not None:
            held, plugins = sound_server.privileges(run.proc.pid), sound_server.loaded_plugins(run.proc.pid)
            threads = sound_server.threads(run.proc.pid)
        harness.xdotool("key", "space")
        status = run.wait(15)
        sound_server.stop_all(busy)
        recorder.stop()
        load.append(os.getloadavg()[0])
        notes = run.trace()
        film_start = next((n.t for n in notes if n.words.startswith("load_datafile_done")), run.start_time)
        underruns = [t for t in sound_server.recoveries(notes) if t >= film_start]
        if mark is not None:
            log, _ = read_log(server, mark)
            asked = fragments_requested(log)
            check(asked[:1] == [PLAYER_FRAGMENT], "the player's own buffer: the server was asked for fragments %s, "
                  "not %d frames" % (asked, PLAYER_FRAGMENT))
            # The server notes a stream's first sound as the end of an
            # underrun: the stream starts before the film, and only the film's are counted.
            underruns += [t for t in server.underruns() if t >= film_start]
        played = check(end_wait is not None and status == 0 and run.scenes.whole_film_followed(),
                       "the showing: end wait %s, status %s, %s" % (end_wait is not None, status,
                                                                     run.scenes.difference or "script followed"))
        check(not held, "the player was not an ordinary user's: %s" % ", ".join(held))
        check(server.plugin() in plugins, "the player reached the server through %s, not %s"
              % (", ".join(plugins) or "no plugin", server.plugin()))
        check(run.text("stderr") == "", "standard error: %r" % run.text("stderr")[:400])
        if not played:
            return rows, problems
        cues = sound_server.play_times(notes)
        leftovers = sound_server.match(match_tool(), harness.opts.datafile, recorder, cues)
        scenes = {n.t: n.scene for n in notes}
        for c in cues:
            at = "%s at %.3f s" % (c["words"], c["t"] - cues[0]["t"])
            row = {"case": "%s, %s: %s" % (route, scenes.get(c["t"]), c["words"]),
                   "outcome": "%+.1f ms after its picture, %.0f dB left" % (c["offset"] * 1000, c["left_db"])}
            rows.append(row)
            heard = check(c["left_db"] <= HEARD, "%s: not heard whole at the library's pitch (%.1f dB of the "
                          "recording left over it; %d underruns in the showing, load average %.1f)"
                          % (at, c["left_db"], sound_server.episodes(underruns), max(load)))
            on_time = check(EARLIEST <= c["offset"] <= LATEST, "%s: heard %.1f ms after its picture"
                            % (at, c["offset"] * 1000))
            row["ok"] = "yes" if on_time and heard else "NO"
        peak, peak_at = leftovers.peak()
        offsets = [c["offset"] * 1000 for c in cues] or [0]
        quiet = check(peak <= QUIET, "a sound no cue accounts for (a gap, a click or a cue heard twice): sample %d "
                      "left at %.3f s" % (peak, (peak_at or 0) - cues[0]["t"]))
        whole = check(leftovers.holes == 0, "%d dropouts: runs of digital silence that the cues do not hold (%d "
                      "runs in the recording, %d in the cues)"
                      % (leftovers.holes, leftovers.silent_runs, leftovers.own_runs))
        sound_cpu = sum(cpu for name, _, cpu in threads if name == "varo-sound")
        rows.append({"case": "%s, the whole showing, cores %s busy" % (route, ",".join(map(str, cores))),
                     "outcome": "%d cues, %.0f ms median, %.0f ms worst, %d dropouts (%d runs of silence, %d of "
                     "them the cues' own), %d underruns, largest sample left %d, sound thread %.2f s of CPU, "
                     "load average %.1f-%.1f"
                     % (len(cues), statistics.median(offsets), max(offsets), leftovers.holes,
                        leftovers.silent_runs, leftovers.own_runs, sound_server.episodes(underruns), peak,
                        sound_cpu, min(load), max(load)), "ok": "yes" if quiet and whole else "NO"})
        return rows, problems
    finally:
        sound_server.stop_all(busy)
        recorder.stop()
        run.close()


def showings(route, server, scratch, mark):
    """Showings of one route until one is clean, TRIES at most: the last
    one's rows and what went wrong in it."""
    for attempt in range(1, TRIES + 1):
        rows, problems = showing(route, server, scratch, mark)
        if not problems or attempt == TRIES:
            return rows, problems
        print("e2e_audio: %s, showing %d of at most %d not clean, shown again:\n  %s"
              % (route, attempt, TRIES, "\n  ".join(problems)), flush=True)


def match_tool():
    # Built beside varo-film-script.
    return os.path.join(os.path.dirname(harness.opts.script_tool), "varo-sound-match")


def group():
    rows = []
    missing = sound_server.tools_missing() + pipewire_server.tools_missing()
    if not expect(not missing, "not installed: %s (scripts/install-deps.sh installs them)" % " ".join(missing)):
        return
    problems = []
    with tempfile.TemporaryDirectory(prefix="varo-audio-") as scratch:
        server = sound_server.PulseServer(scratch, whole_server_in_time=False)
        try:
            mark = user_buffer_wins(server, rows)
            shown, problems = showings("PulseAudio", server, scratch, mark)
        finally:
            server.stop()
    rows += shown
    with tempfile.TemporaryDirectory(prefix="varo-audio-") as scratch:
        server = pipewire_server.PipeWireServer(scratch, "alsa")
        try:
            shown, more = showings("PipeWire's ALSA plugin", server, scratch, None)
        finally:
            server.stop()
    rows += shown
    for p in problems + more:
        harness.fail(p)
    harness.print_table("As an ordinary user, through PulseAudio and PipeWire", rows, ["case", "outcome", "ok"])


if __name__ == "__main__":
    sys.exit(harness.main(__file__, group))
