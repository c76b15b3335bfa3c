"""What every end-to-end group of the real player shares.

Every run of the player gets a fresh working directory holding the data.varo
under test, an empty HOME, its own allegro.cfg folder (ALLEGRO=...) and an
xmessage stand-in first on PATH, so a message never waits for a click.
Timed runs preload film_trace, which notes the library calls the film makes;
keys are pressed at moments found in those notes, so a loaded machine shifts
the moment, not what the case tests. A moment is named by its scene and the
steps within that scene: varo-film-script plays the same film on the virtual
stage and says which steps each scene makes, and the notes of a real showing
are placed in scenes by following those steps. A cue is named, not restated:
the mark "cue WALKER_ENTERS" stands for however SOUND_CUES plays that cue.

Each group is a module of its own (e2e_<group>.py) run by CTest:

    e2e_escape.py --player P --datafile D --trace T --script-tool S --corpus-tool C

One case of the escape or showing group alone, under a display of its own:

    xvfb-run -a -s "-screen 0 640x480x24 -nolisten tcp" tests/python tests/e2e/e2e_escape.py ... --in-x "act five, shake"
"""

import argparse
import collections
import concurrent.futures
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STUBS = os.path.join(HERE, "stubs")
from verdict import expect, fail, failures, print_table, report  # noqa: E402,F401  (shared by every harness)
import ending  # noqa: E402


def screen_size():
    """The film's screen, (width, height), from varo-film-script --screen:
    the build's own; asked once."""
    global _screen
    if _screen is None:
        out = subprocess.run([opts.script_tool, "--screen"], capture_output=True, text=True, check=True).stdout
        _screen = tuple(int(v) for v in out.split())
    return _screen


_screen = None


def xvfb_screen():
    """Xvfb's -screen argument for the film's screen."""
    return "-screen 0 %dx%dx24 -nolisten tcp" % screen_size()


LOAD_FAILURE = "Error loading VARO TESSIK data!\n"
OTHER_PASSWORD = "notthefilm"   # the corpus writes other_password.varo under it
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
FRAMES = ("present", "reveal")
STEPS = FRAMES + ("play_sample", "set_palette", "fade_from", "fade_out", "screen_blit", "screen_masked", "rest")
# Steps whose number never varies: the script and a real showing make the
# same ones in the same order. (Rests are sliced by the player.)
SCRIPTED = tuple(s for s in STEPS if s not in FRAMES + ("rest",))
LOADED = ("load_datafile_done", 1)

opts = None
passwords_in_use = {OTHER_PASSWORD}   # and the default, default_password()


# ------------------------------------------------------- the film's script

# One note of a real showing: its time, its words, and the scene it falls in
# (None before the film and from the end wait on).
Note = collections.namedtuple("Note", "t words scene")


def film_script():
    """The film's steps as (scene, words), from varo-film-script; read once."""
    global _script
    if _script is None:
        path = opts.script
        if not path:
            path = os.path.join(ending.scratch("varo-script-"), "script.txt")
            with open(path, "w") as out:
                subprocess.run([opts.script_tool, opts.datafile], stdout=out, check=True)
            opts.script = path
        with open(path) as f:
            _script = [tuple(line.rstrip("\n").split("\t")) for line in f if line.strip()]
    return _script


_script = None


def cue_words(name):
    """The words in which film_trace notes the cue `name` (TITLE_APPEARS,
    WALKER_ENTERS, ...), from varo-film-script --cues: the film's own table."""
    global _cue_words
    if _cue_words is None:
        out = subprocess.run([opts.script_tool, "--cues"], capture_output=True, text=True, check=True).stdout
        _cue_words = dict(line.split("\t") for line in out.splitlines())
    return _cue_words[name]


_cue_words = None


def default_password(script_tool=None):
    """The datafile password this build uses when VARO_DATAFILE_PASSWORD is
    unset, from varo-film-script (of `script_tool`, else of opts)."""
    global _default_password
    if _default_password is None:
        tool = script_tool or (opts.script_tool if opts else None)
        if not tool:
            raise RuntimeError("the datafile password's default comes from varo-film-script: give --script-tool")
        out = subprocess.run([tool, "--default-password"], capture_output=True, text=True, check=True).stdout
        _default_password = out.rstrip("\n")
    return _default_password


