#!/usr/bin/env python3
"""The test harnesses themselves under signals: each kind (an end-to-end
group, the fault table's player rows, a web group in each engine) is
started, and once a child of its kind is up (a player, a browser), it is
sent SIGINT or SIGHUP to its process group, as a terminal sends them, or
SIGTERM or SIGKILL to itself, as kill and CTest's time-out do, or its
parent is killed (CTest killed, which leaves its tests running). It must
end within a few seconds by that signal (by SIGTERM when its parent went:
a shell sees 128 + n), say why, and leave nothing it started running
(every process carrying a mark put in its environment: X servers,
players, browsers, sound and HTTP servers) and, unless killed outright,
nothing in its temporary folder.

    harness_signals.py --kind NAME CHILD COMMAND... [--kind ...]

CHILD is the process name whose start marks the moment; COMMAND the
harness as CTest runs it.
"""

import concurrent.futures
import os
import signal
import subprocess
import sys
import time
import uuid

sys.dont_write_bytecode = True   # nothing written into the source tree
import ending  # noqa: E402
import verdict  # noqa: E402

MARK = "HARNESS_SIGNALS_MARK"
# signal, sent to the process group, to the harness alone, or to a parent
# the harness is started under
SIGNALS = [(signal.SIGINT, "group"), (signal.SIGHUP, "group"), (signal.SIGTERM, "harness"),
           (signal.SIGKILL, "harness"), (signal.SIGKILL, "parent")]
# A parent that only waits for the harness.
PARENT = ["sh", "-c", '"$@" & wait', "sh"]
CHILD_UP_WITHIN = 90
# Once the child is up, its own children (a browser's) come too.
SETTLE = 1.0
ENDS_WITHIN = 5.0
WORKERS = 4


def marked_processes(mark):
    """(pid, name) of every live process with `mark` in its environment."""
    needle = ("%s=%s\0" % (MARK, mark)).encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if needle not in f.read():
                    continue
            with open("/proc/%s/stat" % pid) as f:
                name, state = f.read().rsplit(")", 1)
            if state.split()[0] != "Z":
                found.append((int(pid), name.split("(", 1)[1]))
        except (OSError, IndexError):
            pass
    return found


def wait_for_child(mark, child, proc):
    deadline = time.monotonic() + CHILD_UP_WITHIN
    while time.monotonic() < deadline and proc.poll() is None:
        if any(name == child for _, name in marked_processes(mark)):
            return True
        time.sleep(0.05)
    return False


def kill_all(mark):
    for pid, _ in marked_processes(mark):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def one_case(kind, child, command, number, to, folder):
    """The harness `command` of `kind`, sent `number` once `child` is up; its row."""
    name = "%s, %s to the %s" % (kind, signal.Signals(number).name, to)
    mark = uuid.uuid4().hex
    os.mkdir(folder)
    tmp = os.path.join(folder, "t")
    os.mkdir(tmp)
    env = dict(os.environ, TMPDIR=tmp, **{MARK: mark})
    env.pop("DISPLAY", None)
    # The harness is to end by this signal.
    ends_by = signal.SIGTERM if to == "parent" else number
    row = {"case": name, "expected": "signal %d, nothing left" % ends_by}
    problems = []
    with open(os.path.join(folder, "out"), "w") as out, open(os.path.join(folder, "err"), "w+") as err:
        proc = ending.start((PARENT if to == "parent" else []) + command, env=env, stdin=subprocess.DEVNULL,
                            stdout=out, stderr=err)
        try:
            if not wait_for_child(mark, child, proc):
                err.seek(0)
                problems.append("no %s came (status %s): %s" % (child, proc.poll(), err.read()[-400:]))
            else:
                time.sleep(SETTLE)
                up = sorted({n for _, n in marked_processes(mark)})
                sent = time.monotonic()
                (os.killpg if to == "group" else os.kill)(proc.pid, number)
                try:
                    proc.wait(ENDS_WITHIN)
                    row["outcome"] = ("signal %d" % -proc.returncode if proc.returncode < 0
                                      else "status %d" % proc.returncode) + " after %.1f s" % (time.monotonic() - sent)
                    # (A parent's own end says nothing of the harness's.)
                    if proc.returncode != -number:
                        err.seek(0)
                        problems.append("not ended by its signal: %s" % err.read()[-400:])
                except subprocess.TimeoutExpired:
                    row["outcome"] = "still running after %.0f s" % ENDS_WITHIN
                    problems.append("hung")
                # What it started has a moment to go once it has ended.
                while marked_processes(mark) and time.monotonic() < sent + ENDS_WITHIN:
                    time.sleep(0.05)
                left = marked_processes(mark)
                if to == "parent" and not left:
                    row["outcome"] = "all ended %.1f s after it" % (time.monotonic() - sent)
                if left:
                    problems.append("still running: %s" % sorted({n for _, n in left}))
                row["had running"] = " ".join(up)
                if ends_by != signal.SIGKILL:
                    if os.listdir(tmp):
                        problems.append("left in TMPDIR: %s" % sorted(os.listdir(tmp)))
                    err.seek(0)
                    if signal.Signals(ends_by).name not in err.read():
                        problems.append("it did not say which signal ended it")
        finally:
            ending.stop(proc, within=1)
            kill_all(mark)
    row["ok"] = "NO" if problems else "yes"
    for p in problems:
        verdict.fail("%s: %s" % (name, p))
    return row


def kinds(argv):
    """[(name, child, command)] from --kind NAME CHILD COMMAND... groups."""
    found = []
    for word in argv:
        if word == "--kind":
            found.append([])
        else:
            found[-1].append(word)
    return [(k[0], k[1], k[2:]) for k in found]


def main():
    # Short: Chromium's socket path under it must fit in 108 bytes.
    scratch = ending.scratch("varo-hsig-")
    cases = [(kind, child, command, number, to, os.path.join(scratch, str(i)))
             for i, (kind, child, command, number, to) in
             enumerate((k, c, command, n, t) for k, c, command in kinds(sys.argv[1:]) for n, t in SIGNALS)]
    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        rows = list(pool.map(lambda c: one_case(*c), cases))
    verdict.print_table("The harnesses under signals", rows, ["case", "expected", "outcome", "had running", "ok"])
    return verdict.report()


if __name__ == "__main__":
    sys.exit(ending.run(main))
