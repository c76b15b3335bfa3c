#!/usr/bin/env python3
"""The player's rows of the fault table at named moments of a showing, each
under an Xvfb of its own (faults.py runs them; this module runs one):
SIGINT, SIGTERM, SIGHUP and SIGQUIT end the player by the signal it was
sent (a shell sees 128 + n) within a second, it shows nothing more once it
has it, runs its release once and leaves nothing in its folder or its
temporary folder, not even a core. A signal ignored at its start stays
ignored, and one that comes while a set-up failure message is up ends it at
once, the message with it; the message box is not handed the password.
While a first player sits at the caption, a second on the same core ends
within a second of its signal. A crash signal (SIGSEGV, SIGBUS, SIGILL,
SIGFPE, SIGABRT, SIGSYS, SIGTRAP) during the load, in a fade or at the
caption ends it as fast by that very signal, with no release, no word from
the library's own handler, nothing left and its window gone.

With --sweep, signals at random moments over whole showings instead
(seeded, so a run can be made again), and a table of what came of them.
See tests/e2e/harness.py for how the player is run and how moments are found."""

import collections
import json
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True   # nothing written into the source tree
import harness  # noqa: E402
import verdict  # noqa: E402
from harness import Run, find_marks, hold_key  # noqa: E402

INT, TERM, HUP, QUIT, KILL = signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGKILL
# A crash signal, a fault or one sent, ends the player at once: no release,
# no library handler, its window gone with it.
CRASHES = (signal.SIGSEGV, signal.SIGBUS, signal.SIGILL, signal.SIGFPE, signal.SIGABRT)
RARE_CRASHES = (signal.SIGSYS, signal.SIGTRAP)
WINDOW_TITLE = "PLV - Varo T"
LIBRARY_SHUTDOWN_LINE = "Shutting down Allegro due to signal"

# Each moment: the signal; the scene (None: counted from the start of the
# run) and the marks within it, as in e2e_escape.py; how long after the last
# mark the signal goes; and how the player is started:
#   large    a datafile that takes a while to load
#   memfd    memfd_create fails, so the private copies are files
#   ignored  the signal is ignored when the player starts
#   message  the sound system fails and its message box stays up, with
#            the password set, which the box must not be handed
#   second   a second player, on the same core as the first, is signalled
#            while the first waits at the caption
# Every player may write a core: SIGQUIT's must not come.
SIGNAL_MOMENTS = [
    # name, signal, scene, marks, delay s, how
    ("set-up, sound system", TERM, None, [("install_sound", 1)], 0.0, ()),
    ("set-up, loading a large datafile", HUP, None, [("load_datafile", 1)], 0.0, ("large",)),
    ("set-up, loading, memfd_create failing", INT, None, [("load_datafile", 1)], 0.0, ("large", "memfd")),
    ("set-up, SIGKILL while loading, memfd_create failing", KILL, None, [("load_datafile", 1)], 0.0,
     ("large", "memfd")),
    ("set-up failure message up", TERM, None, [], 0.0, ("message",)),
    ("set-up failure message up", HUP, None, [], 0.0, ("message",)),
    ("set-up failure message up", QUIT, None, [], 0.0, ("message",)),
    ("opening, reveal", INT, "opening", [("reveal 200", 1)], 0.0, ()),
    ("opening, fade out", HUP, "opening", [("fade_out", 1)], 0.05, ()),
    ("act one, fade in", TERM, "act_one", [("fade_from", 1)], 0.05, ()),
    ("act one, walker", HUP, "act_one", [("cue WALKER_ENTERS", 1)], 0.1, ()),
    ("act one, walker", QUIT, "act_one", [("cue WALKER_ENTERS", 1)], 0.1, ()),
    ("act one, long pause after the marker", INT, "act_one", [("cue MARKER_CHIMES", 1)], 0.8, ()),
    ("opening, ignored since the start", INT, "opening", [("reveal 200", 1)], 0.0, ("ignored",)),
    ("end wait, caption shown", TERM, None, [("end_wait", 1)], 0.5, ("second",)),
]
# Every crash signal during the load (the private copy a file, as memfd_
# create fails), in a fade, and at the caption; the rarer two in the fade.
CRASH_MOMENTS = [
    ("set-up, loading a large datafile", None, [("load_datafile", 1)], 0.0, ("large", "memfd"), CRASHES),
    ("opening, fade out", "opening", [("fade_out", 1)], 0.05, (), CRASHES + RARE_CRASHES),
    ("end wait, caption shown", None, [("end_wait", 1)], 0.5, (), CRASHES),
]
SIGNAL_MOMENTS += [(name, number, scene, marks, delay, how)
                   for name, scene, marks, delay, how, numbers in CRASH_MOMENTS for number in numbers]