_default_password = None


def scene_names():
    names = []
    for scene, _ in film_script():
        if scene not in names:
            names.append(scene)
    return names


class SceneFinder:
    """Places the notes of a real showing in scenes, note by note.

    The scripted steps (cues, palettes, fades, screen draws) of a real
    showing are those of the script, one for one; each belongs to the scene
    the script gives it, and the frames and rests after it to the same
    scene. A step that differs from the script is kept as the first
    difference."""

    def __init__(self):
        self.steps = [(scene, words) for scene, words in film_script() if words.split()[0] in SCRIPTED]
        self.matched = 0
        self.scene = None
        self.film_began = False
        self.difference = None

    def place(self, words):
        first = words.split()[0]
        if first == LOADED[0]:
            self.film_began = True
            return None
        if not self.film_began:
            return None
        if first in ("end_wait", "allegro_exit"):
            self.scene = None
        elif first in SCRIPTED:
            expected = self.steps[self.matched] if self.matched < len(self.steps) else (None, "the end of the film")
            if words != expected[1] and self.difference is None:
                self.difference = "step %d: the film's script has %r, the player %r" % (self.matched, expected[1], words)
            self.scene = expected[0]
            self.matched += 1
        return self.scene

    def whole_film_followed(self):
        return self.difference is None and self.matched == len(self.steps)


def matches(words, pattern):
    """Whether a note's words fit a mark: the same words, their first few,
    "cue NAME" for the cue of that name, or "last reveal" for the opening's
    last, widest strip."""
    if pattern.startswith("cue "):
        pattern = cue_words(pattern[4:])
    elif pattern == "last reveal":
        pattern = "reveal %d" % (screen_size()[0] - 1)
    return words == pattern or words.startswith(pattern + " ")


class MarkSearch:
    """Finds a moment in the notes: `marks`, each (words, nth) counted after
    the one before, all within `scene` when one is named (counted from the
    scene's first note) or anywhere from the start. Can be fed the notes as
    they come."""

    def __init__(self, marks, scene=None):
        self.marks, self.scene = list(marks), scene
        self.next_note, self.mark, self.seen = 0, 0, 0
        self.entered = scene is None
        self.left = False
        self.found = None

    def search(self, notes):
        while self.found is None and not self.left and self.next_note < len(notes):
            note = notes[self.next_note]
            self.next_note += 1
            if self.scene is not None:
                if note.scene != self.scene:
                    self.left = self.entered
                    continue
                self.entered = True
            pattern, nth = self.marks[self.mark]
            if matches(note.words, pattern):
                self.seen += 1
                if self.seen == nth:
                    self.mark, self.seen = self.mark + 1, 0
                    if self.mark == len(self.marks):
                        self.found = note.t
        return self.found


def find_marks(notes, marks, scene=None):
    return MarkSearch(marks, scene).search(notes)


# ------------------------------------------------------- a process's end


def wait_or_kill(proc, timeout):
    """Waits up to `timeout` seconds for `proc`, then kills its whole session
    if it is still there. True when it had to: the process hung. Woken the
    moment it ends (Popen's own wait with a time-out looks only every 50 ms,
    later still on a busy machine), so that the time after it is exact."""
    try:
        ended_by(proc, time.monotonic() + timeout)
        proc.wait(0)
        return False
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        return True


def ended_by(proc, deadline):
    """Waits until `proc` ends or `deadline` passes, on its pidfd, which is
    readable from the moment it ends."""
    if proc.returncode is not None:
        return
    try:
        fd = os.pidfd_open(proc.pid)
    except OSError:   # gone and reaped already, or no pidfds: Popen's wait
        try:
            proc.wait(max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            pass
        return
    try:
        select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
    finally:
        os.close(fd)


def process_gone(pid, within):
    """Whether `pid` ends within `within` seconds: gone, or a zombie that only
    waits for its parent. Its name may hold ") ", so the state is read after
    the last one."""
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.01)
    return False


# ---------------------------------------------------------------- one run


