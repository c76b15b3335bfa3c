#!/usr/bin/env python3
"""Fault injection, the way SQLite tests itself: the project's programs run
under the faults of a table, and every case asserts that the program ended
within its limit, with the expected status and message, left nothing in its
output folder or its temporary folder (each run has its own), left no ffmpeg
running, and drew no sanitizer report.

The rows:
  - every program x SIGINT, SIGTERM, SIGHUP before its output is made (the
    datafile's check and load), amid the output (the frames, the encoding),
    in its final sync (with much else on the disk unwritten), and at moments
    spread over its run (seeded, so a failure is played again with the same
    --seed); once idle and once on two cores that two busy loops also keep
    busy;
  - every writer x calls failing from the N-th on (fault_shim.c, preloaded),
    for every N until the run succeeds (--sweep) or a sample of N; a run
    that still succeeds must have written exactly what a clean run writes;
  - varo-capture with its ffmpeg stopped (SIGSTOP), then interrupted;
  - every writer x crash signals raised in the middle of its work;
  - every writer and output kind past a file size limit, and the datafile's
    copy below it; the capture with only 10 to 12 descriptors;
  - memfd_create failing, for the capture, the check and the player;
  - no memory files and no usable temporary folder (missing, full): a set-up
    failure with the system's reason, never a refused datafile;
  - too little memory (an address-space limit): whatever runs out, the
    program says so, ends with 1 and leaves nothing;
  - outputs that are no file (a FIFO, private device nodes, a socket, a
    folder, links to them): written into or refused, never replaced; a
    partial swapped for a link meanwhile is neither written through nor
    published; a second capture from another PID namespace leaves the
    first one's partial alone;
  - outputs that replace a file (its mode kept) or that cannot (refused
    before any write, with the system's reason); names up to 255 bytes;
  - too few descriptors and a datafile too large: the true cause told;
  - the longest frame step: a long showing's sound in bounded memory;
  - the capture's ffmpeg: a name with a colon, killed with the capture,
    stalled past --stall-limit, ending 0 with no file, never handed the
    password, spinning once its input has ended, writing a stub; numbers
    that are not plain decimal or out of range, an empty OUTPUT;
  - standard output closed, full or read by nobody: status 1, "write error";
  - the player past a file size limit;
  - the player with no runtime folder for the sound server's client, and
    with a home folder it cannot write besides;
  - the player at named moments of a showing (showing_signals.py): each
    ending signal, SIGQUIT without a core, an ignored signal, a message box
    up, a second player on the first one's core at the caption.

    faults.py --datafile-tool D --capture C --player P --data data.varo --shim S
              --trace T --script-tool S --corpus-tool C
              [--programs NAME...] [--only WORD...] [--seed N] [--sweep]
              [--moments K] [--player-moments K] [--player-span SECONDS] [--sanitized]

The player's rows run under an Xvfb of their own; see tests/e2e/harness.py
for how the player is started.
"""

import argparse
import errno
import hashlib
import os
import random
import re
import resource
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True   # nothing written into the source tree
import harness  # noqa: E402  (the player's runs)
import verdict  # noqa: E402  (failures and tables, shared by every harness)
import ending  # noqa: E402  (how it ends on a signal)
from verdict import expect  # noqa: E402
import showing_signals  # noqa: E402  (the player at named moments)
from peak_memory import high_water_kb  # noqa: E402

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# SIGQUIT cleans up as the others do, and writes no core: for a tool that
# writes a file itself and one whose ffmpeg writes it.
QUIT_PROGRAMS = ("datafile", "mp4")
# A tool ends this soon after a signal, even with ffmpeg stopped; sanitized
# builds run some times slower.
TOOL_LIMIT = 1.0
PLAYER_LIMIT = 2.0
SANITIZED_SLOWDOWN = 3.0
# By default the player's moments fall in its start-up, load and first
# scenes (a whole showing lasts about a minute: --player-span 70 covers it
# and its end wait). With memfd_create failing, they fall in its start-up
# and load, while the datafile's private copy exists.
PLAYER_SPAN = 6.0
PLAYER_LOAD_SPAN = 1.5
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                     "WARNING: ThreadSanitizer")

CAPTURE = ["{capture}", "--quiet", "--seed", "7", "--data", "{data}"]
# name: the command (OUT is the output folder) and the program whose
# messages it prints
PROGRAMS = {
    "datafile": (["{datafile_tool}", "{out}/data.varo"], "varo-datafile"),
    "export": (["{datafile_tool}", "--export", "{out}/export/dat"], "varo-datafile"),
    "check": (["{datafile_tool}", "--check", "{data}"], "varo-datafile"),
    "wav": (CAPTURE + ["{out}/film.wav"], "varo-capture"),
    "frames": (CAPTURE + ["--to", "0.5", "{out}/frames"], "varo-capture"),
    "mp4": (CAPTURE + ["--to", "2", "{out}/film.mp4"], "varo-capture"),
    "mkv": (CAPTURE + ["--to", "1", "{out}/film.mkv"], "varo-capture"),
    "gif": (CAPTURE + ["--to", "1", "--scale", "0.25", "{out}/film.gif"], "varo-capture"),
    "vtt": (CAPTURE + ["{out}/film.vtt"], "varo-capture"),
}

# program | process whose calls fail | calls | reason
WRITE_FAULTS = [
    ("datafile", "varo-datafile", "write", "ENOSPC"),
    ("datafile", "varo-datafile", "fsync,close", "EIO"),
    ("datafile", "varo-datafile", "open,rename", "ENOSPC"),
    ("export", "varo-datafile", "write", "ENOSPC"),
    ("export", "varo-datafile", "fsync,close", "EIO"),
    ("export", "varo-datafile", "open,rename", "EDQUOT"),
    ("wav", "varo-capture", "write,writev,pwrite", "ENOSPC"),
    ("wav", "varo-capture", "fsync,sync_file_range,close", "EIO"),
    ("wav", "varo-capture", "open,rename", "ENOSPC"),
    ("frames", "varo-capture", "write,writev", "ENOSPC"),
    ("frames", "varo-capture", "close,fsync,sync_file_range", "EIO"),
    ("frames", "varo-capture", "open,rename", "ENOSPC"),
    ("mp4", "ffmpeg", "write,writev,pwrite", "ENOSPC"),
    ("mp4", "ffmpeg", "close,open", "EIO"),
    ("mkv", "ffmpeg", "write,writev,pwrite", "ENOSPC"),
    ("gif", "varo-capture", "write,writev,pwrite", "ENOSPC"),
    ("gif", "varo-capture", "fsync,close", "EIO"),
    ("vtt", "varo-capture", "write,writev,pwrite", "ENOSPC"),
    ("vtt", "varo-capture", "fsync,close", "EIO"),
]

# Address-space limits in MB under which memory runs out in the tools' own
# work (painting, packing, mixing) rather than in their start-up. (Lower,
# the library's datafile loader runs out, and then may crash by itself.)
MEMORY_LIMITS = {"datafile": (30,), "export": (25,), "wav": (40,)}

# Programs that read the datafile through a private memory file; with
# memfd_create failing they fall back to a temporary file, which must go too.
MEMFD_PROGRAMS = ("wav", "check")

# The calls that force what a program wrote to the disk: a signal may come
# while one is under way.
SYNC_CALLS = "fsync,fdatasync,syncfs"
# The same calls by their numbers on x86-64 (/proc/PID/syscall), and
# sync_file_range's, which waits for a file's pieces.
SYNC_SYSCALLS = {"74", "75", "306", "277"}

opts = None
rows = []


# ------------------------------------------------------------- one run


class Sandbox:
    """A run's own folders: `out` for what it writes, `tmp` as its TMPDIR."""

    def __init__(self):
        self.dir = ending.scratch("varo-faults-")
        self.out = os.path.join(self.dir, "out")
        self.tmp = os.path.join(self.dir, "tmp")
        os.mkdir(self.out)
        os.mkdir(self.tmp)

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("VARO_", "LD_PRELOAD"))}
        env.update(TMPDIR=self.tmp, TMP=self.tmp, TEMP=self.tmp)
        if opts.sanitized:
            env.update(ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=1",
                       UBSAN_OPTIONS="print_stacktrace=1")
        env.update(extra or {})
        return env

    def left(self, folder):
        found = []
        for top, dirs, files in os.walk(folder):
            found += [os.path.relpath(os.path.join(top, n), folder) for n in dirs + files]
        return sorted(found)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class ToolRun:
    """One start of a tool in a sandbox, with its stderr kept."""

    def __init__(self, program, env=None, load=None):
        self.program = program
        self.box = Sandbox()
        words = dict(out=self.box.out, data=opts.data, capture=opts.capture, datafile_tool=opts.datafile_tool)
        command, self.speaker = PROGRAMS[program]
        self.command = [w.format(**words) for w in command]
        if load:
            self.command = load.pinned(self.command)
        self.err_path = os.path.join(self.box.dir, "stderr")
        self.env = self.box.env(env)
        self.signal_time = None

    def start(self, memory_mb=None, cwd=None, preexec=None, limits=(), stdin=subprocess.DEVNULL):
        """`limits`: (resource, value) pairs, such as a file size limit."""
        def limit_memory():
            if memory_mb:
                resource.setrlimit(resource.RLIMIT_AS, (memory_mb << 20, memory_mb << 20))
            if preexec:
                preexec()
            # A core file would land in the run's folder, and be found there.
            resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            for which, value in limits:
                resource.setrlimit(which, (value, value))
        with open(self.err_path, "w") as err:
            self.proc = ending.start(self.command, env=self.env, stdin=stdin,
                                     stdout=subprocess.DEVNULL, stderr=err,
                                     preexec_fn=limit_memory, cwd=cwd or self.box.dir)
        self.start_time = time.monotonic()
        return self

    def start_in(self, folder):
        return self.start(cwd=folder)

    def send(self, sig):
        self.signal_time = time.monotonic()
        if self.proc.poll() is None:
            os.kill(self.proc.pid, sig)

    def wait(self, timeout=120):
        self.hung = harness.wait_or_kill(self.proc, timeout)
        self.end_time = time.monotonic()
        self.status = self.proc.returncode
        with open(self.err_path, errors="replace") as f:
            self.stderr = f.read()
        self.children = lingering_processes(self.box.dir)
        return self.status

    def after_signal(self):
        return self.end_time - self.signal_time

    def outcome(self):
        if self.hung:
            return "hung"
        text = "signal %d" % -self.status if self.status < 0 else "status %d" % self.status
        if self.signal_time is not None and self.status < 0:
            text += " %.2f s after it" % self.after_signal()
        return text

    def common_problems(self):
        """What no run may leave: temporary files, a running child, a sanitizer report."""
        problems = []
        if self.hung:
            problems.append("hung")
        if self.box.left(self.box.tmp):
            problems.append("left in TMPDIR: %s" % self.box.left(self.box.tmp))
        if self.children:
            problems.append("still running: %s" % self.children)
        cores = [n for n in os.listdir(self.box.dir) + os.listdir(self.box.out) if n.startswith("core")]
        if cores:
            problems.append("core files: %s" % cores)
        if any(r in self.stderr for r in SANITIZER_REPORTS):
            problems.append("sanitizer report: " + self.stderr[-600:])
        return problems

    def close(self):
        for pid in lingering_processes(self.box.dir):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.box.close()


