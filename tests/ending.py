"""How every Python test harness of varo ends, whatever happens around it.

    sys.exit(ending.run(main))

Under `run`, SIGINT, SIGTERM and SIGHUP unwind the harness as an exception
would (Python on its own skips every `finally` on SIGTERM and SIGHUP), after
the signal has been passed on to every session the harness started, so that
a harness running in another thread or under it ends too; then whatever is
still running in those sessions is killed, the scratch folders are removed,
and the harness ends by the signal itself, as a shell expects (128 + n). A
signal ignored at the start (nohup) stays ignored.

Children started with `start` are also killed by the kernel the moment the
thread that started them ends, so even a harness killed outright (as CTest
does past a test's time-out) takes them with it. A harness whose parent
ends without a word to it (CTest itself killed) is sent SIGTERM.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

# How long the sessions given an ending signal have to end by it.
CHILDREN_END_WITHIN = 3.0

sessions = []   # the Popen of every session the harness started
folders = []    # every scratch folder it made
ended_by = None
_starting = threading.Lock()   # threads start children at once


class Ended(BaseException):
    """An ending signal, unwinding the harness as Ctrl-C would."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number


def dies_with_parent(command):
    """`command` run so that the kernel kills it when the thread starting it
    ends (setpriv's --pdeathsig, set between fork and exec: no Python runs
    in the child, which a harness with threads must not risk)."""
    return ["setpriv", "--pdeathsig", "KILL", "--"] + list(command)


def start(command, told=True, **options):
    """`command` in a session of its own that ends with the harness; `told`
    of an ending signal, unless it is a server its clients need until they
    have ended (an X server takes SIGHUP for a reset, and drops them)."""
    if ended_by is not None:
        raise Ended(ended_by)   # a thread starting a case after the signal
    proc = subprocess.Popen(dies_with_parent(command), start_new_session=True, **options)
    proc.told = told
    # Only a leader not yet waited for holds its number: a session is never
    # signalled by a number the system may have given another since.
    with _starting:
        sessions[:] = [p for p in sessions if p.returncode is None] + [proc]
    return proc


def scratch(prefix):
    """A fresh scratch folder, removed when the harness ends if not before."""
    path = tempfile.mkdtemp(prefix=prefix)
    folders.append(path)
    return path


def stop(proc, within=10):
    """Ends `proc`'s session: SIGTERM, then SIGKILL if it lingers past `within` seconds."""
    if proc.poll() is None:
        _kill_session(proc, signal.SIGTERM)
        try:
            proc.wait(within)
        except subprocess.TimeoutExpired:
            _kill_session(proc, signal.SIGKILL)
            proc.wait()


def _kill_session(proc, number):
    """Signals `proc`'s session; only while `proc` has not been waited for."""
    try:
        os.killpg(proc.pid, number)
    except (ProcessLookupError, PermissionError):
        pass


def _on_signal(number, frame):
    global ended_by
    if ended_by is not None:
        return   # already unwinding: a second signal must not cut that short
    ended_by = number
    for proc in list(sessions):
        if proc.told and proc.returncode is None:
            _kill_session(proc, number)
    raise Ended(number)


def given_time_to_end(proc, deadline=None):
    """Waits for `proc`, told of the signal, until `deadline` at the latest."""
    deadline = deadline or time.monotonic() + CHILDREN_END_WITHIN
    try:
        proc.wait(max(0, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        pass


def clean_up():
    """Kills what is left of every session started, removes every scratch folder.
    After a signal, a harness started under this one has a moment to end by
    it first, and to clean up after itself."""
    deadline = time.monotonic() + CHILDREN_END_WITHIN
    for proc in list(sessions):
        if ended_by is not None and proc.told:
            given_time_to_end(proc, deadline)
    for proc in list(sessions):
        if proc.returncode is None:
            _kill_session(proc, signal.SIGKILL)
            proc.wait()
    for path in folders:
        shutil.rmtree(path, ignore_errors=True)


PR_SET_PDEATHSIG = 1


def run(main):
    """main()'s status; on an ending signal, the end by that signal."""
    # Whoever started the harness may end without a word to it (CTest
    # killed by SIGTERM leaves its tests running): a SIGTERM then.
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    for number in ENDING_SIGNALS:
        if signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, _on_signal)
    try:
        return main()
    except Ended as e:
        for number in ENDING_SIGNALS:
            signal.signal(number, signal.SIG_IGN)
        print("%s: ended by %s; what it started is stopped" % (os.path.basename(sys.argv[0]),
                                                              signal.Signals(e.number).name),
              file=sys.stderr, flush=True)
        clean_up()
        signal.signal(e.number, signal.SIG_DFL)
        os.kill(os.getpid(), e.number)
        raise SystemExit(128 + e.number)   # never reached: the default action ends it
    finally:
        clean_up()
