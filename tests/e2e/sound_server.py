"""A real audio server for a showing, and the showing's sound set against
its pictures.

A PulseAudio server of the run's own (or PipeWire, pipewire_server.py)
plays into a null sink; the sink's monitor is recorded with parec while the
player shows the film, and the player reaches the server through ALSA's
pulse plugin, as on a desktop. The player runs as a viewer would: as an
ordinary user (the account varo-viewer, made when the harness runs as
root), without the right to real-time scheduling. varo-sound-match then
finds each cue of the film in the recording, sample for sample, as the
library's mixer plays it, and counts the dropouts: runs of exact digital
silence that the mixed cues do not hold.

Times are on the monotonic clock that film_trace stamps its notes with. The
recording's clock is tied to it by when each piece of the recording reached
the recorder: a piece cannot arrive before the server made it, so the
earliest arrivals (over a few seconds) give the moment the recording's
first frame was made. The offsets below are counted to that moment, when
the server hands the sound to its device.
"""

import bisect
import glob
import os
import pwd
import random
import shutil
import signal
import subprocess
import sys
import threading
import time

import ending

RATE = 44100
FRAME_BYTES = 4              # 16-bit stereo
SINK = "rec"
# How close in time two cues must be to count as given together.
TOGETHER = 0.002
# The null sink hands sound to its monitor up to its latency before the
# sound is due, and runs at the least latency that any client asks for: the
# recorder asks for 5 ms, so that what it records was due within 5 ms of
# reaching it.
RECORDER_LATENCY_MS = 5
# A draw this soon after a cue is the picture that goes with it.
PICTURE_WITHIN = 0.05
# The real-time priority PulseAudio gives its sink thread.
SERVER_PRIORITY = 5
# The ordinary user the player runs as when the harness is root; made once
# and shared by every run.
VIEWER = "varo-viewer"
# CAP_SYS_NICE in /proc/PID/status's capability masks: the right to real-time scheduling.
CAP_SYS_NICE = 23
# The stretch over which the earliest arrival ties the two clocks.
CLOCK_SPAN = 3.0


