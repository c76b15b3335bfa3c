"""A real audio server for a showing, and the showing's sound set against
its pictures.

A PulseAudio server of the run's own plays into a null sink; the sink's
monitor is recorded with parec while the player shows the film, and the
player reaches the server through ALSA's pulse plugin, as on a desktop.
varo-sound-match then finds each cue of the film in the recording, sample
for sample, as the library's mixer plays it.

Times are on the monotonic clock that film_trace stamps its notes with. The
recording's clock is tied to it by when each piece of the recording reached
the recorder: a piece cannot arrive before the server made it, so the
earliest arrivals (over a few seconds) give the moment the recording's
first frame was made. The offsets below are counted to that moment, when
the server hands the sound to its device.
"""

import bisect
import os
import shutil
import signal
import subprocess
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
# The stretch over which the earliest arrival ties the two clocks.
CLOCK_SPAN = 3.0


class PulseServer:
    """pulseaudio in a scratch folder: a null sink, a socket of its own,
    no shared memory (PulseAudio 16.1 can abort on memfd blocks), and a
    log."""

    def __init__(self, folder):
        self.dir = folder
        self.socket = os.path.join(folder, "native")
        self.log = os.path.join(folder, "pulse.log")
        for name in ("home", "runtime", "config"):
            os.makedirs(os.path.join(folder, name), mode=0o700, exist_ok=True)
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
        # The server's sink thread takes real-time priority itself; its main
        # thread, which takes in the players' sound, stays an ordinary one,
        # and on a machine loaded far beyond its cores it then runs its
        # players dry whatever they do. What is judged here is the player:
        # root puts the whole server at the sink thread's priority.
        if os.geteuid() == 0 and shutil.which("chrt"):
            subprocess.run(["chrt", "--all-tasks", "--rr", "--pid", str(SERVER_PRIORITY), str(self.proc.pid)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def client_env(self):
        """What a client of this server needs in its environment."""
        return {"PULSE_SERVER": "unix:" + self.socket, "PULSE_CLIENTCONFIG": self.client_conf}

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

    def __init__(self, server_env, path):
        self.path = path
        self.arrivals = []       # (monotonic time, frames recorded by then)
        self._zero = {}          # first_frame_made's answers, once recording is done
        self._frames = []
        self.proc = subprocess.Popen(
            ["parec", "--raw", "--format=s16le", "--rate=%d" % RATE, "--channels=2",
             "--latency-msec=%d" % RECORDER_LATENCY_MS, "-d", SINK + ".monitor"],
            env=dict(os.environ, **server_env), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            start_new_session=True)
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
        together = previous is not None and c["t"] - previous < TOGETHER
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
    return Leftovers(recorder, int(rest[1]), [int(p) for p in rest[2:]])


class Leftovers:
    """The largest sample left in each short stretch of the recording."""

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
        if last is None or t - last > CUT_AFTER:
            count += 1
        last = t
    return count


# A cue sounds no later than this after it is given, unless cut.
SOON = 0.06
# The stretch of a showing's sound that an underrun noted at t may have cut:
# the server ran dry a little before it or the driver noticed, and the
# driver's next sound comes after the device is refilled.
CUT_BEFORE, CUT_AFTER = 0.15, 0.25


def cut_by_underruns(cues, underrun_times):
    """The cues that may be heard cut by an underrun, and the stretches of
    time an underrun may have cut."""
    cut = [(t - CUT_BEFORE, t + CUT_AFTER) for t in underrun_times]
    hit = [c for c in cues if any(a <= c["t"] + SOON + c["seconds"] and c["t"] <= b for a, b in cut)]
    # What is left of a cut cue, placed where it fits best, lies anywhere over it.
    return hit, cut + [(c["t"], c["t"] + SOON + c["seconds"] + CUT_AFTER) for c in hit]


def tools_missing():
    return [t for t in ("pulseaudio", "pactl", "parec") if not shutil.which(t)]