def lingering_processes(path):
    """Processes whose command line names `path` (an ffmpeg left behind)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if path.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def digest(path):
    """A file's or a folder's contents, as one hash."""
    h = hashlib.sha256()
    if os.path.isdir(path):
        for name in sorted(os.listdir(path)):
            h.update(name.encode() + b"\0" + digest(os.path.join(path, name)).encode())
    elif os.path.exists(path):
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
    return h.hexdigest()


def output_digest(run):
    return digest(run.box.out)


def judge_ending(run, failed_status, reference, problems, otherwise):
    """How a run under a fault ended: failed (status `failed_status`) with
    nothing left in its output folder, or with status 0 and the clean run's
    whole output. Returns whether it failed, for the caller's own checks of
    the failure."""
    if run.status == failed_status:
        if run.box.left(run.box.out):
            problems.append("left in the output folder: %s" % run.box.left(run.box.out))
        return True
    if run.status == 0:
        if output_digest(run) != reference.digest:
            problems.append("status 0 but not the clean run's output: %s" % run.box.left(run.box.out))
    else:
        problems.append("%s: %s" % (otherwise, run.stderr[-300:]))
    return False


def sanitized_limit(limit):
    return limit * (SANITIZED_SLOWDOWN if opts.sanitized else 1.0)


def add_row(case, expected, outcome, problems):
    rows.append({"case": case, "expected": expected, "outcome": outcome, "ok": "NO" if problems else "yes"})
    expect(not problems, "%s: %s (%s)" % (case, "; ".join(problems), outcome))


def selected(case):
    return not opts.only or any(word in case for word in opts.only)


# ------------------------------------------------------- reference runs


class Reference:
    """A clean run of a program: how long it takes, when its output first
    appears, what it writes, and how many calls of each failing set, and of
    the syncs, each process makes (counted by the shim). Under `load`, its
    times are those of a loaded run."""

    def __init__(self, program, load=None):
        tally = tempfile.mktemp(prefix="varo-faults-tally-")
        run = ToolRun(program, load=load)
        # The shim only counts: no call fails without VARO_FAULT_FROM.
        calls = {c for p, _, cs, _ in WRITE_FAULTS if p == program for c in cs.split(",")}
        calls |= set(SYNC_CALLS.split(","))
        run.env.update(LD_PRELOAD=opts.shim, VARO_FAULT_CALLS=",".join(sorted(calls)), VARO_FAULT_TALLY=tally,
                       VARO_FAULT_UNDER=run.box.out)
        run.start()
        self.output_at = None
        while run.proc.poll() is None:
            if self.output_at is None and os.listdir(run.box.out):
                self.output_at = time.monotonic() - run.start_time
            time.sleep(0.002)
        run.wait()
        self.seconds = run.end_time - run.start_time
        if self.output_at is None:
            self.output_at = self.seconds   # the check writes none
        self.digest = output_digest(run)
        self.output_name = os.path.basename(run.command[-1])
        self.file_digest = digest(os.path.join(run.box.out, self.output_name))
        problems = run.common_problems()
        if run.status != 0:
            problems.append("a clean run failed: " + run.stderr[-400:])
        add_row("%s, clean%s" % (program, load.name if load else ""), "status 0",
                run.outcome() + ", %.1f s, output from %.2f s" % (self.seconds, self.output_at), problems)
        self.calls = {}   # process -> call -> count
        if os.path.exists(tally):
            with open(tally) as f:
                for line in f:
                    name, *counts = line.split()
                    self.calls[name] = {c: int(n) for c, n in (w.split("=") for w in counts)}
            os.remove(tally)
        made = self.calls.get(PROGRAMS[program][1], {})
        self.syncs = sum(made.get(c, 0) for c in SYNC_CALLS.split(","))
        self.ok = not problems
        run.close()


class BusyCores:
    """Two busy loops (`yes > /dev/null`) on two of this runner's cores, and
    the programs pinned to the same two: a laptop doing other work."""

    name = ", on two busy cores"

    def __init__(self):
        self.cores = ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[-2:])
        self.loops = [ending.start(["taskset", "-c", self.cores, "yes"], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL) for _ in range(2)]

    def pinned(self, command):
        return ["taskset", "-c", self.cores] + command

    def close(self):
        for loop in self.loops:
            ending.stop(loop)


class Ballast:
    """What a build leaves unwritten on the disk: scattered blocks of a
    sparse file beside the runs' folders, on their file system, which take
    a sync of that whole file system seconds to write. Nobody else syncs
    them; once removed they are never written at all."""

    BLOCKS = 100000
    SPAN = 40 << 30

    def __init__(self):
        self.path = os.path.join(ending.scratch("varo-faults-ballast-"), "unwritten")
        rng = random.Random(opts.seed)
        self.offsets = [rng.randrange(self.SPAN >> 12) << 12 for _ in range(self.BLOCKS)]

    def lay(self):
        """Makes every block unwritten again (a sync may have written them)."""
        block = b"\xa5" * 4096
        fd = os.open(self.path, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            for at in self.offsets:
                os.pwrite(fd, block, at)
        finally:
            os.close(fd)


ballast = None


# ------------------------------------------------------------- signals


def moments(name, sig, span, count):
    rng = random.Random("%d/%s/%s" % (opts.seed, name, signal.Signals(sig).name))
    return sorted(rng.uniform(0.0, span) for _ in range(count))


# Moments fall in the first part of a clean run's length, so that few come
# after the end of a run that goes faster than the clean one did.
SPAN_OF_RUN = 0.8


PHASES = ("before its output", "amid its output", "in the final sync")


def phases_of(reference):
    """The phases a run has: the check writes no output, and so syncs nothing."""
    return [p for p in PHASES if (p != "amid its output" or reference.output_at < reference.seconds)
            and (p != "in the final sync" or reference.syncs)]


def signal_rows(program, reference, load=None):
    """Each signal in one phase of the run, every phase met by one signal
    (seeded: another seed pairs them otherwise; the sweep gives every
    signal every phase), and at moments spread over the run."""
    where = load.name if load else ""
    rng = random.Random("%d/%s%s" % (opts.seed, program, where))
    signals = list(SIGNALS + ((signal.SIGQUIT,) if program in QUIT_PROGRAMS else ()))
    rng.shuffle(signals)
    phases = phases_of(reference)
    for i, sig in enumerate(signals):
        name = signal.Signals(sig).name
        for phase in (phases if opts.sweep else [phases[i % len(phases)]]):
            if phase == "in the final sync":
                # One of the later syncs: the last ones are the whole output's.
                call = reference.syncs - rng.randrange((reference.syncs + 1) // 2)
                case = "%s%s, %s in the final sync (call %d of %d)" % (program, where, name, call, reference.syncs)
                if selected(case):
                    interrupted_in_sync(case, ToolRun(program, load=load), sig, call, reference)
                continue
            if phase == "before its output":
                moment = rng.uniform(0.0, reference.output_at)
            else:
                moment = reference.output_at + rng.uniform(0.2, 0.7) * (reference.seconds - reference.output_at)
            case = "%s%s, %s %s at %.3f s" % (program, where, name, phase, moment)
            if selected(case):
                interrupted_tool(case, ToolRun(program, load=load), sig, moment, reference)
        for moment in sorted(rng.uniform(0.0, SPAN_OF_RUN * reference.seconds) for _ in range(opts.moments - 1)):
            case = "%s%s, %s at %.3f s" % (program, where, name, moment)
            if selected(case):
                interrupted_tool(case, ToolRun(program, load=load), sig, moment, reference)


def interrupted_in_sync(case, run, sig, call, reference):
    """Stops the run just before its `call`-th sync, lays the ballast (so
    that a sync of the whole file system would have much to write), lets it
    go on into the sync and signals it there."""
    run.env.update(LD_PRELOAD=opts.shim, VARO_FAULT_CALLS=SYNC_CALLS, VARO_FAULT_FROM=str(call),
                   VARO_FAULT_STOP="1", VARO_FAULT_PROGRAM=run.speaker, VARO_FAULT_UNDER=run.box.out)
    run.start()
    if not stopped(run.proc, 60):
        run.wait()
        add_row(case, "signal %d, nothing left" % sig, run.outcome(), ["never stopped at sync call %d" % call])
        run.close()
        return
    ballast.lay()
    os.kill(run.proc.pid, signal.SIGCONT)
    deadline = time.monotonic() + 0.05
    while not in_sync(run.proc.pid) and time.monotonic() < deadline:
        time.sleep(0.0005)
    interrupted_tool(case, run, sig, 0.0, reference)


def signals_taken_over(proc, within=30):
    """Waits until the program holds back SIGQUIT (its signal thread takes it)."""
    deadline = time.monotonic() + within
    while proc.poll() is None and time.monotonic() < deadline:
        try:
            with open("/proc/%d/status" % proc.pid) as f:
                blocked = next(int(line.split()[1], 16) for line in f if line.startswith("SigBlk:"))
            if blocked & (1 << (signal.SIGQUIT - 1)):
                return
        except (OSError, StopIteration):
            return
        time.sleep(0.001)


def stopped(proc, within):
    deadline = time.monotonic() + within
    while proc.poll() is None and time.monotonic() < deadline:
        try:
            with open("/proc/%d/stat" % proc.pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "T":
                    return True
        except OSError:
            return False
        time.sleep(0.002)
    return False


def in_sync(pid):
    """Whether a thread of `pid` is in one of the sync calls."""
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/syscall" % (pid, task)) as f:
                if f.read().split(" ", 1)[0] in SYNC_SYSCALLS:
                    return True
    except OSError:
        pass
    return False


def interrupted_tool(case, run, sig, moment, reference):
    """Starts the run (unless started), signals it at `moment`, and checks
    how it ended: by the signal with nothing left, or (when the signal came
    after its end or after its output was complete) with status 0 and the
    whole output."""
    if not hasattr(run, "proc"):
        run.start()
    harness.sleep_until(run.start_time + moment)
    if sig == signal.SIGQUIT:
        # Before the program has taken its signals over, SIGQUIT's default
        # action is the system's: a core, whatever the program would do.
        signals_taken_over(run.proc)
    run.send(sig)
    run.wait()
    problems = run.common_problems()
    if judge_ending(run, -sig, reference, problems, "expected to end by the signal"):
        limit = sanitized_limit(TOOL_LIMIT)
        if run.after_signal() > limit:
            problems.append("ended %.2f s after the signal (limit %.1f s)" % (run.after_signal(), limit))
        # A signal before the program takes signals over ends it by their
        # default action, before it has said or made anything.
        if "interrupted" not in run.stderr and run.stderr:
            problems.append("no word of the interruption: %r" % run.stderr[-300:])
    add_row(case, "signal %d, nothing left" % sig, run.outcome(), problems)
    run.close()


def stopped_ffmpeg_rows(references):
    """ffmpeg stopped, its pipe full: the capture still ends at once on a signal."""
    for program, sig in (("mp4", signal.SIGINT), ("mp4", signal.SIGTERM), ("mp4", signal.SIGHUP),
                         ("mkv", signal.SIGTERM)):
        case = "%s, ffmpeg stopped, %s" % (program, signal.Signals(sig).name)
        if not selected(case) or not references[program].ok:
            continue
        run = ToolRun(program)
        run.start()
        encoder = None
        deadline = time.monotonic() + 30
        while encoder is None and run.proc.poll() is None and time.monotonic() < deadline:
            encoder = child_named(run.proc.pid, "ffmpeg")
            time.sleep(0.01)
        if encoder is None:
            run.wait()
            add_row(case, "signal %d, nothing left" % sig, run.outcome(), ["no ffmpeg seen"])
            run.close()
            continue
        os.kill(encoder, signal.SIGSTOP)
        time.sleep(0.5)   # the picture queue and the pipe fill up
        interrupted_tool(case, run, sig, 0.0, references[program])


def child_named(parent, name):
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/comm" % pid) as f:
                comm = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == parent and comm == name:
            return int(pid)
    return None


# --------------------------------------------------------- write faults


def write_fault_rows(program, process, calls, reason, reference):
    made = reference.calls.get(process, {})
    total = sum(made.get(c, 0) for c in calls.split(","))
    name = "%s, %s %s" % (program, calls, reason)
    if not selected(name):
        return
    if total == 0:
        add_row(name, "calls to fail", "none made", ["the clean run made none of these calls"])
        return
    rng = random.Random("%d/%s" % (opts.seed, name))
    if opts.sweep:
        every_n = list(range(1, total + 2))
    elif opts.sanitized:
        # Some times slower: the first, one other, and none.
        every_n = sorted({1, rng.randint(1, total), total + 1})
    else:
        every_n = sorted({1, 2, total // 2, total, total + 1} | set(rng.sample(range(1, total + 1), min(2, total))))
    failed_at = []
    for n in filter(None, every_n):
        run = ToolRun(program)
        run.env.update(LD_PRELOAD=opts.shim, VARO_FAULT_CALLS=calls, VARO_FAULT_FROM=str(n),
                       VARO_FAULT_ERRNO=reason, VARO_FAULT_PROGRAM=process, VARO_FAULT_UNDER=run.box.out)
        run.start()
        run.wait()
        problems = run.common_problems()
        if judge_ending(run, 1, reference, problems, "expected status 1 or 0"):
            failed_at.append(n)
            words = os.strerror(getattr(errno, reason))
            said = r"^%s: cannot write %s(/\S*)?: %s" % (run.speaker, re.escape(run.box.out), re.escape(words))
            if not re.search(said, run.stderr, re.M):
                problems.append("not the expected message: %r" % run.stderr[-300:])
        if n > total and run.status != 0:
            problems.append("failed with no call failing")
        if problems or opts.verbose:
            add_row("%s from call %d of %d" % (name, n, total), "1 and nothing left, or 0 and all",
                    run.outcome(), problems)
        run.close()
    add_row(name, "1 and nothing left, or 0 and all", "%d runs, failed from N = %s" % (
        len([n for n in every_n if n]), ",".join(map(str, failed_at)) or "none"), [])


# --------------------------------------------------------- crash signals

# A crash signal raised in the middle of a tool's work (by the shim, from the
# N-th call: "half" is half of the clean run's count) ends it by that very
# signal, with what it half wrote removed, its ffmpeg gone and no core. The
# export's crash lands in the open of a partial, while the list of made
# files is locked: a clean-up that took the lock would wait for ever.
ALL_CRASHES = (signal.SIGSEGV, signal.SIGBUS, signal.SIGILL, signal.SIGFPE, signal.SIGABRT, signal.SIGSYS,
               signal.SIGTRAP)
# program | calls | under | the N-th call | signals
CRASH_FAULTS = [
    ("datafile", "write", "out", "half", ALL_CRASHES),
    ("export", "open", "out", 3, (signal.SIGSEGV, signal.SIGABRT)),
    ("wav", "write,writev,pwrite", "out", "half", ALL_CRASHES),
    ("frames", "write,writev", "out", "half", (signal.SIGBUS, signal.SIGFPE)),
    # the stream to ffmpeg
    ("mp4", "writev", "pipe:", 10, (signal.SIGSEGV, signal.SIGABRT, signal.SIGILL)),
]
# A sanitizer's own handlers (which report, then exit with 1) stay out of the way.
CRASH_SANITIZER = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0"


def crash_rows(references):
    for program, calls, under, nth, numbers in CRASH_FAULTS:
        reference = references.get(program)
        if not reference or not reference.ok:
            continue
        if nth == "half":
            counts = reference.calls.get(PROGRAMS[program][1], {})
            nth = max(1, sum(counts.get(c, 0) for c in calls.split(",")) // 2)
        for number in numbers:
            case = "%s, %s in call %d of %s" % (program, signal.Signals(number).name, nth, calls)
            if selected(case):
                crashed_tool(case, program, calls, under, nth, number, reference)


def crashed_tool(case, program, calls, under, nth, number, reference):
    run = ToolRun(program)
    run.env.update(LD_PRELOAD=opts.shim, VARO_FAULT_CALLS=calls, VARO_FAULT_FROM=str(nth),
                   VARO_FAULT_SIGNAL=str(int(number)), VARO_FAULT_PROGRAM=run.speaker,
                   VARO_FAULT_UNDER=run.box.out if under == "out" else under)
    if opts.sanitized:
        run.env["ASAN_OPTIONS"] += ":" + CRASH_SANITIZER
    run.start()
    run.wait(reference.seconds + 30)
    problems = run.common_problems()
    if run.status != -number:
        problems.append("expected to end by the signal: %r" % run.stderr[-300:])
    if run.box.left(run.box.out):
        problems.append("left in the output folder: %s" % run.box.left(run.box.out))
    if "%s: stopped by %s" % (run.speaker, signal.Signals(number).name) not in run.stderr:
        problems.append("no word of the crash: %r" % run.stderr[-300:])
    add_row(case, "signal %d, nothing left" % number, run.outcome(), problems)
    run.close()


# ------------------------------------------------------ file size limit

# A file size limit (ulimit -f) the output passes: the write fails with
# EFBIG, told in the system's words, and nothing is left; not SIGXFSZ's
# silent end with the partial left. Capture keeps the datafile, unpacked
# (about 2.3 MB), in memory, which counts against the limit too: its limit
# lets that through, and its outputs are long enough to pass it. Below the
# datafile's own size, its first copy fails and says why.
# program | extra arguments | the limit in KB (None: half the datafile's size)
SIZE_LIMITS = [
    ("datafile", [], 100),
    ("export", [], 100),
    ("wav", [], 3072),
    ("frames", ["--fps", "1", "--to", "30"], 3072),   # the sound beside the frames passes it
    ("mp4", ["--to", "20"], 3072),
    ("gif", ["--to", "1000", "--scale", "1"], 3072),   # the whole film, about 9 MB
    ("mkv", ["--to", "4"], 3072),
    ("check", [], None),
    ("wav", [], None),
]
TOO_LARGE = os.strerror(errno.EFBIG)


def size_limit_rows(references):
    data_kb = os.path.getsize(opts.data) // 1024
    for program, extra, limit_kb in SIZE_LIMITS:
        if program not in references or not references[program].ok:
            continue
        below = limit_kb is None
        limit_kb = data_kb // 2 if below else limit_kb
        case = "%s, file size limit %d KB%s" % (program, limit_kb, " (below the datafile's size)" if below else "")
        if not selected(case):
            continue
        run = ToolRun(program)
        run.command[-1:-1] = extra
        run.start(limits=[(resource.RLIMIT_FSIZE, limit_kb << 10)])
        run.wait(120)
        problems = run.common_problems()
        if run.status != 1:
            problems.append("expected status 1")
        if run.box.left(run.box.out):
            problems.append("left in the output folder: %s" % run.box.left(run.box.out))
        said = (r"^%s: cannot (check|load) .*: cannot copy .*: %s \(the file size limit" if below
                else r"^%s: cannot write %s\S*: %s") % (
            (run.speaker, re.escape(TOO_LARGE)) if below else (run.speaker, re.escape(run.box.out), re.escape(TOO_LARGE)))
        if not re.search(said, run.stderr, re.M):
            problems.append("not the expected message: %r" % run.stderr[-300:])
        add_row(case, "1, File too large, nothing left", run.outcome(), problems)
        run.close()


# ----------------------------------------------------- few descriptors

# With only a few descriptors (ulimit -n), ffmpeg still never reads the
# capture's own standard input in the film's place: the capture works, or
# says the system's reason. Its standard input holds bytes that must stay
# unread.
DESCRIPTOR_LIMITS = (10, 11, 12)
UNREAD = b"not the film\n" * 64


def descriptor_rows(references):
    mp4 = references.get("mp4")
    if not mp4 or not mp4.ok:
        return
    for limit in DESCRIPTOR_LIMITS:
        case = "mp4, ulimit -n %d" % limit
        if not selected(case):
            continue
        run = ToolRun("mp4")
        reader, writer = os.pipe()
        os.write(writer, UNREAD)
        os.close(writer)
        run.start(limits=[(resource.RLIMIT_NOFILE, limit)], stdin=reader)
        run.wait(120)
        os.set_blocking(reader, False)
        try:
            left = os.read(reader, len(UNREAD) + 1)
        except BlockingIOError:
            left = b""
        os.close(reader)
        problems = run.common_problems()
        if left != UNREAD:
            problems.append("its standard input was read: %d of %d bytes left" % (len(left), len(UNREAD)))
        if run.status == 0:
            if output_digest(run) != mp4.digest:
                problems.append("status 0 but not the clean run's output")
        elif run.status != 1 or os.strerror(errno.EMFILE) not in run.stderr:
            problems.append("not the system's reason: %r" % run.stderr[-300:])
        elif run.box.left(run.box.out):
            problems.append("left in the output folder: %s" % run.box.left(run.box.out))
        add_row(case, "0 and all, or 1 and Too many open files", run.outcome(), problems)
        run.close()


def frames_slash_row(reference):
    """A folder named with its slash: a failed frame's name has one slash."""
    case = "frames, OUTPUT with a trailing slash, write ENOSPC"
    if not selected(case) or not reference.ok:
        return
    run = ToolRun("frames")
    run.command[-1] += "/"
    run.env.update(LD_PRELOAD=opts.shim, VARO_FAULT_CALLS="write,writev", VARO_FAULT_FROM="1",
                   VARO_FAULT_ERRNO="ENOSPC", VARO_FAULT_PROGRAM="varo-capture", VARO_FAULT_UNDER=run.box.out)
    run.start()
    run.wait()
    problems = run.common_problems()
    said = "varo-capture: cannot write %s/frames/frame_" % run.box.out
    if run.status != 1 or said not in run.stderr:
        problems.append("expected 1 and %r: %r" % (said, run.stderr[-300:]))
    add_row(case, "1, one slash before frame_", run.outcome(), problems)
    run.close()


