#!/usr/bin/env python3
"""Sound against picture through a real audio server, for the player's
ALSA writer and the library's own ALSA driver side by side: in whole
showings of the real player, how late each cue is heard after its picture
(median and worst over the showing), how often the sound ran dry during
the film (underruns, as the server logged them or the driver recovered
from them; those while the stream starts, before the film, apart), and
whether every cue was heard whole, each buffer on an idle machine and
while every core compiles. The machine's load average is printed with every
row: the figures mean little on a machine that others are loading too.

    tests/python benchmarks/sound_latency/run.py [--build DIR] [--buffers writer,library:480x3,library:1024x3]
                                                 [--showings N] [--no-load] [--cues]
                                                 [--server pulse|pipewire-pulse|pipewire-alsa]

A buffer is `writer` (the player's own writer with its growing buffer),
FRAMESxFRAGMENTS (the writer with alsa_fragsize x alsa_numfrags in the
run's allegro.cfg), or either of those after `library:` for the library's
own driver (digi_card = ALSA); `library` alone is that driver with its
default buffer. The server is a PulseAudio of the benchmark's own
(tests/e2e/sound_server.py), reached through ALSA's pulse plugin, or
PipeWire (pipewire_server.py), reached through the same plugin or through
PipeWire's own ALSA plugin. Needs what the tests need
(scripts/install-deps.sh); PipeWire needs the packages pipewire,
pipewire-pulse and wireplumber, and fetches pipewire-alsa itself. Takes
about a minute a showing: the defaults, two showings of each buffer idle
and two compiling, some 15 minutes. Through PipeWire the recording's clock
is tied less tightly to the showing's (its monitor hands sound over in the
graph's quanta): offsets there can be some 30 ms off either way.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")

import ending  # noqa: E402  (how it ends on a signal, as the tests do)
import harness  # noqa: E402
import pipewire_server  # noqa: E402
import sound_server  # noqa: E402


# A buffer named so is the library's own ALSA driver's (allegro.cfg's
# digi_card names it), alone its default or with FRAMESxFRAGMENTS after a colon.
LIBRARY_DRIVER = "library"

# A cue heard whole leaves less than this of the recording over it (dB); an
# underrun in it leaves more.
WHOLE = -40


def buffer_settings(name):
    """allegro.cfg's [sound] for a buffer of the table (see the doc string)."""
    settings = {}
    if name.startswith(LIBRARY_DRIVER):
        settings["digi_card"] = "ALSA"
        name = name[len(LIBRARY_DRIVER):].lstrip(":") or "writer"
    if name == "writer":
        return settings
    frames, fragments = name.split("x")
    return dict(settings, alsa_fragsize=int(frames), alsa_numfrags=int(fragments))


