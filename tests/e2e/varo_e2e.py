#!/usr/bin/env python3
"""End-to-end tests of the real player, each group under its own Xvfb.

Every run of the player gets a fresh working directory holding the data.varo
under test, an empty HOME, its own allegro.cfg folder (ALLEGRO=...) and an
xmessage stand-in first on PATH, so a message never waits for a click.
Timed runs preload film_trace, which notes the library calls the film makes;
keys are pressed at moments found in those notes, so a loaded machine shifts
the moment, not what the case tests.

    varo_e2e.py --player P --datafile D --trace T --corpus-tool C GROUP

CTest runs each group (tests/e2e/CMakeLists.txt). One case of the escape or
showing group alone, under a display of its own:

    xvfb-run -a -s "-screen 0 640x480x24 -nolisten tcp" varo_e2e.py ... --in-x escape "act five, shake"
"""

import argparse
import concurrent.futures
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

SCREEN = "-screen 0 640x480x24 -nolisten tcp"
WIDTH, HEIGHT = 640, 480
LOAD_FAILURE = "Error loading VARO TESSIK data!\n"
SOUND_FAILURE = "Error initialising sound system\n"
VIDEO_FAILURE = "Error initialising videocard\n"
DEFAULT_PASSWORD = "brantmerk"
OTHER_PASSWORD = "notthefilm"   # the corpus writes other_password.varo under it
HERE = os.path.dirname(os.path.abspath(__file__))
STUBS = os.path.join(HERE, "stubs")
ALSA_CONF = "/usr/share/alsa/alsa.conf"
# Allegro mixes one fragment per 10 ms; at 441 frames the capture keeps real time.
CAPTURE_FRAGMENT = 441
CAPTURE_CONF = """pcm.!default {
    type file
    slave.pcm "null"
    file { @func getenv vars [ ALLEGRO_CAPTURE ] default "allegro-capture.raw" }
    format "raw"
}
"""
NO_DEVICE_CONF = "pcm.!default { type hw card 99 }\n"
# Film steps as the trace names them; anything else is the library's own.
STEPS = ("present", "reveal", "play_sample", "set_palette", "fade_from", "fade_out")

opts = None
failures = []
passwords_in_use = {DEFAULT_PASSWORD, OTHER_PASSWORD}


def fail(message):
    failures.append(message)
    print("FAIL: " + message, flush=True)


def expect(condition, message):
    if not condition:
        fail(message)
    return condition


# ---------------------------------------------------------------- one run