# -------------------------------------------------------- memfd_create


def memfd_env():
    return {"LD_PRELOAD": opts.shim, "VARO_FAULT_CALLS": "memfd_create", "VARO_FAULT_FROM": "1",
            "VARO_FAULT_ERRNO": "ENOSYS"}


def memfd_rows(references):
    """No memory files: the private copy of the datafile falls back to a
    temporary file, and neither a whole run nor a signal leaves it behind."""
    for program in MEMFD_PROGRAMS:
        case = "%s, memfd_create failing" % program
        if not selected(case):
            continue
        run = ToolRun(program, memfd_env())
        run.start()
        run.wait()
        problems = run.common_problems()
        if run.status != 0:
            problems.append("failed: " + run.stderr[-300:])
        elif output_digest(run) != references[program].digest:
            problems.append("not the clean run's output")
        add_row(case, "status 0, nothing in TMPDIR", run.outcome(), problems)
        run.close()
        for sig in SIGNALS:
            for moment in moments(case, sig, SPAN_OF_RUN * references[program].seconds, opts.moments):
                sub = "%s, %s at %.3f s" % (case, signal.Signals(sig).name, moment)
                if selected(sub):
                    interrupted_tool(sub, ToolRun(program, memfd_env()), sig, moment, references[program])


# ------------------------------- no memory files, no usable temporary folder