# The second player's signal comes this long after its start, in its set-up.
SECOND_SIGNALLED_AFTER = 1.0
SAME_CORE = ["taskset", "-c", "0"]
ENDED_WITHIN = 1.0
# A step under way when the signal comes may finish (a fade ends with
# fade_done, not a step); none may begin after it.
STEP_GRACE = 0.05
# Ignored, the signal changes nothing: frames keep coming, and Esc ends it.
GOES_ON_FOR = 1.0
MESSAGE_UP_WITHIN = 30
# Whole showings for the sweep: set-up to a second into the end wait.
SHOWING_SECONDS = 56.0


def case_name(moment):
    return "%s, %s" % (moment[0], signal.Signals(moment[1]).name)


def signal_ignored(pid, number):
    """Whether the process has `number` ignored, from /proc."""
    try:
        with open("/proc/%d/status" % pid) as f:
            mask = next(int(line.split()[1], 16) for line in f if line.startswith("SigIgn:"))
    except (OSError, StopIteration):
        return None
    return bool(mask & (1 << (number - 1)))


def is_crash(number):
    return number in CRASHES + RARE_CRASHES


def player_windows():
    """The player's windows on this display."""
    found = subprocess.run(["xdotool", "search", "--name", WINDOW_TITLE], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True, check=False)
    return found.stdout.split()


def outcome(r):
    if "error" in r:
        return "error"
    if r["hung"]:
        return "hung"
    return "signal %d" % -r["status"] if r["status"] < 0 else "status %d" % r["status"]


def private_run(datafile, how):
    """A run with a temporary folder of its own, started as `how` says."""
    message = "message" in how
    run = Run(datafile=datafile, trace=True, capture=not message,
              sound={"digi_card": "ALSA", "alsa_device": "nosuchpcm"} if message else None,
              password=harness.default_password() if message else None, watch_escape="ignored" in how,
              wrap=SAME_CORE if "second" in how else ())
    run.tmp = os.path.join(run.dir, "tmp")
    os.mkdir(run.tmp)
    run.env.update(TMPDIR=run.tmp, TMP=run.tmp, TEMP=run.tmp)
    if "memfd" in how:
        run.env.update(VARO_FAULT_CALLS="memfd_create", VARO_FAULT_FROM="1", VARO_FAULT_ERRNO="ENOSYS")
        run.env["LD_PRELOAD"] += ":" + harness.opts.fault_shim
    if message:
        run.env["XMESSAGE_HOLD"] = os.path.join(run.dir, "xmessage.pid")
    return run


def wait_for_message_box(run):
    """The process id of the message box stand-in once it is up, or None."""
    deadline = time.monotonic() + MESSAGE_UP_WITHIN
    while time.monotonic() < deadline and run.alive():
        try:
            with open(run.env["XMESSAGE_HOLD"]) as f:
                text = f.read()
            if text.endswith("\n"):
                return int(text)
        except FileNotFoundError:
            pass
        time.sleep(0.01)
    return None


def handed_password(pid):
    """Whether the process `pid` was given the password in its environment."""
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            return b"VARO_DATAFILE_PASSWORD=" in f.read()
    except OSError:
        return None


def second_player_ends(datafile):
    """Milliseconds from its signal to the end of a second player on the
    first one's core, or None when it did not end by the signal."""
    second = Run(datafile=datafile, capture=True, wrap=SAME_CORE)
    try:
        second.start()
        harness.sleep_until(second.start_time + SECOND_SIGNALLED_AFTER)
        sent = time.monotonic()
        os.kill(second.proc.pid, TERM)
        status = second.wait(30)
        return round((second.exit_time - sent) * 1000) if status == -TERM else None
    finally:
        second.close()


SCHED_IDLE = 5


def idle_threads(pid):
    """The threads of `pid` at the idle scheduling policy."""
    found = []
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[38]) == SCHED_IDLE:   # the 41st field, the policy
            found.append(int(tid))
    return found


def aftermath(run, sent, result):
    """What every case notes once the player has ended."""
    notes = run.trace()
    loaded = find_marks(notes, [harness.LOADED])
    # Before the load the library makes steps of its own (set_gfx_mode sets a palette).
    late = [n.words for n in notes if loaded and n.t > max(sent + STEP_GRACE, loaded)
            and n.words.split()[0] in harness.STEPS]
    result.update(
        hung=run.hung, ended_ms=round((run.exit_time - sent) * 1000), steps_after=late[:5],
        releases=sum(1 for n in notes if n.words == "allegro_exit"),
        started=any(n.t < sent and n.words != "loaded" for n in notes),
        loaded_after_ms=round((loaded - sent) * 1000) if loaded and loaded > sent else None,
        left=sorted(os.listdir(run.tmp)) + sorted(set(os.listdir(run.work)) - {"data.varo"}),
        library_line=LIBRARY_SHUTDOWN_LINE in run.text("stderr"),
        stderr=[line for line in run.text("stderr").splitlines() if not line.startswith("ALSA")][-3:])


