#!/usr/bin/env python3
"""Sound against picture on the viewer's sound routes, for the player's
ALSA writer and the library's own ALSA driver side by side: whole showings
of the real player as an ordinary user (no right to real-time scheduling;
see tests/e2e/sound_server.py), each through a fresh server that keeps the
priorities it takes itself, recorded from the server's null sink.

    tests/python benchmarks/sound_latency/run.py [--build DIR] [--routes pulse,pipewire-pulse,pipewire-alsa]
                                                 [--drivers writer,library] [--loads idle,busy] [--showings N]
                                                 [--stops] [--cues]

Routes: PulseAudio through ALSA's pulse plugin (`pulse`), PipeWire through
its pulse layer and the same plugin (`pipewire-pulse`), PipeWire through its
own ALSA plugin (`pipewire-alsa`). Drivers: `writer` (the player's own,
with its adaptive buffer), `library` (the library's ALSA driver, digi_card
= ALSA in allegro.cfg, its default buffer), or either followed by
:FRAMESxFRAGMENTS for alsa_fragsize and alsa_numfrags. Loads: `idle` (what
else runs on the machine) and `busy`: the player and the server pinned to
two cores and two busy loops on the same two. `--stops` adds, for each
route, a showing of the writer in which the player is stopped for 100 ms
at three cues (SIGSTOP, SIGCONT), to see the sync come back.

Columns: cues heard whole; holes (runs of exact digital silence that the
cues as mixed do not hold, beside the samples' own runs); median and worst
offset of a cue from its picture (to when the server plays it); underruns
as the driver saw them (the writer: each time it raised its level; the
library's driver: each recovery); the CPU seconds of the sound thread (the
writer's, named varo-sound; for the library's driver its background
thread) and of the whole player; the load average over the showing.
Needs what the tests need (scripts/install-deps.sh). About a minute a
showing: the defaults, 24 showings and 3 with stops, some 30 minutes.
Through PipeWire the recording's clock is tied less tightly to the
showing's (its monitor hands sound over in the graph's quanta).
"""

import argparse
import os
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

LIBRARY_DRIVER = "library"
# A cue heard whole leaves less than this of the recording over it (dB).
WHOLE = -40
# The stops of the stop row: as these cues are given, 100 ms each.
STOP_BEFORE = (6, 12, 18)
STOP_S = 0.1


def buffer_settings(name):
    """allegro.cfg's [sound] for a driver of the table (see the doc string)."""
    driver, _, size = name.partition(":")
    settings = {"digi_card": "ALSA"} if driver == LIBRARY_DRIVER else {}
    if size:
        frames, fragments = size.split("x")
        settings.update(alsa_fragsize=int(frames), alsa_numfrags=int(fragments))
    return settings


def build_probe(scratch):
    probe = os.path.join(scratch, "level_probe.so")
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", probe, os.path.join(HERE, "level_probe.c"), "-ldl"],
                   check=True)
    os.chmod(probe, 0o755)
    return probe


def start_server(route, scratch):
    if route == "pulse":
        return sound_server.PulseServer(scratch, whole_server_in_time=False)
    return pipewire_server.PipeWireServer(scratch, route.split("-")[1])


def level_rises(path):
    """How often the writer raised its level (it lowers the wake-up mark)."""
    try:
        with open(path) as f:
            marks = [int(line.split()[1]) for line in f if line.strip()]
    except FileNotFoundError:
        return 0
    return sum(1 for a, b in zip(marks, marks[1:]) if b < a)


def sound_thread_cpu(pid, driver):
    found = sound_server.threads(pid)
    total = sum(cpu for _, _, cpu in found)
    if driver.startswith(LIBRARY_DRIVER):
        # The library's background thread: the player's other thread of its own name.
        own = [cpu for name, _, cpu in found[1:] if name == found[0][0]] if found else []
        return (max(own) if own else 0.0), total
    return sum(cpu for name, _, cpu in found if name == "varo-sound"), total