# How the temporary folder fails: the folder itself (None: missing), and
# what the shim fails besides memfd_create (full: every write under it).
NO_PLACE = (("missing", None), ("full", "write"))
NO_PLACE_REASONS = {"missing": os.strerror(errno.ENOENT), "full": os.strerror(errno.ENOSPC)}
NO_PLACE_PROGRAMS = ("check", "wav")


def no_place_env(box, how):
    env = {"LD_PRELOAD": opts.shim, "VARO_FAULT_FROM": "1", "VARO_FAULT_ERRNO": "ENOSPC"}
    if how == "missing":
        missing = os.path.join(box.dir, "no-such-folder")
        env.update(VARO_FAULT_CALLS="memfd_create", TMPDIR=missing, TMP=missing, TEMP=missing)
    else:
        env.update(VARO_FAULT_CALLS="memfd_create,write", VARO_FAULT_UNDER=box.tmp)
    return env


def no_place_problems(how, speaker, stdout, stderr):
    """The system's reason in the program's own words (not a library's), and
    no word of a damaged or refused datafile."""
    problems = []
    if not any(line.startswith(speaker + ":") and NO_PLACE_REASONS[how] in line for line in stderr.splitlines()):
        problems.append("no %r from %s on stderr: %r" % (NO_PLACE_REASONS[how], speaker, stderr[-300:]))
    if "refused" in stdout + stderr:
        problems.append("says the datafile was refused: %r" % (stdout + stderr)[-300:])
    return problems


def no_place_rows(references):
    """Without memory files and a usable temporary folder the datafile cannot
    be read into its snapshot: the tools say why, and blame no datafile. (The
    check reads no snapshot back, so a full folder fails its first copy,
    which the kernel makes and the shim cannot fail.)"""
    for program in NO_PLACE_PROGRAMS:
        for how, calls in NO_PLACE:
            case = "%s, no memory files, temporary folder %s" % (program, how)
            if not selected(case) or (program == "check" and calls):
                continue
            run = ToolRun(program)
            run.env.update(no_place_env(run.box, how))
            run.start()
            run.wait()
            problems = run.common_problems()
            if run.status != 1:
                problems.append("expected status 1")
            problems += no_place_problems(how, run.speaker, "", run.stderr)
            add_row(case, "status 1, the system's reason", run.outcome(), problems)
            run.close()


# ---------------------------------------------------------- out of memory


def memory_rows(references):
    for program, limits in MEMORY_LIMITS.items():
        for limit in limits:
            case = "%s, %d MB of address space" % (program, limit)
            if program not in references or not references[program].ok or not selected(case):
                continue
            run = ToolRun(program)
            run.start(memory_mb=limit)
            run.wait()
            problems = run.common_problems()
            if judge_ending(run, 1, references[program], problems, "expected status 1 or 0"):
                if not re.search(r"^%s: \S" % run.speaker, run.stderr, re.M):
                    problems.append("no reason given: %r" % run.stderr[-300:])
            add_row(case, "1 and nothing left, or 0 and all", run.outcome() + ": " + (
                run.stderr.strip().splitlines() or [""])[-1][:50], problems)
            run.close()


# ------------------------------------------------- outputs that are no file

# What may be at OUTPUT when a tool starts: how to make it there, and how the
# run must end: "written" into it (status 0; a FIFO's reader gets the clean
# run's bytes), "replaced" as any file is (status 0, OUTPUT a regular file
# holding them), "no space" (status 1, the device's reason) or "refused"
# (status 1, saying what it is). Whatever it was, it is still that after.
ODD_OUTPUTS = [
    ("datafile", "fifo", "written"),
    ("datafile", "null device", "written"),
    ("datafile", "full device", "no space"),
    ("datafile", "block device", "refused"),
    ("datafile", "socket", "refused"),
    ("datafile", "folder", "refused"),
    ("datafile", "link to null device", "written"),
    ("datafile", "link to a file", "replaced"),
    ("export", "fifo", "written"),
    ("wav", "fifo", "written"),
    ("wav", "block device", "refused"),
    ("mp4", "fifo", "written"),
    ("mp4", "null device", "written"),
    ("mp4", "link to full device", "no space"),
]
# Private nodes with the numbers of /dev/null and /dev/full; the block
# device's major number is for local use, with no driver behind it.
DEVICES = {"null device": (stat.S_IFCHR, 1, 3), "full device": (stat.S_IFCHR, 1, 7),
           "block device": (stat.S_IFBLK, 240, 0)}
EXPORT_FILE = "objects.txt"


