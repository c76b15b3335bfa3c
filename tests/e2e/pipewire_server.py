"""PipeWire in a scratch folder: the daemon, its session manager (on a
D-Bus of its own, which it needs) and its PulseAudio layer, with a null sink
at 44100 Hz whose monitor is recorded like PulseAudio's (sound_server.py).
The player reaches it either through ALSA's pulse plugin (PipeWire's pulse
layer) or through PipeWire's own ALSA plugin, which scripts/install-deps.sh
takes out of the pipewire-alsa package without installing it: that package
conflicts with pulseaudio, which the other route needs.

The servers keep the priorities they take themselves, as on a desktop where
RTKit grants them: there, RTKit caps real-time requests at priority 20, so
the data threads ask for 20 here instead of their default 88 (a copy of each
server's configuration with that one line changed), and the main threads
run at nice -11 as they ask.
"""

import os
import re
import shutil
import signal
import subprocess
import time

import ending
import sound_server

PLUGIN = "/var/cache/varo-pipewire-alsa/libasound_module_pcm_pipewire.so"
SYSTEM_CONF = "/usr/share/pipewire"
# RTKit's ceiling for real-time requests (rtkit-daemon's --max-realtime-priority).
RTKIT_PRIORITY = 20


def tools_missing():
    missing = [t for t in ("pipewire", "pipewire-pulse", "wireplumber", "dbus-daemon") if not shutil.which(t)]
    return missing + ([] if os.path.exists(PLUGIN) else [PLUGIN])


class PipeWireServer:
    # The graph runs at the least latency any of its nodes asks for: the
    # recorder asks for a little more than the quantum the player's writer
    # asks for (5.8 ms), so that the graph runs as it would without the
    # recorder, and its clock is still tied to the showing's within a quantum.
    RECORDER_LATENCY_MS = 6

    def __init__(self, folder, layer):
        self.dir = folder
        self.layer = layer
        runtime = os.path.join(folder, "runtime")
        config = os.path.join(folder, "config")
        os.makedirs(runtime, mode=0o700)
        # The viewer's player reaches the sockets; nothing else is kept here.
        os.chmod(folder, 0o755)
        os.chmod(runtime, 0o755)
        os.makedirs(os.path.join(config, "pipewire", "pipewire.conf.d"))
        os.makedirs(os.path.join(folder, "home"))
        for name in ("pipewire.conf", "pipewire-pulse.conf"):
            with open(os.path.join(SYSTEM_CONF, name)) as f:
                text = f.read()
            text, changed = re.subn(r"#?rt\.prio\s*=\s*\d+", "rt.prio = %d" % RTKIT_PRIORITY, text)
            if not changed:
                raise RuntimeError("no rt.prio in %s" % name)
            with open(os.path.join(config, "pipewire", name), "w") as f:
                f.write(text)
        # The film's rate: the graph then resamples nothing, as PulseAudio's sink here.
        with open(os.path.join(config, "pipewire", "pipewire.conf.d", "rate.conf"), "w") as f:
            f.write("context.properties = {\n    default.clock.rate = %d\n}\n" % sound_server.RATE)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=config,
                        HOME=os.path.join(folder, "home"),
                        DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(runtime, "bus"))
        self.env.pop("PULSE_SERVER", None)
        self.runtime = runtime
        self.procs = []
        try:
            self._start(["dbus-daemon", "--session", "--nofork", "--address=" + self.env["DBUS_SESSION_BUS_ADDRESS"]])
            self._wait_for(os.path.join(runtime, "bus"))
            self._start(["pipewire"])
            self._wait_for(os.path.join(runtime, "pipewire-0"))
            self._start(["wireplumber"])
            self._start(["pipewire-pulse"])
            self.socket = os.path.join(runtime, "pulse", "native")
            self._wait_for(self.socket)
            pulse = dict(self.env, PULSE_SERVER="unix:" + self.socket)
            deadline = time.monotonic() + 20
            while subprocess.run(["pactl", "load-module", "module-null-sink", "sink_name=%s" % sound_server.SINK,
                                  "rate=%d" % sound_server.RATE, "channels=2"], env=pulse,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
                if time.monotonic() > deadline:
                    raise RuntimeError("PipeWire's pulse layer did not start")
                time.sleep(0.2)
            time.sleep(0.5)
            subprocess.run(["pactl", "set-default-sink", sound_server.SINK], env=pulse, check=True)
        except BaseException:
            self.stop()
            raise
        for path in (os.path.join(runtime, "pipewire-0"), os.path.join(runtime, "pulse"), self.socket):
            os.chmod(path, 0o777 if path != os.path.join(runtime, "pulse") else 0o755)

    def _start(self, command):
        self.procs.append(ending.start(command, env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def _wait_for(self, path):
        deadline = time.monotonic() + 20
        while not os.path.exists(path):
            if time.monotonic() > deadline or any(p.poll() is not None for p in self.procs):
                raise RuntimeError("PipeWire did not start: no %s" % path)
            time.sleep(0.1)

    def recorder_env(self):
        return {"PULSE_SERVER": "unix:" + self.socket}

    def player_env(self, run):
        """What the player needs: the pulse layer's socket or, for the ALSA
        layer, PipeWire itself, named in its ~/.asoundrc (read after
        /etc/alsa/conf.d, whose pulse hook would otherwise take the default
        device) and no pulse server to be found."""
        if self.layer != "alsa":
            return self.recorder_env()
        with open(os.path.join(run.home, ".asoundrc"), "w") as f:
            f.write('pcm_type.pipewire { lib "%s" }\n' % PLUGIN)
            f.write('pcm.!default { type pipewire playback_node "-1" capture_node "-1" }\n')
        return {"PIPEWIRE_RUNTIME_DIR": self.runtime, "PULSE_SERVER": "unix:" + os.path.join(run.dir, "no-server")}

    def plugin(self):
        return "libasound_module_pcm_pipewire.so" if self.layer == "alsa" else "libasound_module_pcm_pulse.so"

    def pin(self, cores):
        sound_server.pin([p.pid for p in self.procs], cores)

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGTERM)
        for p in reversed(self.procs):
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
