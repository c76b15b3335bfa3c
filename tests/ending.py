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
import time

ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

# How long the sessions given an ending signal have to end by it.
CHILDREN_END_WITHIN = 3.0

sessions = []   # the Popen of every session the harness started
folders = []    # every scratch folder it made
ended_by = None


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


def start(command, **options):
    """`command` in a session of its own that ends with the harness."""
    if ended_by is not None:
        raise Ended(ended_by)   # a thread starting a case after the signal
    proc = subprocess.Popen(dies_with_parent(command), start_new_session=True, **options)
    sessions.append(proc)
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
        if proc.poll() is None:
            _kill_session(proc, number)
    raise Ended(number)


def clean_up():
    """Kills what is left of every session started, removes every scratch folder.
    After a signal, a harness started under this one has a moment to end by
    it first, and to clean up after itself."""
    deadline = time.monotonic() + CHILDREN_END_WITHIN
    for proc in list(sessions):
        if ended_by is not None and proc.returncode is None:
            try:
                proc.wait(max(0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                pass
    for proc in list(sessions):
        # A session may outlive its leader (a server its shell started).
        _kill_session(proc, signal.SIGKILL)
        if proc.returncode is None:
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