class FifoReader(threading.Thread):
    """Reads a FIFO to its end, as the program a user pipes an output into."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path, self.bytes = path, b""
        self.start()

    def run(self):
        with open(self.path, "rb") as f:
            self.bytes = f.read()

    def finish(self):
        # A run that never opened the FIFO leaves the reader waiting for a writer.
        if self.is_alive():
            try:
                os.close(os.open(self.path, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass
        self.join(5)


def make_odd_output(what, path, box):
    """Puts `what` at `path`; a reason when this system cannot, else None."""
    target = what[len("link to "):] if what.startswith("link to ") else what
    place = path if target == what else os.path.join(box.dir, "target")
    if target in DEVICES:
        kind, major, minor = DEVICES[target]
        if os.geteuid() != 0:
            return "device nodes need root"
        try:
            os.mknod(place, 0o666 | kind, os.makedev(major, minor))
            if kind == stat.S_IFCHR:
                os.close(os.open(place, os.O_WRONLY))   # a file system mounted nodev refuses
        except OSError as e:
            return "cannot make a device node here: %s" % e.strerror
    elif target == "fifo":
        os.mkfifo(place)
    elif target == "socket":
        box.socket = socket.socket(socket.AF_UNIX)
        box.socket.bind(place)
    elif target == "folder":
        os.mkdir(place)
    elif target == "a file":
        with open(place, "w") as f:
            f.write("kept\n")
    if place != path:
        os.symlink(place, path)
    return None


def identity(path):
    try:
        i = os.lstat(path)
    except FileNotFoundError:
        return None
    return (stat.S_IFMT(i.st_mode), i.st_rdev, i.st_ino, os.readlink(path) if stat.S_ISLNK(i.st_mode) else None)


def odd_output_rows(references):
    for program, what, outcome in ODD_OUTPUTS:
        case = "%s, OUTPUT a %s" % (program, what)
        if program not in references or not references[program].ok or not selected(case):
            continue
        reference = references[program]
        run = ToolRun(program)
        name = EXPORT_FILE if program == "export" else reference.output_name
        path = os.path.join(run.command[-1], name) if program == "export" else run.command[-1]
        if program == "export":
            os.makedirs(os.path.dirname(path))
        cannot = make_odd_output(what, path, run.box)
        if cannot:
            add_row(case, outcome, "skipped: " + cannot, [])
            run.close()
            continue
        before = identity(path)
        reader = FifoReader(path) if what == "fifo" else None
        run.start()
        run.wait()
        if reader:
            reader.finish()
        problems = run.common_problems()
        expected_status = 0 if outcome in ("written", "replaced") else 1
        if run.status != expected_status:
            problems.append("status %s: %s" % (run.status, run.stderr[-300:]))
        elif outcome == "no space" and "cannot write %s: %s" % (path, os.strerror(errno.ENOSPC)) not in run.stderr:
            problems.append("not the device's reason: %r" % run.stderr[-300:])
        elif outcome == "refused" and not re.search(r"cannot write %s: it is a" % re.escape(path), run.stderr):
            problems.append("not said what is there: %r" % run.stderr[-300:])
        if outcome == "replaced":
            if not os.path.isfile(path) or os.path.islink(path) or digest(path) != reference.file_digest:
                problems.append("OUTPUT is not the clean run's file")
            if open(os.path.join(run.box.dir, "target")).read() != "kept\n":
                problems.append("the link's file was written through")
        elif identity(path) != before:
            problems.append("OUTPUT was replaced: %s, was %s" % (identity(path), before))
        if reader and outcome == "written" and program != "export":
            if hashlib.sha256(reader.bytes).hexdigest() != reference.file_digest:
                problems.append("the FIFO's reader got %d bytes, not the clean run's output" % len(reader.bytes))
        extra = [f for f in run.box.left(run.box.out) if f not in (name, "export", "export/dat", "export/dat/" + name)]
        if expected_status == 0 and program == "export":
            extra = []   # the other files of the export are written as files
        if extra:
            problems.append("left in the output folder: %s" % extra)
        add_row(case, outcome, run.outcome(), problems)
        run.close()


def found_while_running(run, find, step):
    """What find() first gives while a started run goes on; None if the run
    ends or 30 s pass first."""
    deadline = time.monotonic() + 30
    while run.proc.poll() is None and time.monotonic() < deadline:
        found = find()
        if found:
            return found
        time.sleep(step)
    return None


def partial_made_by(run):
    """The name of the hidden partial a started run makes in its output folder."""
    return found_while_running(run, lambda: next((n for n in os.listdir(run.box.out) if ".partial-" in n), None),
                               0.005)


def swapped_partial_row(reference):
    """The partial swapped for a link while the capture runs: the link is
    neither written through nor published."""
    case = "wav, its partial swapped for a link meanwhile"
    if not selected(case) or not reference.ok:
        return
    run = ToolRun("wav")
    victim = os.path.join(run.box.dir, "victim")
    with open(victim, "w") as f:
        f.write("kept\n")
    run.start()
    partial = partial_made_by(run)
    problems = []
    if partial is None:
        problems.append("no partial seen")
    else:
        os.rename(os.path.join(run.box.out, partial), os.path.join(run.box.dir, "moved"))
        os.symlink(victim, os.path.join(run.box.out, partial))
    run.wait()
    problems += run.common_problems()
    if run.status != 1 or "was replaced" not in run.stderr:
        problems.append("expected status 1 and the reason: %s %r" % (run.status, run.stderr[-300:]))
    if open(victim).read() != "kept\n":
        problems.append("written through the link")
    if os.path.lexists(run.command[-1]):
        problems.append("OUTPUT published")
    add_row(case, "1, nothing written through or published", run.outcome(), problems)
    run.close()


# ------------------------------------- outputs that replace, and early refusals

# What is at OUTPUT, or on its way, when a tool starts, and how the run must
# end: "kept" (status 0, the clean run's bytes under the old file's mode),
# "written" (status 0, the clean run's bytes), or a failure with the
# system's reason before any work (status 1, not one byte written under the
# output folder, what was there untouched). "user": the case needs an
# ordinary user (the table runs it as nobody when it runs as root), or
# another user's file, which only root can make.
REPLACE_CASES = [
    # program | what is there | who | outcome | reason on stderr
    ("wav", "a 0600 file", "any", "kept", None),
    ("datafile", "a 0600 file", "any", "kept", None),
    ("wav", "a 0444 file", "user", "refused", os.strerror(errno.EACCES)),
    ("wav", "a file with a second hard link", "any", "refused", "hard links"),
    ("wav", "another user's file in a sticky folder", "another user", "refused", os.strerror(errno.EPERM)),
    ("frames", "a link to an empty folder", "any", "refused", os.strerror(errno.ENOTDIR)),
    ("wav", "a folder it may not write", "user", "refused", os.strerror(errno.EACCES)),
    ("wav", "a name of 247 bytes", "any", "written", None),
    ("frames", "a name of 255 bytes", "any", "written", None),
    ("datafile", "a name of 255 bytes", "any", "written", None),
]
NOBODY = 65534


def place_output(what, run, name):
    """Puts `what` where the run writes: the output's path, and what must
    still be there if the run is refused."""
    out = run.box.out
    path = os.path.join(out, name)
    if what.startswith("a name of "):
        length = int(what.split()[3])
        stem, dot, ext = name.partition(".")
        path = os.path.join(out, "n" * (length - len(dot + ext)) + dot + ext)
    elif what.startswith("a 0"):
        with open(path, "w") as f:
            f.write("kept\n")
        os.chmod(path, int(what.split()[1], 8))
    elif what == "a file with a second hard link":
        with open(path, "w") as f:
            f.write("kept\n")
        os.link(path, os.path.join(out, "other name"))
    elif what == "another user's file in a sticky folder":
        folder = os.path.join(out, "shared")
        os.mkdir(folder)
        os.chmod(folder, 0o1777)
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write("kept\n")
        os.chmod(path, 0o666)   # writable by all: only the folder's rule forbids its replacing
    elif what == "a link to an empty folder":
        os.mkdir(os.path.join(run.box.dir, "real"))
        os.symlink(os.path.join(run.box.dir, "real"), path)
    elif what == "a folder it may not write":
        folder = os.path.join(out, "closed")
        os.mkdir(folder, 0o555)
        path = os.path.join(folder, name)
    return path


def as_ordinary_user(run):
    """Lets nobody work in the run's folders, with a copy of the datafile it can read."""
    for folder in (run.box.dir, run.box.out, run.box.tmp):
        os.chmod(folder, 0o755)
    for folder in (run.box.out, run.box.tmp):
        os.chown(folder, NOBODY, NOBODY)
    data = os.path.join(run.box.dir, "data.varo")
    shutil.copyfile(opts.data, data)
    os.chmod(data, 0o644)
    run.command = [data if w == opts.data else w for w in run.command]


def drop_to_nobody():
    os.setgroups([])
    os.setresgid(NOBODY, NOBODY, NOBODY)
    os.setresuid(NOBODY, NOBODY, NOBODY)


def snapshot_of(folder):
    """Every name under `folder` with its kind, mode, links and bytes."""
    found = {}
    for top, dirs, files in os.walk(folder):
        for n in dirs + files:
            p = os.path.join(top, n)
            i = os.lstat(p)
            content = digest(p) if stat.S_ISREG(i.st_mode) else os.readlink(p) if stat.S_ISLNK(i.st_mode) else None
            found[os.path.relpath(p, folder)] = (i.st_mode, i.st_nlink, i.st_uid, content)
    return found