def case(name):
    _, number, scene, marks, delay, how = next(m for m in SIGNAL_MOMENTS if case_name(m) == name)
    scratch = tempfile.mkdtemp(prefix="varo-big-")
    datafile = harness.big_datafile(scratch) if "large" in how else harness.opts.datafile
    run = private_run(datafile, how)
    result = {"case": name, "signal": number, "how": list(how)}
    try:
        if "ignored" in how:
            signal.signal(number, signal.SIG_IGN)   # this process runs this case alone
        resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        run.start()
        if "message" in how:
            box = wait_for_message_box(run)
            if box is None:
                result["error"] = "the message box never came (status %s)" % run.proc.poll()
                return result
            result["box_has_password"] = handed_password(box)
        else:
            at = run.wait_for(marks, scene, timeout=150)
            if at is None:
                result["error"] = "the moment never came (status %s)" % run.proc.poll()
                return result
            harness.sleep_until(at + delay)
        if "second" in how:
            result["second_ended_ms"] = second_player_ends(datafile)
            result["idle_threads"] = idle_threads(run.proc.pid)
            result["first_still_waiting"] = run.alive()
            result["first_pid"] = run.proc.pid
        window_before = is_crash(number) and player_windows()
        sent = time.monotonic()
        os.kill(run.proc.pid, number)
        if "ignored" in how:
            time.sleep(GOES_ON_FOR)
            result["still_ignored"] = signal_ignored(run.proc.pid, number)
            steps = [n for n in run.trace() if n.t > sent + 0.5 and n.words.split()[0] in harness.STEPS]
            result["went_on"] = run.alive() and bool(steps)
            sent = time.monotonic()
            hold_key("Escape")
        result["status"] = run.wait(10)
        if is_crash(number):
            result["window_before"] = bool(window_before)
            result["windows_after"] = player_windows()
        if "ignored" in how:
            # Counted from when the library saw Esc: a loaded X server may
            # take a while to pass the key on.
            sent = find_marks(run.trace(), [("esc_down", 1)]) or sent
        aftermath(run, sent, result)
        if "message" in how:
            result["box_gone"] = harness.process_gone(box, 2.0)
            if not result["box_gone"]:
                os.kill(box, signal.SIGKILL)
        return result
    finally:
        run.close()
        shutil.rmtree(scratch, ignore_errors=True)


def judge(r):
    if "error" in r:
        return [r["error"]]
    how, number = r["how"], r["signal"]
    problems = []
    expected = 0 if "ignored" in how else -number
    if r["hung"] or r["status"] != expected:
        problems.append("%s, expected %s" % (outcome(r), expected))
    # A load under way finishes first.
    if r["ended_ms"] > (r["loaded_after_ms"] or 0) + ENDED_WITHIN * 1000:
        problems.append("ended %d ms after the signal" % r["ended_ms"])
    if r["steps_after"]:
        problems.append("film steps after the signal: %s" % r["steps_after"])
    # Before the program's main, a signal acts by default and there is
    # nothing to release. After a showing ended with status 0 the library's
    # exit handler calls allegro_exit once more, which does nothing.
    # A crash ends it with no release: the library's shutdown may wait for
    # ever on a lock the crash holds.
    if is_crash(number):
        if r["releases"]:
            problems.append("the release ran %d times after a crash signal" % r["releases"])
        if r.get("windows_after"):
            problems.append("its window is still on the display: %s" % r["windows_after"])
        if "fade" in r["case"] and not r.get("window_before"):
            problems.append("no window of the player seen before the signal")
    else:
        once = r["releases"] >= 1 if "ignored" in how else r["releases"] == 1
        if not once and (r["releases"] > 0 or r["started"] and number != KILL and "message" not in how):
            problems.append("the release ran %d times" % r["releases"])
    if r["left"]:
        problems.append("left behind: %s" % r["left"])
    if r["library_line"]:
        problems.append("the library's own handler ran: %s" % r["stderr"])
    if "ignored" in how and not r["still_ignored"]:
        problems.append("the ignored signal was turned back on")
    if "ignored" in how and not r["went_on"]:
        problems.append("the ignored signal stopped the film")
    if "message" in how and not r["box_gone"]:
        problems.append("the message box outlived the player")
    if "message" in how and r.get("box_has_password") is not False:
        problems.append("the message box was handed the password")
    if "second" in how:
        ended = r.get("second_ended_ms")
        if ended is None or ended > ENDED_WITHIN * 1000:
            problems.append("the second player on the same core ended %s ms after its signal" % ended)
        # The wait asks for a key with no pause on a thread at the idle
        # policy; the main thread, which releases everything, is not.
        idle = r.get("idle_threads") or []
        if len(idle) != 1 or r.get("first_pid") in idle:
            problems.append("threads at the idle policy while at the caption: %s" % idle)
        if not r.get("first_still_waiting"):
            problems.append("the first player left the caption")
    return problems