class PulseServer:
    """pulseaudio in a scratch folder: a null sink, a socket of its own,
    no shared memory (PulseAudio 16.1 can abort on memfd blocks), and a
    log."""

    RECORDER_LATENCY_MS = RECORDER_LATENCY_MS

    def __init__(self, folder, whole_server_in_time=True):
        self.dir = folder
        self.socket = os.path.join(folder, "native")
        self.log = os.path.join(folder, "pulse.log")
        for name in ("home", "runtime", "config"):
            os.makedirs(os.path.join(folder, name), mode=0o700, exist_ok=True)
        os.chmod(folder, 0o755)   # the viewer's player reaches the socket
        script = os.path.join(folder, "default.pa")
        with open(script, "w") as f:
            # Without norewinds the monitor's clock jumps when the sink rewinds.
            f.write("load-module module-null-sink sink_name=%s rate=%d channels=2 norewinds=1\n" % (SINK, RATE))
            f.write("load-module module-native-protocol-unix auth-anonymous=1 socket=%s\n" % self.socket)
            f.write("set-default-sink %s\n" % SINK)
        self.client_conf = os.path.join(folder, "client.conf")
        with open(self.client_conf, "w") as f:
            f.write("autospawn = no\nenable-shm = no\n")
        env = dict(os.environ, HOME=os.path.join(folder, "home"), XDG_RUNTIME_DIR=os.path.join(folder, "runtime"),
                   XDG_CONFIG_HOME=os.path.join(folder, "config"), PULSE_CLIENTCONFIG=self.client_conf)
        env.pop("PULSE_SERVER", None)
        self.started = time.monotonic()   # the log's times count from here
        self.proc = ending.start(
            ["pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
             "--log-target=file:" + self.log, "--log-level=debug", "--log-time=yes"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while subprocess.run(["pactl", "info"], env=dict(env, **self.client_env()), stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode != 0:
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("pulseaudio did not start: %s" % self.log_tail())
            time.sleep(0.1)
        os.chmod(self.socket, 0o777)
        # The server's sink thread takes real-time priority itself; its main
        # thread, which takes in the players' sound, stays an ordinary one,
        # as on a desktop. Unless told to leave it so, root puts the whole
        # server at the sink thread's priority, for a client judged on a
        # machine loaded far beyond its cores.
        if whole_server_in_time and os.geteuid() == 0 and shutil.which("chrt"):
            subprocess.run(["chrt", "--all-tasks", "--rr", "--pid", str(SERVER_PRIORITY), str(self.proc.pid)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def client_env(self):
        """What a client of this server needs in its environment."""
        return {"PULSE_SERVER": "unix:" + self.socket, "PULSE_CLIENTCONFIG": self.client_conf}

    def recorder_env(self):
        return self.client_env()

    def player_env(self, run):
        return self.client_env()

    def plugin(self):
        """The ALSA plugin the player reaches this server through."""
        return "libasound_module_pcm_pulse.so"

    def pin(self, cores):
        pin([self.proc.pid], cores)

    def underruns(self):
        """When the server found the player's stream empty as the sink
        wanted sound, or got sound again after that (it logs both at debug
        level): the driver notices only some of them."""
        times = []
        with open(self.log, errors="replace") as f:
            for line in f:
                if "Implicit underrun" in line or "end of underrun" in line:
                    times.append(self.started + float(line[1:line.index("|")]))
        return times

    def log_tail(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()[-1500:]
        except FileNotFoundError:
            return "(no log)"

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


class Recorder:
    """parec on the sink's monitor, noting when each piece arrived."""

    def __init__(self, server_env, path, latency_ms=RECORDER_LATENCY_MS):
        self.path = path
        self.arrivals = []       # (monotonic time, frames recorded by then)
        self._zero = {}          # first_frame_made's answers, once recording is done
        self._frames = []
        self.proc = subprocess.Popen(
            ["parec", "--raw", "--format=s16le", "--rate=%d" % RATE, "--channels=2",
             "--latency-msec=%d" % latency_ms, "-d", SINK + ".monitor"],
            env=dict(os.environ, **server_env), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            start_new_session=True)
        # The recorder is the measuring instrument, which a viewer's machine
        # does not have: starved beside the busy cores, it took what the
        # server handed it too late and the recording lost its clock (cues
        # "heard" 50 ms before their pictures). As root it runs at the
        # sink thread's priority, so that what is measured is the player.
        if os.geteuid() == 0 and shutil.which("chrt"):
            subprocess.run(["chrt", "--rr", "--pid", str(SERVER_PRIORITY), str(self.proc.pid)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        total = 0
        with open(self.path, "wb") as out:
            while True:
                piece = os.read(self.proc.stdout.fileno(), 65536)
                now = time.monotonic()
                if not piece:
                    break
                out.write(piece)
                total += len(piece)
                self.arrivals.append((now, total // FRAME_BYTES))

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
        self.proc.wait()
        self.thread.join(10)

    def frames(self):
        return self.arrivals[-1][1] if self.arrivals else 0

    def arrival_of(self, frame):
        """About when frame `frame` reached the recorder."""
        if len(self._frames) != len(self.arrivals):
            self._frames = [frames for _, frames in self.arrivals]
        i = bisect.bisect_right(self._frames, frame)
        return self.arrivals[min(i, len(self.arrivals) - 1)][0] if self.arrivals else 0.0

    def first_frame_made(self, t):
        """When the recording's frame 0 was made, judged from the arrivals
        within CLOCK_SPAN of monotonic time t (all of them if none is);
        the same for every t within a tenth of a second."""
        key = round(t, 1)
        if key not in self._zero:
            near = [a for a in self.arrivals if abs(a[0] - key) <= CLOCK_SPAN] or self.arrivals
            self._zero[key] = min(at - frames / RATE for at, frames in near)
        return self._zero[key]


def play_times(notes):
    """The cues of a showing: the time of each play_sample note, and of its
    picture: the end of the draw that comes with it, or the cue's own time
    when the film draws nothing new with it (the picture is already up)."""
    draws = ("present_done", "reveal_done", "screen_blit_done", "screen_masked_done")
    cues = []
    for i, n in enumerate(notes):
        if not n.words.startswith("play_sample"):
            continue
        picture = n.t
        for later in notes[i + 1:]:
            if later.t - n.t > PICTURE_WITHIN:
                break
            if later.words.split()[0] in draws:
                picture = later.t
                break
        cues.append({"t": n.t, "words": n.words, "picture": picture})
    return cues


def match(match_tool, datafile, recorder, cues, latest=0.6):
    """Finds every cue in the recording: adds to each cue of `cues` its
    start in the recording ("frame"), its length ("seconds"), its offset
    from its picture in seconds ("offset") and what is left over it in dB
    ("left_db"). Returns
    what is left of the recording once every cue is taken out, as
    Leftovers."""
    windows = []
    previous = None
    for c in cues:
        zero = recorder.first_frame_made(c["t"])
        c["zero"] = zero
        expected = int((c["t"] - zero) * RATE)
        together = previous is not None and 0 <= c["t"] - previous < TOGETHER
        windows.append("%d %d %d\n" % (expected - RATE // 20, expected + int(latest * RATE), 1 if together else 0))
        previous = c["t"]
    done = subprocess.run([match_tool, datafile, recorder.path], input="".join(windows), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise RuntimeError("varo-sound-match failed: %s" % done.stderr.strip())
    lines = done.stdout.split("\n")
    for c, line in zip(cues, lines):
        frame, left, frames = line.split()
        c["frame"] = int(frame)
        c["seconds"] = int(frames) / RATE
        c["offset"] = c["zero"] + c["frame"] / RATE - c["picture"]
        c["left_db"] = float(left)
    rest = lines[len(cues)].split()
    leftovers = Leftovers(recorder, int(rest[1]), [int(p) for p in rest[2:]])
    _, leftovers.silent_runs, leftovers.own_runs, leftovers.holes = [int(w) if w.isdigit() else w for w in
                                                                     lines[len(cues) + 1].split()]
    return leftovers


class Leftovers:
    """The largest sample left in each short stretch of the recording, and
    its runs of digital silence: `silent_runs` in all, `own_runs` in the
    cues as mixed, `holes` that the cues do not hold (dropouts)."""

    def __init__(self, recorder, block, peaks):
        self.recorder, self.block, self.peaks = recorder, block, peaks

    def _time(self, index):
        frame = index * self.block
        zero = self.recorder.first_frame_made(self.recorder.arrival_of(frame))
        return zero + frame / RATE

    def peak(self, outside=()):
        """The largest sample left and its time, leaving out the (from, to)
        stretches of monotonic time in `outside`."""
        best, at = 0, None
        for i, p in enumerate(self.peaks):
            if p > best:
                t = self._time(i)
                if not any(a <= t <= b for a, b in outside):
                    best, at = p, t
        return best, at


def recoveries(notes):
    """When the library's ALSA driver recovered from running dry: each
    prepare of the device once install_sound is done (alsa-lib prepares it
    twice while the driver opens it)."""
    opened = next((n.t for n in notes if n.words.startswith("install_sound_done")), None)
    return [n.t for n in notes if n.words == "snd_pcm_prepare" and opened is not None and n.t > opened]


def episodes(times):
    """Underruns noted at `times` (by the server and the driver, each
    perhaps more than once), counted once each."""
    count, last = 0, None
    for t in sorted(times):
        if last is None or t - last > ONE_EPISODE:
            count += 1
        last = t
    return count


# Notes of an underrun this close together are one.
ONE_EPISODE = 0.25


def make_viewer():
    """The ordinary user account the player runs as, made if missing. Runs
    beside each other may each try: useradd refuses a name made meanwhile
    and gives up while another holds the password files' lock, and either
    way the account is looked for again."""
    for _ in range(100):
        try:
            return pwd.getpwnam(VIEWER)
        except KeyError:
            pass
        done = subprocess.run(["useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                               "/nonexistent", "--shell", "/usr/sbin/nologin", VIEWER],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode not in (0, 9):   # 9: the name is taken, by a run beside this one
            time.sleep(0.1)
    raise RuntimeError("could not make the user %s: %s" % (VIEWER, done.stderr.strip()))


def viewer_wrap(cores=None):
    """What runs the player as an ordinary user (harness.Run's `wrap`): as
    the harness's own user when that is not root, else as varo-viewer;
    either way with no real-time limit, as a desktop gives an ordinary
    user; on `cores` alone if given."""
    wrap = ["prlimit", "--rtprio=0:0", "--"]
    if cores:
        wrap += ["taskset", "--cpu-list", ",".join(map(str, cores))]
    if os.geteuid() == 0:
        make_viewer()
        wrap += ["setpriv", "--reuid=" + VIEWER, "--regid=" + VIEWER, "--clear-groups", "--inh-caps=-all", "--"]
    return wrap


def hand_to_viewer(run):
    """The run's home and working folder, the viewer's own."""
    if os.geteuid() == 0:
        viewer = pwd.getpwnam(VIEWER)
        for folder in (run.home, run.work):
            os.chown(folder, viewer.pw_uid, viewer.pw_gid)


def privileges(pid):
    """What of the right to real-time scheduling the process `pid` holds
    (empty: none), and its threads that run at real-time priority."""
    held = []
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("CapEff", "CapPrm") and int(value, 16) >> CAP_SYS_NICE & 1:
                held.append("CAP_SYS_NICE in %s" % key)
            if key == "Uid" and value.split()[0] == "0":
                held.append("runs as root")
    with open("/proc/%d/limits" % pid) as f:
        for line in f:
            if line.startswith("Max realtime priority") and line.split()[3] != "0":
                held.append("real-time limit %s" % line.split()[3])
    for name, policy, _ in threads(pid):
        if policy in (1, 2, 6):   # SCHED_FIFO, SCHED_RR, SCHED_DEADLINE
            held.append("thread %s at scheduling policy %d" % (name, policy))
    return held


def threads(pid):
    """(name, scheduling policy, seconds of CPU) of each thread of `pid`."""
    found = []
    tick = os.sysconf("SC_CLK_TCK")
    for task in glob.glob("/proc/%d/task/*" % pid):
        try:
            with open(task + "/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        # Fields from the third on: utime and stime are the 14th and 15th, the policy the 41st.
        found.append((name, int(fields[38]), (int(fields[11]) + int(fields[12])) / tick))
    return found


def loaded_plugins(pid):
    """The ALSA plugins the process `pid` has loaded."""
    with open("/proc/%d/maps" % pid) as f:
        return sorted({line.split("/")[-1].strip() for line in f if "libasound_module_pcm_" in line})


def two_cores():
    """Two of the cores this harness may run on, picked at random, so that
    runs beside it on a large machine seldom load the same two."""
    return random.sample(sorted(os.sched_getaffinity(0)), min(2, len(os.sched_getaffinity(0))))


def pin(pids, cores):
    """Every thread of the processes `pids` on `cores` alone."""
    for pid in pids:
        for task in glob.glob("/proc/%d/task/*" % pid):
            try:
                os.sched_setaffinity(int(os.path.basename(task)), cores)
            except OSError:
                pass   # a thread that ended meanwhile


def keep_busy(cores):
    """A process spinning on each of `cores`, as a second program beside
    the player would; each in a session of its own, to be killed whole."""
    spinners = [ending.start([sys.executable, "-c", "while True: pass"], stdin=subprocess.DEVNULL)
                for _ in cores]
    for p, core in zip(spinners, cores):
        pin([p.pid], [core])
    return spinners


def stop_all(processes):
    for p in processes:
        ending.stop(p)


def tools_missing():
    return [t for t in ("pulseaudio", "pactl", "parec", "prlimit", "setpriv", "taskset") if not shutil.which(t)]