def replace_rows(references):
    for program, what, who, outcome, reason in REPLACE_CASES:
        case = "%s, OUTPUT %s" % (program, what)
        if program not in references or not references[program].ok or not selected(case):
            continue
        root = os.geteuid() == 0
        if who == "another user" and not root:
            add_row(case, outcome, "skipped: only root can make another user's file", [])
            continue
        reference = references[program]
        run = ToolRun(program)
        path = place_output(what, run, reference.output_name)
        run.command[-1] = path
        if who != "any" and root:
            as_ordinary_user(run)
            if what == "a 0444 file":
                os.chown(path, NOBODY, NOBODY)   # the user's own file, which it may not write
        before = snapshot_of(run.box.out)
        # Counted by the shim, in a folder of its own that the user may write.
        counts = os.path.join(run.box.dir, "counts")
        os.mkdir(counts)
        os.chmod(counts, 0o777)
        tally = os.path.join(counts, "tally")
        run.env.update(LD_PRELOAD=opts.shim, VARO_FAULT_CALLS="write,writev,pwrite", VARO_FAULT_TALLY=tally,
                       VARO_FAULT_UNDER=run.box.out, VARO_FAULT_PROGRAM=run.speaker)
        with open(run.err_path, "w") as err:
            run.proc = ending.start(run.command, env=run.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=err, cwd=run.box.dir,
                                    preexec_fn=drop_to_nobody if who != "any" and root else None)
        run.start_time = time.monotonic()
        run.wait()
        problems = run.common_problems()
        if outcome == "refused":
            writes = 0
            if os.path.exists(tally):
                with open(tally) as f:
                    writes = sum(int(w.split("=")[1]) for line in f for w in line.split()[1:])
            if run.status != 1 or reason not in run.stderr:
                problems.append("expected 1 and %r: status %s, %r" % (reason, run.status, run.stderr[-300:]))
            if writes:
                problems.append("refused only after %d writes of work" % writes)
            if snapshot_of(run.box.out) != before:
                problems.append("what was there changed: %s" % sorted(snapshot_of(run.box.out)))
        else:
            if run.status != 0 or digest(path) != reference.file_digest:
                problems.append("not the clean run's output: status %s, %r" % (run.status, run.stderr[-300:]))
            elif outcome == "kept" and stat.S_IMODE(os.stat(path).st_mode) != int(what.split()[1], 8):
                problems.append("mode %o, was %s" % (stat.S_IMODE(os.stat(path).st_mode), what.split()[1]))
            left = [n for n in run.box.left(run.box.out) if not os.path.join(run.box.out, n).startswith(path)]
            if left:
                problems.append("left in the output folder: %s" % left)
        add_row(case, outcome, run.outcome(), problems)
        run.close()


def other_namespace_row(reference):
    """A second capture to the same output from another PID namespace, where
    the first one's process number means nothing: the first one's partial is
    in use, and stays."""
    case = "wav, a second capture to the same output under unshare -pf"
    if not selected(case) or not reference.ok:
        return
    if os.geteuid() != 0 or not shutil.which("unshare"):
        add_row(case, "both 0", "skipped: a PID namespace needs root and unshare", [])
        return
    run = ToolRun("wav")
    run.command[1:1] = ["--hold", "600"]   # long enough to be stopped with its partial made
    run.start()
    partial = partial_made_by(run)
    problems = []
    if partial is None:
        run.wait()
        add_row(case, "both 0", run.outcome(), ["no partial seen"])
        run.close()
        return
    # Stopped, it holds its partial as a capture busy elsewhere would.
    os.kill(run.proc.pid, signal.SIGSTOP)
    again = run.command[:1] + run.command[3:-1] + ["--to", "1", run.command[-1]]
    try:
        second = subprocess.run(["unshare", "-pf", "--"] + again, env=run.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=120)
        if second.returncode != 0:
            problems.append("the second capture: status %d, %r" % (second.returncode, second.stderr[-300:]))
        if not os.path.exists(os.path.join(run.box.out, partial)):
            problems.append("the first capture's partial was removed")
    finally:
        os.kill(run.proc.pid, signal.SIGCONT)
    run.wait()
    problems += run.common_problems()
    if run.status != 0:
        problems.append("the first capture: status %s, %r" % (run.status, run.stderr[-300:]))
    if run.box.left(run.box.out) != [reference.output_name]:
        problems.append("left: %s" % run.box.left(run.box.out))
    add_row(case, "both 0", "%s; the second status %d" % (run.outcome(), second.returncode), problems)
    run.close()


# The longest frame step makes the longest showing, its cues spread over
# an hour and a half: twenty minutes of it must be written in the same
# memory as any other capture (about 13 MB; the whole track at once would
# be 400 MB). Generous: a busy machine's allocator may keep more.
LONG_FRAME_COST = ["--frame-cost-us", "1000000", "--to", "1200"]
LONG_FRAME_COST_MB = 100


def peak_memory_row(reference):
    case = "wav, --frame-cost-us 1000000, 20 minutes of showing"
    if not selected(case) or not reference.ok:
        return
    if opts.sanitized:
        # Freed memory waits in the address sanitizer's quarantine (256 MB).
        add_row(case, "status 0, under %d MB" % LONG_FRAME_COST_MB, "skipped: a sanitizer's memory is its own", [])
        return
    bound = LONG_FRAME_COST_MB
    run = ToolRun("wav")
    run.command[1:1] = LONG_FRAME_COST
    run.start()
    peak = 0
    # Stopped once past the bound: a capture that holds the whole track
    # would take minutes to write it out.
    while run.proc.poll() is None and peak <= bound * 1024:
        peak = max(peak, high_water_kb(run.proc.pid) or 0)
        time.sleep(0.01)
    if run.proc.poll() is None:
        os.kill(run.proc.pid, signal.SIGKILL)
    run.wait()
    problems = run.common_problems()
    if peak > bound * 1024:
        problems.append("peak memory passed %d MB" % bound)
    elif run.status != 0:
        problems.append("status %s: %r" % (run.status, run.stderr[-300:]))
    add_row(case, "status 0, under %d MB" % bound, "%s, peak %.0f MB" % (run.outcome(), peak / 1024), problems)
    run.close()


# The true cause of a failure that is not the datafile's: the tools must
# never call a fine datafile damaged or wrongly protected.
FILE_LIMITS = (4, 5, 6, 7)
# With four descriptors a sanitizer's runtime cannot read the maps it checks
# types against, and reports a fault of its own.
SANITIZED_FILE_LIMITS = FILE_LIMITS[1:]
BLAMES = ("refused", "damaged", "password")


def true_cause_rows():
    limits = SANITIZED_FILE_LIMITS if opts.sanitized else FILE_LIMITS
    for program in ("wav", "check"):
        case = "%s, ulimit -n %s" % (program, "-".join(map(str, (limits[0], limits[-1]))))
        if program not in opts.programs or not selected(case):
            continue
        problems, seen = [], []
        for limit in limits:
            run = ToolRun(program)
            run.start(preexec=lambda n=limit: resource.setrlimit(resource.RLIMIT_NOFILE, (n, n)))
            run.wait()
            problems += ["-n %d: %s" % (limit, p) for p in run.common_problems()]
            seen.append("%d: %s" % (limit, run.outcome()))
            if run.status == 1:
                if os.strerror(errno.EMFILE) not in run.stderr or any(b in run.stderr for b in BLAMES):
                    problems.append("-n %d: not the true cause: %r" % (limit, run.stderr[-300:]))
            elif run.status != 0:
                problems.append("-n %d: %r" % (limit, run.stderr[-300:]))
            run.close()
        add_row(case, "0, or 1 and too many open files", ", ".join(seen), problems)
    case = "wav, --data at a 2 GB file"
    if "wav" in opts.programs and selected(case):
        run = ToolRun("wav")
        big = os.path.join(run.box.dir, "big.varo")
        shutil.copyfile(opts.data, big)
        os.truncate(big, 2 << 30)   # sparse: no room taken on the disk
        run.command = [big if w == opts.data else w for w in run.command]
        run.start()
        run.wait()
        problems = run.common_problems()
        if run.status != 1 or "larger than 256 MB" not in run.stderr:
            problems.append("not the check's reason: %s %r" % (run.status, run.stderr[-300:]))
        add_row(case, "1, larger than 256 MB", run.outcome(), problems)
        run.close()


# ------------------------------------------------------ standard output

# Messages to a standard output that is closed, full or read by nobody:
# status 1 and "write error", never 0 having said nothing, nor SIGPIPE.
STDOUT_COMMANDS = [
    ("check", ["{datafile_tool}", "--check", "{data}"], "varo-datafile"),
    ("help", ["{datafile_tool}", "--help"], "varo-datafile"),
    ("version", ["{datafile_tool}", "--version"], "varo-datafile"),
    ("capture help", ["{capture}", "--help"], "varo-capture"),
    ("capture version", ["{capture}", "--version"], "varo-capture"),
]


def stdout_rows():
    words = dict(data=opts.data, capture=opts.capture, datafile_tool=opts.datafile_tool)
    for name, command, speaker in STDOUT_COMMANDS:
        for how in ("closed", "full", "read by nobody"):
            case = "%s, standard output %s" % (name, how)
            if not selected(case):
                continue
            box = Sandbox()
            kept = {}
            if how == "closed":
                kept = dict(stdout=None, pass_fds=(), preexec_fn=lambda: os.close(1))
                out = None
            elif how == "full":
                out = open("/dev/full", "w")
            else:
                reader, out = os.pipe()
                os.close(reader)
            done = subprocess.run([w.format(**words) for w in command], env=box.env(), stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=subprocess.PIPE, text=True, timeout=60,
                                  **{k: v for k, v in kept.items() if k == "preexec_fn"})
            if how == "full":
                out.close()
            elif how != "closed":
                os.close(out)
            problems = []
            if done.returncode != 1 or not re.search(r"^%s: write error" % speaker, done.stderr, re.M):
                problems.append("status %d, stderr %r" % (done.returncode, done.stderr[-200:]))
            add_row(case, "1, write error", "status %d" % done.returncode, problems)
            box.close()


# ------------------------------------------------------- capture's ffmpeg

FAKE_FFMPEG = """#!/bin/sh
# Takes the stream and ends well, having written nothing; says what it was given.
env > "$(dirname "$0")/environment"
cat > /dev/null
exit 0
"""


# ffmpegs that lie: each takes the whole stream and then spins, or writes a
# stub that only begins as its kind of file, and ends 0.
# program | name | the script after taking the stream | expected in the message
LYING_FFMPEGS = [
    ("mp4", "spins once its input has ended", "while :; do :; done", "wrote nothing for 1 s after the film"),
    ("mkv", "spins once its input has ended", "while :; do :; done", "wrote nothing for 1 s after the film"),
    ("mp4", "writes 12 bytes of ftyp and ends 0", r"printf '\000\000\000\014ftypisom' >&3",
     "without writing a whole mp4"),
    ("mp4", "writes ftyp and a cut-off mdat and ends 0",
     r"printf '\000\000\000\014ftypisom\000\001\000\000mdat' >&3", "without writing a whole mp4"),
    ("mkv", "writes an EBML head alone and ends 0", r"printf '\032\105\337\243\200' >&3",
     "without writing a whole mkv"),
    ("mkv", "writes a cut-off segment and ends 0", r"printf '\032\105\337\243\200\030\123\200\147\210' >&3",
     "without writing a whole mkv"),
]
LYING_STALL_LIMIT = 1.0