def one_showing(args, route, driver, busy, scratch, stops=False):
    """One showing through a fresh server; its row of the table."""
    server = start_server(route, scratch)
    recorder = run = None
    spinners = []
    try:
        recorder = sound_server.Recorder(server.recorder_env(), os.path.join(scratch, "recording.raw"),
                                         server.RECORDER_LATENCY_MS)
        time.sleep(0.5)
        cores = sound_server.two_cores() if busy else None
        run = harness.Run(datafile=harness.opts.datafile, trace=True, sound=buffer_settings(driver),
                          wrap=sound_server.viewer_wrap(cores))
        sound_server.hand_to_viewer(run)
        harness.readable_display_for(run)
        run.env.update(server.player_env(run))
        level_log = os.path.join(run.dir, "levels")
        open(level_log, "w").close()
        os.chmod(level_log, 0o666)
        run.env.update(LD_PRELOAD=run.env["LD_PRELOAD"] + " " + args.probe, VARO_LEVEL_LOG=level_log)
        if busy:
            server.pin(cores)
            spinners = sound_server.keep_busy(cores)
        load = [os.getloadavg()[0]]
        run.start()
        facts = {}
        stopped = []
        if stops:
            for k in STOP_BEFORE:
                at = run.wait_for([("play_sample", k)], timeout=120)
                if at is None:
                    break
                os.killpg(run.proc.pid, signal.SIGSTOP)
                time.sleep(STOP_S)
                os.killpg(run.proc.pid, signal.SIGCONT)
                stopped.append(at)
        end_wait = run.wait_for([("end_wait", 1)], timeout=180)
        if end_wait is not None:
            player = run.proc.pid   # each wrapper execs the next
            facts = {"held": sound_server.privileges(player), "plugins": sound_server.loaded_plugins(player)}
            facts["sound_cpu"], facts["cpu"] = sound_thread_cpu(player, driver)
        load.append(os.getloadavg()[0])
        harness.xdotool("key", "space")
        status = run.wait(20)
        sound_server.stop_all(spinners)
        time.sleep(0.5)
        recorder.stop()
        notes = run.trace()
        cues = sound_server.play_times(notes)
        film_start = next((n.t for n in notes if n.words.startswith("load_datafile_done")), 0.0)
        recovered = [t for t in sound_server.recoveries(notes) if t >= film_start]
        row = {"route": route, "driver": driver, "load": "busy" if busy else "idle",
               "load average": "%.1f-%.1f" % (min(load), max(load)),
               "underruns": (sound_server.episodes(recovered) if driver.startswith(LIBRARY_DRIVER)
                             else level_rises(level_log))}
        if end_wait is None or status != 0:
            row["whole"] = "showing failed (status %s)" % status
            return row
        if facts["held"] or server.plugin() not in facts["plugins"]:
            row["whole"] = "not as a viewer: %s, plugins %s" % (facts["held"], facts["plugins"])
            return row
        leftovers = sound_server.match(args.match_tool, harness.opts.datafile, recorder, cues)
        offsets = [c["offset"] * 1000 for c in cues]
        row.update(whole="%d/%d" % (sum(c["left_db"] <= WHOLE for c in cues), len(cues)),
                   holes="%d (%d own)" % (leftovers.holes, leftovers.own_runs),
                   median="%.0f" % statistics.median(offsets), worst="%.0f" % max(offsets),
                   **{"sound CPU s": "%.2f" % facts["sound_cpu"], "player CPU s": "%.1f" % facts["cpu"]})
        if stops:
            before = statistics.median(offsets[:STOP_BEFORE[0] - 1])
            after = [c["offset"] * 1000 for c in cues if any(c["t"] > t for t in stopped)]
            firsts = [next((c["offset"] * 1000 for c in cues if c["t"] > t), None) for t in stopped]
            row["after stops"] = "start %.0f, after each stop %s, last cue %.0f" % (
                before, ", ".join("%.0f" % f for f in firsts if f is not None), after[-1] if after else 0)
        row["cues"] = cues
        return row
    finally:
        sound_server.stop_all(spinners)
        if recorder:
            recorder.stop()
        if run:
            run.close()
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--routes", default="pulse,pipewire-pulse,pipewire-alsa")
    parser.add_argument("--drivers", default="writer,library")
    parser.add_argument("--loads", default="idle,busy")
    parser.add_argument("--showings", type=int, default=2)
    parser.add_argument("--stops", action="store_true", help="also a showing with three 100 ms stops a route")
    parser.add_argument("--cues", action="store_true", help="also print every cue's offset")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    harness.opts = argparse.Namespace(player=os.path.join(build, "varo"), datafile=os.path.join(build, "data.varo"),
                                      trace=os.path.join(build, "tools", "film_trace", "film_trace.so"),
                                      script=None, script_tool=os.path.join(build, "tests", "e2e", "varo-film-script"))
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", harness.xvfb_screen(), sys.executable] + sys.argv)
    args.match_tool = os.path.join(build, "tests", "e2e", "varo-sound-match")
    probes = ending.scratch("varo-latency-probe-")
    os.chmod(probes, 0o755)
    args.probe = build_probe(probes)

    rows = []
    plan = [(r, d, l == "busy", False) for l in args.loads.split(",") for r in args.routes.split(",")
            for d in args.drivers.split(",") for _ in range(args.showings)]
    if args.stops:
        plan += [(r, "writer", False, True) for r in args.routes.split(",")]
    for route, driver, busy, stops in plan:
        with tempfile.TemporaryDirectory(prefix="varo-latency-") as scratch:
            row = one_showing(args, route, driver, busy, scratch, stops)
        rows.append(row)
        print({k: v for k, v in row.items() if k != "cues"}, flush=True)
    columns = ["route", "driver", "load", "load average", "whole", "holes", "median", "worst", "underruns",
               "sound CPU s", "player CPU s"]
    harness.print_table("Sound after picture, ms, as an ordinary user", [r for r in rows if "after stops" not in r],
                        columns)
    stopped = [r for r in rows if "after stops" in r]
    if stopped:
        harness.print_table("Stopped for 100 ms at cues %s, ms after the picture"
                            % ", ".join(map(str, STOP_BEFORE)), stopped, columns[:3] + ["after stops"] + columns[4:])
    if args.cues:
        print_cues(rows)


def print_cues(rows):
    """Each cue across the showings: ms after its picture, and the dB of
    the recording left over it (pitch and wholeness)."""
    shown = [r for r in rows if r.get("cues")]
    if not shown:
        return
    columns = ["cue"] + ["%d: %s %s %s" % (i + 1, r["route"], r["driver"], r["load"]) for i, r in enumerate(shown)]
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
    # way out: the servers, players and loops the benchmark started are
    # stopped and their scratch folders removed; then it ends by that signal.
    sys.exit(ending.run(main))