# ------------------------------------------------------------- the sweep


def sweep_moments(count, seed):
    """`count` (signal, seconds after the start) pairs, the same for one seed."""
    rng = random.Random(seed)
    return [(rng.choice((INT, TERM, HUP)), round(rng.uniform(0.0, SHOWING_SECONDS), 3)) for _ in range(count)]


def sweep_case(name):
    """One start of the player and one signal at its moment: `name` is
    "SEED:INDEX". Every other start has memfd_create failing."""
    seed, index = (int(x) for x in name.split(":"))
    number, moment = sweep_moments(index + 1, seed)[index]
    how = ("memfd",) if index % 2 else ()
    run = private_run(harness.opts.datafile, how)
    result = {"case": name, "signal": number, "moment": moment, "how": list(how)}
    try:
        run.start()
        harness.sleep_until(run.start_time + moment)
        sent = time.monotonic()
        os.kill(run.proc.pid, number)
        result["status"] = run.wait(10)
        aftermath(run, sent, result)
        notes = run.trace()
        loaded = find_marks(notes, [harness.LOADED])
        steps = [n for n in notes if loaded and loaded < n.t <= sent
                 and n.words.split()[0] in harness.SCRIPTED + ("end_wait",)]
        result["landed"] = (steps[-1].scene or "end wait") if steps else "set-up"
        return result
    finally:
        run.close()


def sweep(count, seed):
    names = ["%d:%d" % (seed, i) for i in range(count)]
    results = harness.run_cases_in_parallel(__file__, names, judge)
    done = [r for r in results if "error" not in r]
    ended = sorted(r["ended_ms"] for r in done)
    print("\nSweep of %d signal moments over whole showings, seed %d, %d players at a time"
          % (count, seed, harness.opts.workers))
    print("outcomes:", dict(collections.Counter(outcome(r) for r in results)))
    print("by signal:", {"%s: %s" % (signal.Signals(k[0]).name, k[1]): v for k, v in
                         sorted(collections.Counter((r["signal"], outcome(r)) for r in done).items())})
    print("landed in:", dict(collections.Counter(r["landed"] for r in done)))
    if ended:
        print("ended after the signal: median %d ms, 95th percentile %d ms, longest %d ms"
              % (ended[len(ended) // 2], ended[int(len(ended) * 0.95)], ended[-1]))
    print("hangs %d, ended otherwise than by the signal %d, leftovers %d (memfd_create failing in %d runs), "
          "the library's line %d, cases with a problem %d" % (
              sum(1 for r in done if r["hung"]),
              sum(1 for r in done if not r["hung"] and r["status"] != -r["signal"]),
              sum(1 for r in done if r["left"]), sum(1 for r in done if r["how"]),
              sum(1 for r in done if r["library_line"]), sum(1 for r in results if judge(r))))
    log = os.environ.get("VARO_SWEEP_LOG")
    if log:
        with open(log, "w") as f:
            json.dump({"seed": seed, "count": count, "results": results}, f, indent=1)


# ------------------------------------------------------------- running


def named_moments(chosen=lambda name: True):
    """Every named moment (or those `chosen`), each under an Xvfb of its own; their results."""
    names = [case_name(m) for m in SIGNAL_MOMENTS if chosen(case_name(m))]
    return harness.run_cases_in_parallel(__file__, names, lambda r: [])


def group():
    if SWEEP:
        sweep(*SWEEP)
        return
    results = named_moments()
    for r in results:
        for p in judge(r):
            verdict.fail("%s: %s" % (r["case"], p))
    rows = [{"case": r["case"], "outcome": outcome(r), "ended_ms": r.get("ended_ms", ""),
             "left": r.get("left", ""), "ok": "NO" if judge(r) else "yes"} for r in results]
    verdict.print_table("Signals", rows, ["case", "outcome", "ended_ms", "left", "ok"])


def one_case(name):
    return sweep_case(name) if ":" in name else case(name)


SWEEP = None

if __name__ == "__main__":
    # --sweep COUNT SEED, taken out before the harness reads its options.
    if "--sweep" in sys.argv:
        at = sys.argv.index("--sweep")
        SWEEP = (int(sys.argv[at + 1]), int(sys.argv[at + 2]))
        del sys.argv[at:at + 3]
    sys.exit(harness.main(__file__, group, one_case))