def fake_ffmpeg(run, body):
    """An ffmpeg of `body` first on the run's PATH."""
    fake = os.path.join(run.box.dir, "bin")
    os.makedirs(fake, exist_ok=True)
    with open(os.path.join(fake, "ffmpeg"), "w") as f:
        f.write(body)
    os.chmod(os.path.join(fake, "ffmpeg"), 0o755)
    run.env["PATH"] = fake + os.pathsep + run.env.get("PATH", "")
    return fake


def lying_ffmpeg_rows(references):
    for program, name, script, said in LYING_FFMPEGS:
        case = "%s, ffmpeg %s" % (program, name)
        if not selected(case) or not references.get(program) or not references[program].ok:
            continue
        run = ToolRun(program)
        run.command[1:1] = ["--stall-limit", str(LYING_STALL_LIMIT)]
        fake_ffmpeg(run, "#!/bin/sh\ncat > /dev/null\n%s\nexit 0\n" % script)
        run.start()
        run.wait(60)
        problems = run.common_problems()
        if run.status != 1 or said not in run.stderr:
            problems.append("expected 1 and %r: %r" % (said, run.stderr[-300:]))
        if run.box.left(run.box.out):
            problems.append("left in the output folder: %s" % run.box.left(run.box.out))
        took = run.end_time - run.start_time
        if took > sanitized_limit(references[program].seconds + LYING_STALL_LIMIT + 5):
            problems.append("ended %.1f s after its start" % took)
        add_row(case, "1, refused, nothing left", run.outcome() + ", %.1f s" % took, problems)
        run.close()


def capture_ffmpeg_rows(references):
    mp4 = references.get("mp4")
    if not mp4 or not mp4.ok:
        return
    # A bare name with a colon, which ffmpeg would take for a protocol.
    case = "mp4, OUTPUT take:1.mp4 in the current folder"
    if selected(case):
        run = ToolRun("mp4")
        run.command[-1] = "take:1.mp4"
        run.start_in(run.box.out)
        run.wait()
        problems = run.common_problems()
        if run.status != 0 or digest(os.path.join(run.box.out, "take:1.mp4")) != mp4.file_digest:
            problems.append("not the clean run's output: %s" % run.stderr[-300:])
        add_row(case, "status 0, the file", run.outcome(), problems)
        run.close()

    # Killed outright: ffmpeg goes with it, and the next run removes the partial.
    case = "mp4, SIGKILL, then the same output again"
    if selected(case):
        run = ToolRun("mp4")
        run.start()
        encoder = wait_for_child(run, "ffmpeg")
        problems = []
        if encoder is None:
            problems.append("no ffmpeg seen")
        # At once: the partial is made before ffmpeg starts, and a short
        # capture on a busy machine could be done within a fixed wait.
        os.kill(run.proc.pid, signal.SIGKILL)
        run.proc.wait()
        if encoder is not None and not harness.process_gone(encoder, TOOL_LIMIT):
            problems.append("ffmpeg outlived the capture")
        stale = [n for n in run.box.left(run.box.out) if ".partial-" in n]
        if not stale:
            problems.append("no partial left to remove")
        run.start()   # the same output again
        run.wait()
        problems += run.common_problems()
        if run.status != 0 or run.box.left(run.box.out) != [mp4.output_name]:
            problems.append("status %d, left %s" % (run.status, run.box.left(run.box.out)))
        add_row(case, "ffmpeg gone, then 0 and no partial", "left %s; then %s" % (stale, run.outcome()), problems)
        run.close()

    # ffmpeg stops taking: the capture fails after its stall limit.
    case = "mp4, ffmpeg stopped for longer than --stall-limit"
    if selected(case):
        limit = 1.0
        run = ToolRun("mp4")
        run.command[1:1] = ["--stall-limit", str(limit)]
        run.start()
        encoder = wait_for_child(run, "ffmpeg")
        if encoder is not None:
            os.kill(encoder, signal.SIGSTOP)
        stopped = time.monotonic()
        run.wait(60)
        problems = run.common_problems()
        if encoder is None:
            problems.append("no ffmpeg seen")
        # "took nothing", or "wrote nothing" where the stream had ended first
        if run.status != 1 or "nothing for 1 s" not in run.stderr:
            problems.append("expected 1 and the stall: %r" % run.stderr[-300:])
        if run.box.left(run.box.out):
            problems.append("left: %s" % run.box.left(run.box.out))
        took = run.end_time - stopped
        if took > sanitized_limit(limit + 3.0):
            problems.append("ended %.1f s after ffmpeg stopped" % took)
        add_row(case, "1 after the limit, nothing left", run.outcome() + ", %.1f s" % took, problems)
        run.close()

    # An ffmpeg that ends well having written nothing, and sees no password.
    for program in ("mp4", "mkv"):
        case = "%s, ffmpeg ends 0 having written nothing" % program
        if not selected(case):
            continue
        run = ToolRun(program, {"VARO_DATAFILE_PASSWORD": harness.default_password(opts.script_tool)})
        fake = fake_ffmpeg(run, FAKE_FFMPEG)
        run.start()
        run.wait()
        problems = run.common_problems()
        if run.status != 1 or "without writing a whole" not in run.stderr or run.box.left(run.box.out):
            problems.append("status %s, left %s: %r" % (run.status, run.box.left(run.box.out), run.stderr[-300:]))
        try:
            with open(os.path.join(fake, "environment")) as f:
                if "VARO_DATAFILE_PASSWORD" in f.read():
                    problems.append("ffmpeg was handed the password")
        except FileNotFoundError:
            problems.append("the fake ffmpeg never ran")
        add_row(case, "1, no password handed on", run.outcome(), problems)
        run.close()

    # Numbers are plain decimal, within their range, which the message
    # gives; an empty OUTPUT is a wrong command line too.
    for words, said in ((["--hold", "0x10"], ""), (["--seed", " 5"], ""), (["--to", "1e1"], ""),
                        (["--fps", "+30"], ""), (["--to", "86401"], "from 0 to 86400"),
                        (["--stall-limit", "86401"], "from 0.1 to 86400"), ([""], "empty")):
        case = "capture, " + ("OUTPUT ''" if words == [""] else "%s %r" % tuple(words))
        if selected(case):
            output = [] if words == [""] else ["x.wav"]
            done = subprocess.run([opts.capture] + words + ["--data", opts.data] + output,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=60)
            problems = [] if done.returncode == 2 else ["accepted: %r" % done.stderr[-200:]]
            if said not in done.stderr:
                problems.append("no %r in %r" % (said, done.stderr[-200:]))
            add_row(case, "status 2" + (", " + said if said else ""), "status %d" % done.returncode, problems)


def wait_for_child(run, name):
    return found_while_running(run, lambda: child_named(run.proc.pid, name), 0.01)


# ------------------------------------------------------------- the player


def use_harness():
    harness.opts = argparse.Namespace(player=opts.player, trace=opts.trace, datafile=opts.data,
                                      script_tool=opts.script_tool, corpus_tool=opts.corpus_tool,
                                      fault_shim=opts.shim, script=None, workers=opts.workers)


def player_rows():
    use_harness()
    load_failure_to_a_broken_pipe()
    cases = []
    for sig in SIGNALS:
        for moment in moments("player", sig, opts.player_span, opts.player_moments):
            cases.append(("player, %s at %.3f s" % (signal.Signals(sig).name, moment), sig, moment, {}))
    for sig in SIGNALS:
        for moment in moments("player, memfd_create failing", sig, PLAYER_LOAD_SPAN, opts.player_moments):
            cases.append(("player, memfd_create failing, %s at %.3f s" % (signal.Signals(sig).name, moment),
                          sig, moment, memfd_env()))
    for case, sig, moment, env in cases:
        if selected(case):
            interrupted_player(case, sig, moment, env)
    for how, _ in NO_PLACE:
        case = "player, no memory files, temporary folder %s" % how
        if selected(case):
            player_without_place(case, how)
    case = "player, file size limit below the datafile's size"
    if selected(case):
        player_past_file_size_limit(case)
    for home in NO_RUNTIME_HOMES:
        case = "player, no runtime folder, home folder %s" % home
        if selected(case):
            player_without_runtime_folder(case, home)


# No runtime folder for the user (su, cron, a bare ssh session): the sound
# server's client library, reached through ALSA, leaves nothing in the
# temporary folder or the home folder, and says nothing of a home folder it
# cannot write.
NO_RUNTIME_HOMES = ("writable", "not writable")
# Not writable even by root.
UNWRITABLE_HOME = "/sys"
PLAYER_SIGNALLED_AFTER = 3.0


def player_without_runtime_folder(case, home):
    run = harness.Run(datafile=opts.data, capture=True)
    box = Sandbox()
    for name in ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "PULSE_RUNTIME_PATH"):
        run.env.pop(name, None)
    run.env.update(TMPDIR=box.tmp, TMP=box.tmp, TEMP=box.tmp)
    if home == "not writable":
        run.env["HOME"] = UNWRITABLE_HOME
    run.start()
    time.sleep(PLAYER_SIGNALLED_AFTER)
    if run.alive():
        os.kill(run.proc.pid, signal.SIGTERM)
    status = run.wait(30)
    problems = []
    if status != -signal.SIGTERM:
        problems.append("expected to end by SIGTERM: %r" % run.text("stderr")[-300:])
    left = box.left(box.tmp) + ["HOME/" + n for n in box.left(run.home)]
    if left:
        problems.append("left: %s" % left)
    if "Failed to create secure directory" in run.text("stderr"):
        problems.append("complained: %r" % run.text("stderr")[-300:])
    add_row(case, "nothing left, nothing said", harness.outcome(run, status), problems)
    run.close()
    box.close()