class Run:
    """One start of the player in a scratch folder of its own."""

    def __init__(self, datafile=None, args=(), sound=None, graphics=None, capture=False,
                 no_device=False, trace=False, watch_escape=False, password=None, wrap=()):
        self.dir = tempfile.mkdtemp(prefix="varo-e2e-")
        os.chmod(self.dir, 0o755)
        self.work = self._folder("work")
        self.home = self._folder("home")
        self.cfg = self._folder("cfg")
        self.path = {n: os.path.join(self.dir, n) for n in
                     ("stdout", "stderr", "xmessage", "trace", "capture")}
        if datafile:
            shutil.copyfile(datafile, os.path.join(self.work, "data.varo"))
        sound = dict(sound or {})
        if capture:
            sound["alsa_fragsize"] = CAPTURE_FRAGMENT
        with open(os.path.join(self.cfg, "allegro.cfg"), "w") as f:
            for section, values in (("sound", sound), ("graphics", graphics or {})):
                f.write("[%s]\n" % section + "".join("%s = %s\n" % kv for kv in values.items()))
        self.args = list(args)
        self.wrap = list(wrap)
        # Another user may not reach into the build folder (a checkout in
        # root's home, say): it runs copies kept in this run's own folder.
        self.player = self._reachable(opts.player) if self.wrap else opts.player
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("ALLEGRO", "ALSA", "VARO_", "LD_PRELOAD"))}
        self.env.update(PATH=STUBS + os.pathsep + os.environ.get("PATH", ""), HOME=self.home,
                        ALLEGRO=self.cfg, XMESSAGE_LOG=self.path["xmessage"])
        if password is not None:
            self.env["VARO_DATAFILE_PASSWORD"] = password
            passwords_in_use.add(password)
        alsa = None
        if capture:
            alsa = self._conf("capture.conf", CAPTURE_CONF)
            self.env["ALLEGRO_CAPTURE"] = self.path["capture"]
        elif no_device:
            alsa = self._conf("no-device.conf", NO_DEVICE_CONF)
        if alsa:
            self.env["ALSA_CONFIG_PATH"] = ALSA_CONF + ":" + alsa
        if trace:
            tracer = self._reachable(opts.trace) if self.wrap else opts.trace
            self.env.update(LD_PRELOAD=tracer, VARO_TRACE=self.path["trace"])
            if watch_escape:
                self.env["VARO_TRACE_ESC"] = "1"
            open(self.path["trace"], "w").close()
            os.chmod(self.path["trace"], 0o666)
        self.proc = None
        self.hung = False
        self.exit_time = None
        self._trace_lines = []
        self._trace_read = 0

    def _folder(self, name):
        path = os.path.join(self.dir, name)
        os.mkdir(path)
        return path

    def _reachable(self, path):
        copy = os.path.join(self.dir, os.path.basename(path))
        shutil.copy2(path, copy)
        os.chmod(copy, 0o755)
        return copy

    def _conf(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def start(self):
        self.files_before = self.files_left()
        with open(self.path["stdout"], "w") as out, open(self.path["stderr"], "w") as err:
            self.proc = subprocess.Popen(self.wrap + [self.player] + self.args, cwd=self.work,
                                         env=self.env, stdout=out, stderr=err,
                                         stdin=subprocess.DEVNULL, start_new_session=True)
        self.start_time = time.monotonic()
        return self

    def wait(self, timeout):
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.hung = True
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        if self.exit_time is None:
            self.exit_time = time.monotonic()
        return self.proc.returncode

    def run(self, timeout=30):
        self.start()
        return self.wait(timeout)

    def alive(self):
        return self.proc.poll() is None

    def text(self, name):
        try:
            with open(self.path[name], errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def trace(self):
        """The notes so far, as (time, words) pairs."""
        with open(self.path["trace"]) as f:
            f.seek(self._trace_read)
            chunk = f.read()
        complete = chunk[:chunk.rfind("\n") + 1]
        self._trace_read += len(complete)
        for line in complete.splitlines():
            stamp, _, words = line.partition(" ")
            self._trace_lines.append((float(stamp), words))
        return self._trace_lines

    def wait_for(self, marks, timeout=120):
        """Time of the last of `marks`, each (words, nth) counted after the one before."""
        deadline = time.monotonic() + timeout
        mark, seen, found, read = 0, 0, None, 0
        while True:
            lines = self.trace()
            # Only the notes that came since the last look are searched.
            for t, words in lines[read:]:
                if mark < len(marks) and matches(words, marks[mark][0]):
                    seen += 1
                    if seen == marks[mark][1]:
                        mark, seen, found = mark + 1, 0, t
            read = len(lines)
            if mark == len(marks):
                return found
            if not self.alive() or time.monotonic() > deadline:
                return None
            time.sleep(0.003)

    def leaked_password(self):
        outputs = self.text("stdout") + self.text("stderr") + self.text("xmessage")
        return [p for p in passwords_in_use if p in outputs]

    def files_left(self):
        return sorted(os.listdir(self.work) + os.listdir(self.home))

    def close(self):
        if self.proc and self.alive():
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def matches(words, pattern):
    return words == pattern or words.startswith(pattern + " ")


def find_marks(lines, marks):
    i = 0
    found = None
    for pattern, nth in marks:
        seen = 0
        while i < len(lines):
            t, words = lines[i]
            i += 1
            if matches(words, pattern):
                seen += 1
                if seen == nth:
                    found = t
                    break
        else:
            return None
    return found


def sleep_until(moment):
    delay = moment - time.monotonic()
    if delay > 0:
        time.sleep(delay)


def xdotool(*words):
    subprocess.run(["xdotool"] + list(words), check=False)


def hold_key(name, seconds=0.2):
    """Presses a key and lets go of it `seconds` later without waiting."""
    xdotool("keydown", name)
    threading.Timer(seconds, xdotool, ("keyup", name)).start()


def screenshot():
    """The whole X screen as raw RGB bytes, or None."""
    xwd = subprocess.run(["xwd", "-root", "-silent"], stdout=subprocess.PIPE, check=False)
    rgb = subprocess.run(["convert", "xwd:-", "-depth", "8", "rgb:-"], input=xwd.stdout,
                         stdout=subprocess.PIPE, check=False)
    return rgb.stdout if len(rgb.stdout) == WIDTH * HEIGHT * 3 else None


def pixel(shot, x, y):
    at = (y * WIDTH + x) * 3
    return tuple(shot[at:at + 3])


def eight_bit(six_bit_colour):
    return tuple((v << 2) | (v >> 4) for v in six_bit_colour)


def palette_colours(words):
    """Colours 0 and 1, 8-bit, of a set_palette note."""
    v = [int(w) for w in words.split()[1:7]]
    return eight_bit(v[0:3]), eight_bit(v[3:6])


def column_is(shot, x, colour):
    return all(pixel(shot, x, y) == colour for y in range(0, HEIGHT, 4))


# ------------------------------------------------------------- reporting


def print_table(title, rows, columns):
    print("\n" + title)
    widths = [max(len(c), *(len(str(r.get(c, ""))) for r in rows)) for c in columns]
    print("  ".join(c.ljust(w) for c, w in zip(columns, widths)))
    for r in rows:
        print("  ".join(str(r.get(c, "")).ljust(w) for c, w in zip(columns, widths)), flush=True)


def outcome(run, status):
    if run.hung:
        return "hung"
    if status < 0:
        return "signal %d" % -status
    return "status %d" % status


# ---------------------------------------------------- set-up failures


def check_load_failure(name, run, status, rows):
    """The load-failure path: the line on stdout, status 1, nothing else shown."""
    ok = (status == 1 and not run.hung and run.text("stdout") == LOAD_FAILURE
          and run.text("xmessage") == "" and not run.leaked_password()
          and run.files_left() == run.files_before)
    rows.append({"case": name, "expected": "load failure", "outcome": outcome(run, status),
                 "stdout": run.text("stdout").strip()[:40], "ok": "yes" if ok else "NO"})
    expect(ok, "%s: expected the load-failure line and status 1, got %s, stdout %r, xmessage %r, files %s%s"
           % (name, outcome(run, status), run.text("stdout"), run.text("xmessage"), run.files_left(),
              ", password in the output" if run.leaked_password() else ""))


def plays_opening(name, run, rows):
    """Starts the player, sees the title being revealed, holds Esc: status 0."""
    run.start()
    revealed = run.wait_for([("reveal", 100)], timeout=30)
    shot = screenshot() if revealed else None
    hold_key("Escape")
    status = run.wait(10)
    drawn = shot is not None and not column_is(shot, WIDTH // 2, pixel(shot, 0, 0))
    ok = revealed is not None and drawn and status == 0 and not run.leaked_password()
    rows.append({"case": name, "expected": "plays", "outcome": outcome(run, status)
                 + (", title shown" if drawn else ", no title seen"), "ok": "yes" if ok else "NO"})
    expect(ok, "%s: expected the opening and status 0 after Esc, got %s, revealed %s, drawn %s"
           % (name, outcome(run, status), revealed is not None, drawn))


def group_setup():
    rows = []
    extra_args = [[], ["--help"], ["-windowed", "data.varo", "x" * 300]]

    for args in extra_args:
        label = " ".join(a[:12] for a in args) or "no arguments"
        run = Run(args=args)
        check_load_failure("datafile missing, " + label, run, run.run(), rows)
        run.close()

        run = Run(datafile=opts.datafile, args=args, trace=True,
                  sound={"digi_card": "ALSA", "alsa_device": "nosuchpcm"})
        status = run.run()
        message = run.text("xmessage")
        modes = [w for _, w in run.trace() if matches(w, "set_gfx_mode")]
        # Before the message only text mode (GFX_TEXT, -1) is asked for.
        text_mode_only = all(w.split()[1] == "-1" for w in modes)
        ok = (status == 1 and message.startswith(SOUND_FAILURE) and message.endswith("\n")
              and len(message) > len(SOUND_FAILURE) + 1 and run.text("stdout") == ""
              and text_mode_only and not run.leaked_password())
        rows.append({"case": "sound failure, " + label, "expected": "sound message",
                     "outcome": outcome(run, status), "stdout": repr(message)[:60],
                     "ok": "yes" if ok else "NO"})
        expect(ok, "sound failure (%s): got %s, message %r" % (label, outcome(run, status), message))
        run.close()

        run = Run(datafile=opts.datafile, args=args, graphics={"gfx_card": "DGA2"})
        status = run.run()
        message = run.text("xmessage")
        ok = (status == 1 and message.startswith(VIDEO_FAILURE) and message.endswith("\n")
              and len(message) > len(VIDEO_FAILURE) + 1 and run.text("stdout") == ""
              and not run.leaked_password())
        rows.append({"case": "video failure, " + label, "expected": "video message",
                     "outcome": outcome(run, status), "stdout": repr(message)[:60],
                     "ok": "yes" if ok else "NO"})
        expect(ok, "video failure (%s): got %s, message %r" % (label, outcome(run, status), message))
        run.close()

        run = Run(datafile=opts.datafile, args=args, trace=True)
        plays_opening("good datafile, " + label, run, rows)
        run.close()

    run = Run(datafile=opts.datafile, password="wrongpassword")
    check_load_failure("good datafile, other password set", run, run.run(), rows)
    run.close()

    for display in (None, ":4321"):
        run = Run(datafile=opts.datafile)
        run.env.pop("DISPLAY", None)
        if display:
            run.env["DISPLAY"] = display
        status = run.run()
        err = run.text("stderr").strip()
        ok = status == 1 and len(err.splitlines()) == 1 and "display" in err and run.text("stdout") == ""
        rows.append({"case": "no display (DISPLAY=%s)" % (display or "unset"),
                     "expected": "one line on stderr", "outcome": outcome(run, status),
                     "stdout": err[:60], "ok": "yes" if ok else "NO"})
        expect(ok, "no display %s: got %s, stderr %r" % (display, outcome(run, status), err))
        run.close()
    print_table("Set-up failures", rows, ["case", "expected", "outcome", "stdout", "ok"])


# ------------------------------------------------------ bad datafiles


def run_as_nobody():
    """A wrapper that runs the player as an unprivileged user, or None."""
    if os.geteuid() != 0:
        return []
    if shutil.which("setpriv"):
        return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
    return None


def readable_display_for(run):
    """A copy of the X cookie an unprivileged user can read."""
    cookie = os.environ.get("XAUTHORITY")
    if cookie and os.path.exists(cookie):
        copy = os.path.join(run.dir, "Xauthority")
        shutil.copyfile(cookie, copy)
        os.chmod(copy, 0o644)
        run.env["XAUTHORITY"] = copy


def group_datafiles():
    rows = []
    corpus = tempfile.mkdtemp(prefix="varo-corpus-")
    try:
        subprocess.run([opts.corpus_tool, opts.datafile, corpus], check=True)
        with open(os.path.join(corpus, "manifest.txt")) as f:
            manifest = [line.split() for line in f if line.strip()]
        for name, expected in manifest:
            path = os.path.join(corpus, name + ".varo")
            if expected == "plays":
                password = OTHER_PASSWORD if name == "other_password" else None
                run = Run(datafile=path, trace=True, password=password)
                plays_opening(name, run, rows)
            else:
                run = Run(datafile=path)
                check_load_failure(name, run, run.run(), rows)
            run.close()

        # Written under another password, and that password set: it plays.
        run = Run(datafile=os.path.join(corpus, "other_password.varo"), trace=True,
                  password=OTHER_PASSWORD)
        plays_opening("other_password with its password set", run, rows)
        run.close()
    finally:
        shutil.rmtree(corpus, ignore_errors=True)

    run = Run()
    os.mkdir(os.path.join(run.work, "data.varo"))
    check_load_failure("data.varo is a directory", run, run.run(), rows)
    run.close()

    wrap = run_as_nobody()
    if wrap is None:
        rows.append({"case": "data.varo unreadable", "expected": "load failure",
                     "outcome": "skipped: running as root with no way to drop privileges", "ok": "-"})
    else:
        run = Run(datafile=opts.datafile, wrap=wrap)
        readable_display_for(run)
        os.chmod(os.path.join(run.work, "data.varo"), 0)
        who = "as nobody" if wrap else "as this user"
        check_load_failure("data.varo unreadable (%s)" % who, run, run.run(), rows)
        run.close()
    print_table("Bad datafiles", rows, ["case", "expected", "outcome", "stdout", "ok"])


# ------------------------------------------------------- Esc at any moment

# Each moment: where in the film (marks in the trace, each counted after the
# one before), how long after the last mark Esc goes down, the mark that ends
# that stretch of the film (Esc must come before it), and whether frames are
# being shown at that moment (True), none are (False) or either (None).
# set_palette is counted from the load, as the library sets one of its own.
LOADED = ("load_datafile_done", 1)
ESCAPE_MOMENTS = [
    # name, marks, delay s, until, moving, other key held
    ("set-up, loading a large datafile", [("set_gfx_mode", 1)], 0.0, [LOADED], None, None),
    ("opening, first pause", [LOADED, ("set_palette", 1)], 0.3, [("reveal", 1)], False, None),
    ("opening, reveal", [("reveal 200", 1)], 0.0, [("reveal 639", 1)], True, None),
    ("opening, hold after reveal", [("reveal 639", 1)], 1.0, [("fade_out", 1)], False, None),
    ("opening, fade out", [("fade_out 10", 1)], 0.0, [("fade_done", 1)], None, None),
    ("act one, fade in", [("fade_from 15", 1)], 0.0, [("fade_done", 1)], None, None),
    ("act one, walker", [("play_sample 255 205 1000", 1)], 0.1, [("play_sample", 1)], True, None),
    ("act one, walker, another key held", [("play_sample 255 205 1000", 1)], 0.15, [("play_sample", 1)],
     True, "a"),
    ("act one, slider", [("play_sample 255 50 1000", 1)], 0.2, [("play_sample", 1)], True, None),
    ("act one, long pause after the marker", [("play_sample 255 128 1000", 2)], 0.8, [("fade_out", 1)],
     False, None),
    ("act two, white flash", [("fade_from 32", 1)], 0.0, [("fade_from 10", 1), ("fade_done", 1)], None, None),
    ("act two, long pause after the flash", [("fade_from 10", 1), ("fade_done", 1)], 1.0, [("present", 1)],
     False, None),
    ("act two, fade out", [("fade_out 12", 1)], 0.0, [("fade_done", 1)], None, None),
    ("act three, pause in the dark", [("fade_out 10", 3), ("fade_done", 1)], 0.4, [("present", 1)], False, None),
    ("act three, host scene before the break-up", [LOADED, ("set_palette", 2)], 0.5, [("play_sample", 1)],
     False, None),
    ("act three, break-up", [("play_sample 255 128 500", 1)], 0.03, [("play_sample", 1)], True, None),
    ("act four, slider", [("play_sample 255 50 1000", 4)], 0.2, [("play_sample", 1)], True, None),
    ("act five, crossing", [("play_sample 200 128 100", 1)], 0.3, [("play_sample", 1)], True, None),
    ("act five, shake", [("play_sample 255 70 750", 1)], 0.0, [("play_sample", 1)], True, None),
    ("act five, fade to white", [("fade_from 10", 2)], 0.0, [("fade_done", 1)], None, None),
    ("finale, first zoom", [LOADED, ("set_palette", 5)], 0.1, [("play_sample", 1)], True, None),
    ("finale, pause between the zooms", [("play_sample 255 128 1000", 6)], 0.6, [("present", 1)], False, None),
    ("finale, second zoom", [("play_sample 255 128 1000", 6), ("present", 1)], 0.0, [("fade_out", 1)],
     True, None),
    ("end wait, caption shown", [("end_wait", 1)], 0.5, None, None, None),
]
# Once Esc is down the film may still begin a step before the watcher's next
# call; a fade under way (about 0.2 s) may finish. Generous for a loaded machine.
STEP_GRACE = 0.05
ENDED_WITHIN_MS = 1000
MOVING_WITHIN = 0.06   # a frame this recent means frames are being shown


def big_datafile(folder):
    """A good data.varo with a large extra object, so that loading takes a while."""
    path = os.path.join(folder, "large.varo")
    if not os.path.exists(path):
        subprocess.run([opts.corpus_tool, "--large", opts.datafile, path], check=True)
    return path


def landing(lines, marks, until, moving, pressed):
    """Whether Esc went down inside the stretch the case is about, and a note of where."""
    after_marks = [l for l in lines if l[0] > find_marks(lines, marks)]
    ended = find_marks(after_marks, until) if until else None
    frames = [t for t, w in lines if t <= pressed and w.split()[0] in ("present", "reveal")]
    showing = bool(frames) and pressed - frames[-1] < MOVING_WITHIN
    steps = [(t, w) for t, w in lines if t <= pressed and w.split()[0] in STEPS + ("fade_done",)
             and w.split()[0] not in ("present", "reveal")]
    where = "%s +%.0f ms%s" % (steps[-1][1], (pressed - steps[-1][0]) * 1000,
                               ", frames showing" if showing else "") if steps else "before the film"
    ok = (ended is None or ended > pressed) and (moving is None or moving == showing)
    return ok, where


def capture_verdict(run, lines, release_time):
    """Seconds of sound in the capture after the release, and how its end lies against the exit."""
    try:
        size_at_exit = os.path.getsize(run.path["capture"])
        time.sleep(0.2)
        with open(run.path["capture"], "rb") as f:
            raw = f.read()
    except FileNotFoundError:
        return None, "no capture"
    if len(raw) != size_at_exit:
        fail("the capture grew after the player had ended")
    opened = find_marks(lines, [("install_sound_done", 1)])
    frames = len(raw) // 4
    last_loud = -1
    for i in range(len(raw) // 2 - 1, -1, -1):
        v = raw[2 * i] | (raw[2 * i + 1] << 8)
        if abs(v - 32768) > 1000:
            last_loud = i // 2
            break
    heard_after = (opened + last_loud / 44100.0) - release_time if last_loud >= 0 else None
    length_after = (opened + frames / 44100.0) - run.exit_time
    return heard_after, "capture ends %+.0f ms after exit" % (length_after * 1000)


def escape_case(name):
    marks, delay, until, moving, extra = next(c[1:] for c in ESCAPE_MOMENTS if c[0] == name)
    scratch = tempfile.mkdtemp(prefix="varo-big-")
    datafile = big_datafile(scratch) if name.startswith("set-up") else opts.datafile
    run = Run(datafile=datafile, trace=True, watch_escape=True, capture=True)
    result = {"case": name}
    try:
        root_before = screenshot()
        run.start()
        moment = run.wait_for(marks, timeout=150)
        if moment is None:
            result["error"] = "the moment never came (status %s)" % run.proc.poll()
            return result
        sleep_until(moment + delay)
        if extra:
            hold_key(extra, 0.4)
        pressed = time.monotonic()
        hold_key("Escape")
        status = run.wait(10)
        lines = run.trace()
        # When Esc reached the library's key array: from there on the quit
        # watcher sees it, whatever the X server's delay in passing it on.
        seen = find_marks(lines, [("esc_down", 1)])
        landed_ok, landed = landing(lines, marks, until, moving, seen or pressed)
        release = find_marks(lines, [("allegro_exit", 1)])
        late = [w for t, w in lines if seen and t > seen + STEP_GRACE and w.split()[0] in STEPS]
        time.sleep(0.2)
        root_after = screenshot()
        heard_after, capture_note = capture_verdict(run, lines, release or run.exit_time)
        loaded = find_marks(lines, [LOADED])
        result.update(
            status=status, hung=run.hung, landed=landed, landed_ok=landed_ok,
            seen_ms=round((seen - pressed) * 1000) if seen else None,
            response_ms=round((run.exit_time - pressed) * 1000),
            ended_after_seen_ms=round((run.exit_time - seen) * 1000) if seen else None,
            release_after_seen_ms=round((release - seen) * 1000) if seen and release else None,
            # A step under way may finish; from its end the film must stop at once.
            after_load_ms=round((run.exit_time - max(seen or pressed, loaded or 0)) * 1000),
            steps_after=late[:5],
            root_untouched=root_before is not None and root_before == root_after,
            heard_after_release_ms=None if heard_after is None else round(heard_after * 1000),
            capture=capture_note, password_leaked=bool(run.leaked_password()))
        return result
    finally:
        run.close()
        shutil.rmtree(scratch, ignore_errors=True)


def judge_escape(r):
    problems = []
    if "error" in r:
        return [r["error"]]
    if r["status"] != 0 or r["hung"]:
        problems.append("status %s%s" % (r["status"], ", hung" if r["hung"] else ""))
    if r["seen_ms"] is None:
        problems.append("Esc never reached the library's key array")
    elif r["ended_after_seen_ms"] > ENDED_WITHIN_MS and not (
            r["case"].startswith("set-up") and r["after_load_ms"] < ENDED_WITHIN_MS):
        problems.append("ended %d ms after Esc was down" % r["ended_after_seen_ms"])
    if r["steps_after"]:
        problems.append("film steps after Esc: %s" % r["steps_after"])
    if not r["root_untouched"]:
        problems.append("the screen was not left as it was found")
    if r["heard_after_release_ms"] is not None and r["heard_after_release_ms"] > 50:
        problems.append("sound %d ms after the release" % r["heard_after_release_ms"])
    if r["password_leaked"]:
        problems.append("password in the output")
    return problems


# ------------------------------------------------------ a whole showing


def showing_case(name):
    """A showing to the end wait, checked on the screen along the way."""
    key_during_film = name == "key pressed during the film"
    run = Run(datafile=opts.datafile, trace=True, capture=key_during_film, no_device=not key_during_film)
    result = {"case": name, "checks": {}}
    checks = result["checks"]
    try:
        run.start()
        if key_during_film:
            run.wait_for([("play_sample 255 205 1000", 1)], timeout=30)
            xdotool("key", "a")
            end_wait = run.wait_for([("end_wait", 1)], timeout=150)
            status = run.wait(10)
            release = find_marks(run.trace(), [("allegro_exit", 1)])
            checks["ended at once"] = (end_wait is not None and release is not None
                                       and release - end_wait < 0.1)
            result["end_wait_to_release_ms"] = round((release - end_wait) * 1000) if release and end_wait else None
            heard_after, _ = capture_verdict(run, run.trace(), release or run.exit_time)
            checks["film was heard"] = heard_after is not None
        else:
            look_at_showing(run, checks)
            status = run.wait(10)
        lines = run.trace()
        checks["status 0"] = status == 0 and not run.hung
        checks["no file written"] = run.files_left() == run.files_before
        checks["password not shown"] = not run.leaked_password()
        result["status"] = status
        result["timeline"] = [(round(t - lines[0][0], 3), w) for t, w in lines
                              if w.split()[0] not in ("present", "reveal")]
        return result
    finally:
        run.close()


def look_at_showing(run, checks):
    reveal = run.wait_for([("reveal 250", 1)], timeout=30)
    shot = screenshot()
    title = [w for _, w in run.trace() if matches(w, "set_palette")]
    background, _ = palette_colours(title[-1])
    checks["reveal: outer columns still colour 0, centre drawn"] = (
        reveal is not None and shot is not None and column_is(shot, 0, background)
        and column_is(shot, WIDTH - 1, background) and not column_is(shot, WIDTH // 2, background))

    run.wait_for([("reveal 639", 1)], timeout=10)
    time.sleep(0.3)
    shot = screenshot()
    checks["reveal done: column 0 never drawn, the rest is"] = (
        shot is not None and column_is(shot, 0, background) and not column_is(shot, 1, background)
        and not column_is(shot, WIDTH - 1, background))

    run.wait_for([("fade_out 10", 3), ("fade_done", 1)], timeout=60)
    time.sleep(0.3)
    shot = screenshot()
    checks["act three, pause in the dark: all black"] = shot is not None and set(shot) == {0}

    run.wait_for([("fade_from 10", 2), ("fade_done", 1)], timeout=60)
    time.sleep(0.3)
    shot = screenshot()
    checks["act five, after the fade to white: all white"] = shot is not None and set(shot) == {255}

    end_wait = run.wait_for([("end_wait", 1)], timeout=60)
    time.sleep(2.0)
    shot = screenshot()
    last = [w for _, w in run.trace() if matches(w, "set_palette")][-1]
    _, colour_1 = palette_colours(last)
    in_caption = lambda x, y: 350 <= x < 350 + 263 and 454 <= y < 454 + 24
    outside = all(pixel(shot, x, y) == colour_1 for y in range(0, HEIGHT, 3) for x in range(0, WIDTH, 3)
                  if not in_caption(x, y)) if shot else False
    caption = any(pixel(shot, x, y) != colour_1 for y in range(454, 478) for x in range(350, 613)) if shot else False
    checks["end wait: colour 1 of the film palette, caption drawn"] = end_wait is not None and outside and caption
    checks["end wait: still waiting 2 s later"] = run.alive()
    pressed = time.monotonic()
    xdotool("key", "a")
    run.wait(10)
    checks["a key ends it within 0.5 s"] = run.exit_time - pressed < 0.5


# ------------------------------------------------ environment faults


def group_environment():
    rows = []
    wrap = run_as_nobody()
    if wrap is None:
        rows.append({"case": "working directory not writable", "outcome": "skipped: running as root "
                     "with no way to drop privileges", "ok": "-"})
    else:
        run = Run(datafile=opts.datafile, trace=True, wrap=wrap)
        readable_display_for(run)
        os.chmod(run.work, 0o555)
        os.chmod(run.home, 0o555)
        plays_opening("working directory and HOME not writable%s" % (" (as nobody)" if wrap else ""),
                      run, rows)
        rows[-1]["files"] = " ".join(run.files_left())
        expect(run.files_left() == ["data.varo"], "files were written: %s" % run.files_left())
        run.close()

    run = Run(datafile=opts.datafile, trace=True, no_device=True)
    plays_opening("no sound device", run, rows)
    notes = [w for _, w in run.trace()]
    rows[-1]["outcome"] += ", install_sound %s" % ("succeeded" if "install_sound_done 0" in notes else "FAILED")
    expect("install_sound_done 0" in notes, "no sound device: install_sound failed")
    run.close()

    run = Run(datafile=opts.datafile, password=DEFAULT_PASSWORD + "x")
    check_load_failure("password setting differs from the file's", run, run.run(), rows)
    run.close()
    print_table("Environment faults", rows, ["case", "expected", "outcome", "files", "ok"])


# ---------------------------------------------------------- valgrind


def group_valgrind():
    """The player under memcheck: a whole showing, and the load failure.

    Under memcheck the film's drawing slows it by about a third (75 s to the
    caption instead of 57 s here) while it mostly rests, so a whole showing
    costs about two minutes of one core: affordable, and it covers every
    scene, the end wait and the release. The refused files show the
    load-failure path frees everything the check read, whatever the damage.
    """
    memcheck = ["valgrind", "--tool=memcheck", "--error-exitcode=9", "--leak-check=full",
                "--errors-for-leak-kinds=definite", "--suppressions=" + os.path.join(HERE, "valgrind.supp")]
    corpus = tempfile.mkdtemp(prefix="varo-corpus-")
    subprocess.run([opts.corpus_tool, opts.datafile, corpus], check=True)
    cases = [
        # name, datafile, moment to press a key at, expected status
        ("whole showing, a key in the end wait", opts.datafile, [("end_wait", 1)], 0),
        ("load failure: no datafile", None, None, 1),
        ("load failure: cut inside the sheet", "stream_cut_in_sheet_pixels", None, 1),
        ("load failure: a sample where the sheet goes", "wrong_kind_at_8", None, 1),
        ("load failure: file cut short on disk", "file_cut_at_1000", None, 1),
    ]
    rows = []
    try:
        for name, datafile, moment, expected in cases:
            if datafile and not os.path.isabs(datafile):
                datafile = os.path.join(corpus, datafile + ".varo")
            run = Run(datafile=datafile, trace=True)
            log = os.path.join(run.dir, "valgrind.log")
            run.wrap = memcheck + ["--log-file=" + log]
            run.start()
            if moment:
                reached = run.wait_for(moment, timeout=400)
                expect(reached is not None, "%s: the moment never came" % name)
                time.sleep(1.0)
                xdotool("key", "a")
            status = run.wait(60)
            with open(log, errors="replace") as f:
                report = f.read()
            summary = [l.split("== ")[-1].strip() for l in report.splitlines()
                       if "ERROR SUMMARY" in l or "definitely lost" in l]
            ok = status == expected and not run.hung
            rows.append({"case": name, "outcome": outcome(run, status), "memcheck": "; ".join(summary),
                         "ok": "yes" if ok else "NO"})
            if not expect(ok, "%s under memcheck: %s (9 = memcheck found errors)" % (name, outcome(run, status))):
                print(report[-6000:])
            run.close()
    finally:
        shutil.rmtree(corpus, ignore_errors=True)
    print_table("Under valgrind memcheck", rows, ["case", "outcome", "memcheck", "ok"])


# ------------------------------------------------------------- running


def in_x(inner_args, retries=3):
    """Runs this script with `inner_args` under a new Xvfb; (status, stdout)."""
    command = ["xvfb-run", "-a", "-s", SCREEN, sys.executable, os.path.abspath(__file__)] + common_args() + inner_args
    for attempt in range(retries):
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # Two xvfb-run -a started at once can pick the same display.
        if "Xvfb failed to start" not in done.stderr:
            return done.returncode, done.stdout, done.stderr
        time.sleep(1 + attempt)
    return done.returncode, done.stdout, done.stderr


def common_args():
    return ["--player", opts.player, "--datafile", opts.datafile, "--trace", opts.trace,
            "--corpus-tool", opts.corpus_tool, "--workers", str(opts.workers)]


def run_cases_in_parallel(kind, names, judge, again=lambda r: False):
    """Each case under an Xvfb of its own, `opts.workers` at a time; a case
    whose result says `again` is run anew, up to ATTEMPTS times in all."""
    results = []

    def one(index_name):
        index, name = index_name
        time.sleep(0.4 * min(index, opts.workers))   # stagger the first servers
        for attempt in range(1, ATTEMPTS + 1):
            status, out, err = in_x(["--in-x", kind, name])
            try:
                result = json.loads(out.strip().splitlines()[-1])
            except (ValueError, IndexError):
                result = {"case": name, "error": "no result (status %d): %s" % (status, (out + err)[-800:])}
            result["attempts"] = attempt
            if "error" in result or not again(result):
                break
        return result

    with concurrent.futures.ThreadPoolExecutor(opts.workers) as pool:
        for r in pool.map(one, enumerate(names)):
            results.append(r)
            for p in judge(r):
                fail("%s: %s" % (r["case"], p))
    return results


def group_escape():
    names = [m[0] for m in ESCAPE_MOMENTS]
    # Latest moments first, so the longest runs overlap the most.
    # A loaded machine can pass the key on too late for the shortest
    # stretches (a fade lasts about 0.2 s): such a case is played again.
    results = run_cases_in_parallel("escape", names[::-1], judge_escape, again=lambda r: not r["landed_ok"])
    results.sort(key=lambda r: names.index(r["case"]))
    for r in results:
        r["ok"] = "NO" if judge_escape(r) else "yes" if r.get("landed_ok") else "yes, elsewhere"
    # A case that landed elsewhere still tested Esc at some moment, but not
    # the one it names; many of them would mean the harness no longer
    # tests what it says.
    missed = [r["case"] for r in results if not r.get("landed_ok", True)]
    if missed:
        print("\nEsc came too late for its stretch of the film in: %s" % "; ".join(missed))
    expect(len(missed) <= MAX_MISSED, "%d cases missed their moments" % len(missed))
    print_table("Esc held at moments of the showing", results,
                ["case", "attempts", "status", "landed", "seen_ms", "ended_after_seen_ms", "response_ms",
                 "heard_after_release_ms", "root_untouched", "capture", "ok"])
    done = [r for r in results if r.get("ended_after_seen_ms") is not None]
    for measure, what in (("ended_after_seen_ms", "from Esc in the key array to exit"),
                          ("response_ms", "from xdotool keydown to exit")):
        slowest = max(done, key=lambda r: r[measure], default=None)
        if slowest:
            print("slowest Esc %s: %d ms (%s)" % (what, slowest[measure], slowest["case"]))


def judge_showing(r):
    if "error" in r:
        return [r["error"]]
    return [check for check, ok in r["checks"].items() if not ok]


def group_showing():
    results = run_cases_in_parallel("showing", ["to the end wait, looked at", "key pressed during the film"],
                                    judge_showing)
    for r in results:
        rows = [{"check": c, "ok": "yes" if ok else "NO"} for c, ok in r.get("checks", {}).items()]
        print_table("Showing: " + r["case"], rows, ["check", "ok"])
        if r.get("end_wait_to_release_ms") is not None:
            print("end wait to release: %d ms" % r["end_wait_to_release_ms"])
        if r.get("timeline") and r["case"].startswith("to the end"):
            print("\ntimeline (s from the first note):")
            for t, w in r["timeline"]:
                print("  %8.3f  %s" % (t, w))


SERIAL_GROUPS = {"setup": group_setup, "datafiles": group_datafiles, "environment": group_environment,
                 "valgrind": group_valgrind}
PARALLEL_GROUPS = {"escape": group_escape, "showing": group_showing}
CASES = {"escape": escape_case, "showing": showing_case}
ATTEMPTS = 2
MAX_MISSED = 3


def main():
    global opts
    parser = argparse.ArgumentParser()
    for name in ("player", "datafile", "trace", "corpus-tool"):
        parser.add_argument("--" + name, required=True)
    # Each showing keeps about a quarter of a core busy (mostly Xvfb drawing
    # a frame every film tick).
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--in-x", nargs="+", metavar=("GROUP", "CASE"))
    parser.add_argument("group", nargs="?", choices=sorted(SERIAL_GROUPS) + sorted(PARALLEL_GROUPS))
    opts = parser.parse_args()
    for name in ("player", "datafile", "trace", "corpus_tool"):
        setattr(opts, name, os.path.abspath(getattr(opts, name)))

    if opts.in_x:
        kind = opts.in_x[0]
        if kind in CASES:
            print(json.dumps(CASES[kind](opts.in_x[1])), flush=True)
            return 0
        SERIAL_GROUPS[kind]()
        return 1 if failures else 0
    if opts.group in PARALLEL_GROUPS:
        PARALLEL_GROUPS[opts.group]()
        return 1 if failures else 0
    status, out, err = in_x(["--in-x", opts.group])
    sys.stdout.write(out)
    sys.stderr.write(err[-4000:])
    return status


if __name__ == "__main__":
    sys.exit(main())