class Run:
    """One start of the player in a scratch folder of its own."""

    def __init__(self, datafile=None, args=(), sound=None, graphics=None, capture=False,
                 no_device=False, trace=False, watch_escape=False, password=None, wrap=()):
        self.dir = ending.scratch("varo-e2e-")
        os.chmod(self.dir, 0o755)
        self.work = self._folder("work")
        self.home = self._folder("home")
        self.cfg = self._folder("cfg")
        # As in a desktop session: the sound server's client keeps its
        # runtime files here, not in HOME and the temporary folder; open to
        # whichever user the run is made as.
        self.runtime = self._folder("runtime")
        os.chmod(self.runtime, 0o1777)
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
                        ALLEGRO=self.cfg, XMESSAGE_LOG=self.path["xmessage"], XDG_RUNTIME_DIR=self.runtime)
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
            self.scenes = SceneFinder()
        self.proc = None
        self.hung = False
        self.exit_time = None
        self._notes = []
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
            self.proc = ending.start(self.wrap + [self.player] + self.args, cwd=self.work,
                                     env=self.env, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        self.start_time = time.monotonic()
        return self

    def wait(self, timeout):
        if wait_or_kill(self.proc, timeout):
            self.hung = True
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
        """The notes so far, each placed in its scene."""
        with open(self.path["trace"]) as f:
            f.seek(self._trace_read)
            chunk = f.read()
        complete = chunk[:chunk.rfind("\n") + 1]
        self._trace_read += len(complete)
        for line in complete.splitlines():
            stamp, _, words = line.partition(" ")
            self._notes.append(Note(float(stamp), words, self.scenes.place(words)))
        return self._notes

    def wait_for(self, marks, scene=None, timeout=120):
        """Time of the moment `marks` (see MarkSearch), or None."""
        deadline = time.monotonic() + timeout
        search = MarkSearch(marks, scene)
        while True:
            found = search.search(self.trace())
            if found is not None:
                return found
            if search.left or not self.alive() or time.monotonic() > deadline:
                return None
            time.sleep(0.003)

    def leaked_password(self):
        outputs = self.text("stdout") + self.text("stderr") + self.text("xmessage")
        return [p for p in passwords_in_use | {default_password()} if p in outputs]

    def files_left(self):
        return sorted(os.listdir(self.work) + os.listdir(self.home))

    def close(self):
        if self.proc and self.alive():
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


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
    width, height = screen_size()
    return rgb.stdout if len(rgb.stdout) == width * height * 3 else None


def pixel(shot, x, y):
    at = (y * screen_size()[0] + x) * 3
    return tuple(shot[at:at + 3])


def eight_bit(six_bit_colour):
    return tuple((v << 2) | (v >> 4) for v in six_bit_colour)


def palette_colours(words):
    """Colours 0 and 1, 8-bit, of a set_palette note."""
    v = [int(w) for w in words.split()[1:7]]
    return eight_bit(v[0:3]), eight_bit(v[3:6])


def column_is(shot, x, colour):
    return all(pixel(shot, x, y) == colour for y in range(0, screen_size()[1], 4))


# ------------------------------------------------------------- reporting


def outcome(run, status):
    if run.hung:
        return "hung"
    if status < 0:
        return "signal %d" % -status
    return "status %d" % status


# ------------------------------------------- checks more than one group makes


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
    drawn = shot is not None and not column_is(shot, screen_size()[0] // 2, pixel(shot, 0, 0))
    ok = revealed is not None and drawn and status == 0 and not run.leaked_password()
    rows.append({"case": name, "expected": "plays", "outcome": outcome(run, status)
                 + (", title shown" if drawn else ", no title seen"), "ok": "yes" if ok else "NO"})
    expect(ok, "%s: expected the opening and status 0 after Esc, got %s, revealed %s, drawn %s"
           % (name, outcome(run, status), revealed is not None, drawn))


def big_datafile(folder):
    """A good data.varo with a large extra object, so that loading takes a while."""
    path = os.path.join(folder, "large.varo")
    if not os.path.exists(path):
        subprocess.run([opts.corpus_tool, "--large", opts.datafile, path], check=True)
    return path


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


def corpus(folder):
    """Writes the damaged and odd datafiles into `folder`; their names and
    whether each should play, from the corpus tool's manifest."""
    subprocess.run([opts.corpus_tool, opts.datafile, folder], check=True)
    with open(os.path.join(folder, "manifest.txt")) as f:
        return [line.split() for line in f if line.strip()]


def capture_verdict(run, notes, release_time):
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
    opened = find_marks(notes, [("install_sound_done", 1)])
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


# ------------------------------------------------------------- running


def own_display():
    """An Xvfb of the harness's own on the first free display, or None:
    (its process, the DISPLAY). Xvfb picks the display itself, so servers
    started at once never take the same; and it is the harness's own child,
    ended with it whatever the signal (Xvfb takes SIGHUP for a reset)."""
    reader, writer = os.pipe()
    try:
        server = ending.start(["Xvfb", "-displayfd", str(writer), "-nolisten", "tcp",
                               "-screen", "0", "%dx%dx24" % screen_size()], told=False, pass_fds=(writer,),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finally:
        os.close(writer)
    with os.fdopen(reader) as said:
        number = said.readline().strip() if select.select([said], [], [], 30)[0] else ""
    if not number.isdigit():
        ending.stop(server)
        return None
    return server, ":" + number


def under_own_display(command, retries=3):
    """`command` under an Xvfb of its own: (status, stdout, stderr)."""
    for attempt in range(retries):
        display = own_display()
        if display:
            break
        time.sleep(1 + attempt)
    else:
        return 1, "", "Xvfb did not start"
    server, name = display
    env = dict(os.environ, DISPLAY=name)
    env.pop("XAUTHORITY", None)   # the server asks for no cookie
    proc = None
    try:
        proc = ending.start(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        out, err = proc.communicate()
        return proc.returncode, out, err
    except ending.Ended:
        # Told of the signal, it ends its players while they still have a display.
        if proc:
            ending.given_time_to_end(proc)
        raise
    finally:
        ending.stop(server)


def in_x(script, inner_args):
    """Runs the group `script` with `inner_args` under a new Xvfb; (status, stdout, stderr)."""
    return under_own_display([sys.executable, script] + common_args() + inner_args)


def common_args():
    args = ["--player", opts.player, "--datafile", opts.datafile, "--trace", opts.trace,
            "--script-tool", opts.script_tool, "--corpus-tool", opts.corpus_tool, "--workers", str(opts.workers)]
    return (args + (["--script", opts.script] if opts.script else [])
            + (["--fault-shim", opts.fault_shim] if opts.fault_shim else []))


def run_cases_in_parallel(script, names, judge, again=lambda r: False, attempts=2):
    """Each case under an Xvfb of its own, `opts.workers` at a time; a case
    whose result says `again` is run anew, up to `attempts` times in all."""
    film_script()   # once, for every case
    results = []

    def one(index_name):
        index, name = index_name
        time.sleep(0.4 * min(index, opts.workers))   # stagger the first servers
        for attempt in range(1, attempts + 1):
            status, out, err = in_x(script, ["--in-x", name])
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


def main(script, group=None, case=None):
    """The entry of a group module: its status, or its end by a signal (see tests/ending.py)."""
    return ending.run(lambda: run_group(script, group, case))


def run_group(script, group, case):
    """What a group module does.

    `group()` runs the whole group under one Xvfb; a module that runs its
    cases in parallel gives `case(name)` instead, which runs one case inside
    an Xvfb and returns its result, and `group()` starts them."""
    global opts
    parser = argparse.ArgumentParser()
    for name in ("player", "datafile", "trace", "script-tool", "corpus-tool"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--script", help="varo-film-script's output, if already made")
    parser.add_argument("--fault-shim", help="tests/faults' preloaded library that fails chosen calls")
    # Each showing keeps about a quarter of a core busy (mostly Xvfb drawing
    # a frame every film tick).
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--in-x", nargs="*", metavar="CASE", help="already under Xvfb: the group, or one case")
    opts = parser.parse_args()
    for name in ("player", "datafile", "trace", "script_tool", "corpus_tool", "script", "fault_shim"):
        if getattr(opts, name):
            setattr(opts, name, os.path.abspath(getattr(opts, name)))

    if opts.in_x is not None:
        if opts.in_x:
            print(json.dumps(case(opts.in_x[0])), flush=True)
            return 0
        group()
        return report()
    if case is not None:
        group()
        return report()
    status, out, err = in_x(script, ["--in-x"])
    sys.stdout.write(out)
    sys.stderr.write(err[-4000:])
    return status