def player_past_file_size_limit(case):
    """A file size limit (ulimit -f) below the datafile's unpacked copy: the
    load fails with the film's own line and says why, not SIGXFSZ's silent end."""
    limit = os.path.getsize(opts.data) // 2
    run = harness.Run(datafile=opts.data, capture=True, wrap=["prlimit", "--fsize=%d" % limit, "--"])
    status = run.run(30)
    problems = []
    if status != 1 or run.text("stdout") != harness.LOAD_FAILURE:
        problems.append("expected 1 and the load failure: stdout %r" % run.text("stdout")[-200:])
    if "%s (the file size limit" % os.strerror(errno.EFBIG) not in run.text("stderr"):
        problems.append("not the reason: %r" % run.text("stderr")[-300:])
    add_row(case, "status 1, the load failure and File too large", harness.outcome(run, status), problems)
    run.close()


def player_without_place(case, how):
    """The film's own line on standard output, and the reason on standard error."""
    run = harness.Run(datafile=opts.data, capture=True)
    box = Sandbox()
    run.env.update(TMPDIR=box.tmp, TMP=box.tmp, TEMP=box.tmp)
    run.env.update(no_place_env(box, how))
    status = run.run(30)
    problems = []
    if status != 1:
        problems.append("expected status 1")
    if run.text("stdout") != harness.LOAD_FAILURE:
        problems.append("stdout %r" % run.text("stdout")[-200:])
    problems += no_place_problems(how, "varo", run.text("stdout"), run.text("stderr"))
    if box.left(box.tmp):
        problems.append("left in TMPDIR: %s" % box.left(box.tmp))
    add_row(case, "status 1, the load failure and the system's reason", harness.outcome(run, status), problems)
    run.close()
    box.close()


def named_moment_rows():
    """The player at named moments of a showing (showing_signals.py)."""
    if not any(selected("player, " + showing_signals.case_name(m)) for m in showing_signals.SIGNAL_MOMENTS):
        return
    for r in showing_signals.named_moments(lambda name: selected("player, " + name)):
        add_row("player, " + r["case"], "ends by its signal" if "ignored" not in r.get("how", ()) else "goes on",
                showing_signals.outcome(r) + (", %s ms after it" % r["ended_ms"] if "ended_ms" in r else ""),
                showing_signals.judge(r))


def load_failure_to_a_broken_pipe():
    """No datafile, and nobody reads the load failure's line: status 1 as
    documented, not SIGPIPE's 141."""
    case = "player, load failure, standard output read by nobody"
    if not selected(case):
        return
    run = harness.Run()
    reader, writer = os.pipe()
    os.close(reader)
    proc = ending.start([opts.player], cwd=run.work, env=run.env, stdin=subprocess.DEVNULL, stdout=writer,
                        stderr=subprocess.DEVNULL)
    os.close(writer)
    harness.wait_or_kill(proc, 30)
    status = proc.returncode
    add_row(case, "status 1", "status %d" % status if status >= 0 else "signal %d" % -status,
            [] if status == 1 else ["expected 1"])
    run.close()


def interrupted_player(case, sig, moment, env):
    # Its sound goes through ALSA's file plugin to the null device, as in the
    # end-to-end tests, rather than to whatever sound server the machine has.
    run = harness.Run(datafile=opts.data, capture=True)
    box = Sandbox()
    run.env.update(TMPDIR=box.tmp, TMP=box.tmp, TEMP=box.tmp, **env)
    # A sound server's client library (PulseAudio's, reached through ALSA's
    # control device) keeps files of its own per user: in folders of their own.
    for name in ("XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"):
        run.env[name] = os.path.join(box.dir, name.lower())
        os.mkdir(run.env[name], 0o700)
    if opts.sanitized:
        run.env.update(ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=0")
    run.start()
    harness.sleep_until(run.start_time + moment)
    sent = time.monotonic()
    if run.alive():
        os.kill(run.proc.pid, sig)
    status = run.wait(30 + opts.player_span)
    after = run.exit_time - sent
    problems = []
    if run.hung:
        problems.append("hung")
    elif status != -sig:
        problems.append("expected to end by the signal; stdout %r, stderr %r" % (
            run.text("stdout")[-200:], run.text("stderr")[-300:]))
    elif after > sanitized_limit(PLAYER_LIMIT):
        problems.append("ended %.2f s after the signal" % after)
    if run.files_left() != run.files_before:
        problems.append("left in its folder: %s" % run.files_left())
    if box.left(box.tmp):
        problems.append("left in TMPDIR: %s" % box.left(box.tmp))
    if run.text("xmessage"):
        problems.append("a message was shown: %r" % run.text("xmessage"))
    if any(r in run.text("stderr") for r in SANITIZER_REPORTS):
        problems.append("sanitizer report: " + run.text("stderr")[-600:])
    add_row(case, "signal %d, nothing left" % sig, harness.outcome(run, status)
            + (" %.2f s after it" % after if status < 0 else ""), problems)
    run.close()
    box.close()


# ------------------------------------------------------------- running


def tool_rows():
    global ballast
    ballast = Ballast()
    references = {p: Reference(p) for p in PROGRAMS if p in opts.programs}
    for program, reference in references.items():
        if reference.ok:
            signal_rows(program, reference)
    # A sanitized build is some times slower already.
    if references and not opts.sanitized and not opts.idle_only:
        load = BusyCores()
        try:
            for program in references:
                # Its own output too: ffmpeg's encoders split their work by the cores they have.
                loaded = Reference(program, load)
                if loaded.ok:
                    signal_rows(program, loaded, load)
        finally:
            load.close()
    for program, process, calls, reason in WRITE_FAULTS:
        if program in references and references[program].ok:
            write_fault_rows(program, process, calls, reason, references[program])
    if "mp4" in references and "mkv" in references:
        stopped_ffmpeg_rows(references)
    crash_rows(references)
    size_limit_rows(references)
    descriptor_rows(references)
    if all(p in references for p in MEMFD_PROGRAMS):
        memfd_rows(references)
    if all(p in references for p in NO_PLACE_PROGRAMS):
        no_place_rows(references)
    odd_output_rows(references)
    if "wav" in references:
        swapped_partial_row(references["wav"])
        other_namespace_row(references["wav"])
        peak_memory_row(references["wav"])
    if "frames" in references:
        frames_slash_row(references["frames"])
    replace_rows(references)
    true_cause_rows()
    capture_ffmpeg_rows(references)
    lying_ffmpeg_rows(references)
    if "check" in opts.programs:
        stdout_rows()
    # A sanitizer's runtime reserves far more address space than any limit here.
    if not opts.sanitized:
        memory_rows(references)


def in_x(argv):
    """This runner again, under an Xvfb of its own: (status, stdout, stderr)."""
    return harness.under_own_display([sys.executable, os.path.abspath(__file__)] + argv)


def main():
    global opts
    parser = argparse.ArgumentParser()
    for name in ("datafile-tool", "capture", "player", "data", "shim"):
        parser.add_argument("--" + name, required=True)
    for name in ("trace", "script-tool", "corpus-tool"):
        parser.add_argument("--" + name, help="for the player's named moments (--script-tool also for the "
                            "datafile password's default)")
    parser.add_argument("--workers", type=int, default=4, help="named player moments run this many at a time")
    parser.add_argument("--sweep", action="store_true", help="every N, not a sample")
    parser.add_argument("--moments", type=int, default=1,
                        help="signal moments per tool and signal: one in a phase of its run (before its "
                             "output, amid it, in its final sync; every phase with --sweep) and K-1 spread over it")
    parser.add_argument("--idle-only", action="store_true", help="no signal rows on two busy cores")
    parser.add_argument("--player-moments", type=int, default=1, help="signal moments per signal for the player")
    parser.add_argument("--player-span", type=float, default=PLAYER_SPAN,
                        help="the player's moments fall in its first SECONDS")
    parser.add_argument("--seed", type=int, default=16)
    parser.add_argument("--programs", nargs="*", default=list(PROGRAMS) + ["player", "showing"],
                        help="the programs to run (default: all; player: at spread moments of its start, "
                             "showing: at named moments of a showing)")
    parser.add_argument("--only", nargs="*", help="only the cases whose names hold one of these words")
    parser.add_argument("--sanitized", action="store_true", help="the programs are built with sanitizers")
    parser.add_argument("--verbose", action="store_true", help="a row for every run")
    parser.add_argument("--in-x", action="store_true", help=argparse.SUPPRESS)
    opts = parser.parse_args()
    for name in ("datafile_tool", "capture", "player", "data", "shim", "trace", "script_tool", "corpus_tool"):
        if getattr(opts, name):
            setattr(opts, name, os.path.abspath(getattr(opts, name)))
    if "showing" in opts.programs and not (opts.trace and opts.script_tool and opts.corpus_tool):
        parser.error("the showing's rows need --trace, --script-tool and --corpus-tool")

    if "player" in opts.programs and not opts.in_x and "DISPLAY" not in os.environ:
        use_harness()   # its Xvfb takes the film's screen size from the script tool
        status, out, err = in_x(sys.argv[1:] + ["--in-x"])
        sys.stdout.write(out)
        sys.stderr.write(err[-4000:])
        return status

    started = time.monotonic()
    tool_rows()
    if "player" in opts.programs:
        player_rows()
    if "showing" in opts.programs:
        use_harness()
        named_moment_rows()
    verdict.print_table("Faults (seed %d, %.0f s)" % (opts.seed, time.monotonic() - started), rows,
                        ["case", "expected", "outcome", "ok"])
    return 1 if verdict.failures else 0


if __name__ == "__main__":
    sys.exit(ending.run(main))