def start_compiling(build):
    """Compiles of a film source over and over, one a core."""
    flags = subprocess.run(["pkg-config", "--cflags", "allegro"], stdout=subprocess.PIPE, text=True).stdout.split()
    command = ["c++", "-O2", "-std=c++17", "-I", os.path.join(ROOT, "src"), "-I", os.path.join(build, "generated")]
    command += flags + ["-c", os.path.join(ROOT, "src", "film", "frames.cpp"), "-o", "/dev/null"]
    loop = "while :; do %s; done" % " ".join(command)
    return [ending.start(["sh", "-c", loop], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(os.cpu_count() or 2)]


def stop_all(procs):
    for p in procs:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()


def one_showing(args, buffer, scratch):
    """One showing through a fresh server; its row of the table."""
    server = start_server(args.server, scratch)
    recorder = run = None
    try:
        recorder = sound_server.Recorder(server.client_env(), os.path.join(scratch, "recording.raw"))
        recorder_in_time(recorder)
        time.sleep(0.5)
        run = harness.Run(datafile=harness.opts.datafile, trace=True, sound=buffer_settings(buffer))
        run.env.update(server.client_env())
        load_before = os.getloadavg()[0]
        run.start()
        end_wait = run.wait_for([("end_wait", 1)], timeout=180)
        harness.xdotool("key", "space")
        status = run.wait(20)
        time.sleep(0.5)
        recorder.stop()
        notes = run.trace()
        cues = sound_server.play_times([n for n in notes])
        # The stream fills by a little more than its consumption each of the
        # driver's turns, so it is at its most fragile as it starts, before
        # the film has anything to show or play.
        film_start = next((n.t for n in notes if n.words.startswith("load_datafile_done")), 0.0)
        dry = [t for t in sound_server.recoveries(notes) + (server.underruns() if hasattr(server, "underruns") else [])
               if end_wait is None or t <= end_wait]
        row = {"buffer": buffer, "load": "%.1f-%.1f" % (load_before, os.getloadavg()[0]),
               "underruns": sound_server.episodes(t for t in dry if t >= film_start),
               "at_start": sound_server.episodes(t for t in dry if t < film_start)}
        if end_wait is None or status != 0:
            row["heard"] = "showing failed (status %s)" % status
            return row
        peak, _ = sound_server.match(args.match_tool, harness.opts.datafile, recorder, cues).peak()
        offsets = [c["offset"] * 1000 for c in cues]
        whole = [c["offset"] * 1000 for c in cues if c["left_db"] <= WHOLE]
        row.update(median="%.0f" % statistics.median(offsets), worst="%.0f" % max(offsets),
                   least="%.0f" % min(offsets), heard="%d/%d" % (len(whole), len(cues)),
                   worst_whole="%.0f" % max(whole) if whole else "-", rest=peak, cues=cues)
        return row
    finally:
        if recorder:
            recorder.stop()
        if run:
            run.close()
        server.stop()


def recorder_in_time(recorder):
    """The recorder is the measuring instrument: starved on a loaded machine
    it may take too late what the server hands it (through PipeWire, cues
    came out cut with no underrun of the player). As root it runs at the
    server's priority, so that what is measured is the player."""
    if os.geteuid() == 0 and shutil.which("chrt"):
        subprocess.run(["chrt", "--rr", "--pid", str(sound_server.SERVER_PRIORITY), str(recorder.proc.pid)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start_server(kind, scratch):
    if kind == "pulse":
        return sound_server.PulseServer(scratch)
    return pipewire_server.PipeWireServer(scratch, kind.split("-")[1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--buffers", default="writer,library:480x3,library:1024x3")
    parser.add_argument("--showings", type=int, default=2)
    parser.add_argument("--no-load", action="store_true", help="only on the idle machine")
    parser.add_argument("--server", choices=("pulse", "pipewire-pulse", "pipewire-alsa"), default="pulse")
    parser.add_argument("--cues", action="store_true", help="also print every cue's offset")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    harness.opts = argparse.Namespace(player=os.path.join(build, "varo"), datafile=os.path.join(build, "data.varo"),
                                      trace=os.path.join(build, "tools", "film_trace", "film_trace.so"),
                                      script=None, script_tool=os.path.join(build, "tests", "e2e", "varo-film-script"))
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", harness.xvfb_screen(), sys.executable] + sys.argv)
    args.match_tool = os.path.join(build, "tests", "e2e", "varo-sound-match")

    rows = []
    for loaded in ([False] if args.no_load else [False, True]):
        compiling = start_compiling(build) if loaded else []
        try:
            for buffer in args.buffers.split(","):
                for _ in range(args.showings):
                    with tempfile.TemporaryDirectory(prefix="varo-latency-") as scratch:
                        row = one_showing(args, buffer, scratch)
                    row["machine"] = "compiling" if loaded else "idle"
                    rows.append(row)
                    print("%(machine)s %(buffer)s: load %(load)s, underruns %(underruns)s (+%(at_start)s at start)" % row,
                          {k: row.get(k) for k in ("median", "worst", "heard", "rest")}, flush=True)
        finally:
            stop_all(compiling)
    harness.print_table("Sound after picture through %s, ms (to when the server plays it; 'worst whole': over the "
                        "cues heard whole, no underrun in them)" % args.server, rows,
                        ["machine", "buffer", "load", "median", "worst", "worst_whole", "least", "underruns", "at_start",
                         "heard", "rest"])
    if args.cues:
        print_cues(rows)


def print_cues(rows):
    """Each cue across the showings: ms after its picture, and the dB of
    the recording left over it (pitch and wholeness)."""
    shown = [r for r in rows if r.get("cues")]
    if not shown:
        return
    columns = ["cue"] + ["%d: %s %s" % (i + 1, r["machine"], r["buffer"]) for i, r in enumerate(shown)]
    table = []
    for k, c in enumerate(shown[0]["cues"]):
        line = {"cue": c["words"]}
        for column, r in zip(columns[1:], shown):
            cue = r["cues"][k]
            line[column] = "%5.1f ms %5.0f dB" % (cue["offset"] * 1000, cue["left_db"])
        table.append(line)
    harness.print_table("Every cue", table, columns)


if __name__ == "__main__":
    # Ctrl-C, a hangup or a polite kill goes through every `finally` on its
    # way out: the servers, players and compiles the benchmark started are
    # stopped and their scratch folders removed; then it ends by that signal.
    sys.exit(ending.run(main))
