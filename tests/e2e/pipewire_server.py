"""PipeWire in a scratch folder, for the latency benchmark: the daemon, its
session manager (on a D-Bus of its own, which it needs) and its PulseAudio
layer, with a null sink at 44100 Hz whose monitor is recorded like
PulseAudio's. The player reaches it either through ALSA's pulse plugin
(PipeWire's pulse layer) or through PipeWire's own ALSA plugin, taken from
the pipewire-alsa package without installing it: that package conflicts
with pulseaudio, which the tests need.
"""

import glob
import os
import shutil
import signal
import subprocess
import time

import sound_server
import ending

ALSA_PLUGIN_PACKAGE = "pipewire-alsa"


class PipeWireServer:
    def __init__(self, folder, layer):
        self.dir = folder
        self.layer = layer
        runtime = os.path.join(folder, "runtime")
        config = os.path.join(folder, "config")
        os.makedirs(runtime, mode=0o700)
        os.makedirs(os.path.join(config, "pipewire", "pipewire.conf.d"))
        os.makedirs(os.path.join(folder, "home"))
        # The film's rate: the graph then resamples nothing, as PulseAudio's sink here.
        with open(os.path.join(config, "pipewire", "pipewire.conf.d", "rate.conf"), "w") as f:
            f.write("context.properties = {\n    default.clock.rate = %d\n}\n" % sound_server.RATE)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=config,
                        HOME=os.path.join(folder, "home"),
                        DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(runtime, "bus"))
        self.env.pop("PULSE_SERVER", None)
        self.procs = []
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
                self.stop()
                raise RuntimeError("PipeWire's pulse layer did not start")
            time.sleep(0.2)
        time.sleep(0.5)
        subprocess.run(["pactl", "set-default-sink", sound_server.SINK], env=pulse, check=True)
        self._main_threads_in_time()
        if layer == "alsa":
            self.alsa_conf = self._alsa_conf()

    def _main_threads_in_time(self):
        """PipeWire's graph threads take real-time priority themselves; the
        main threads, which take in the clients' sound (the pulse layer's)
        and run the graph's set-up, stay ordinary ones and, on a machine
        loaded past its cores, run every player dry whatever it does. As for
        the test's PulseAudio, root puts them at the server's priority; the
        graph threads keep theirs."""
        if os.geteuid() != 0 or not shutil.which("chrt"):
            return
        for p in self.procs[1:]:
            for task in glob.glob("/proc/%d/task/*" % p.pid):
                tid = int(os.path.basename(task))
                try:
                    ordinary = os.sched_getscheduler(tid) == os.SCHED_OTHER
                except OSError:
                    continue
                if ordinary:
                    subprocess.run(["chrt", "--rr", "--pid", str(sound_server.SERVER_PRIORITY), str(tid)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _start(self, command):
        self.procs.append(ending.start(command, env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def _wait_for(self, path):
        deadline = time.monotonic() + 20
        while not os.path.exists(path):
            if time.monotonic() > deadline or any(p.poll() is not None for p in self.procs):
                self.stop()
                raise RuntimeError("PipeWire did not start: no %s" % path)
            time.sleep(0.1)

    def _alsa_conf(self):
        unpacked = os.path.join(self.dir, "pipewire-alsa")
        os.makedirs(unpacked)
        subprocess.run(["apt-get", "download", ALSA_PLUGIN_PACKAGE], cwd=unpacked, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["dpkg", "-x", glob.glob(os.path.join(unpacked, "*.deb"))[0], unpacked], check=True)
        plugin = glob.glob(os.path.join(unpacked, "usr", "lib", "*", "alsa-lib", "libasound_module_pcm_pipewire.so"))[0]
        conf = os.path.join(self.dir, "pipewire-alsa.conf")
        with open(conf, "w") as f:
            f.write('pcm_type.pipewire { lib "%s" }\n' % plugin)
            f.write('pcm.!default { type pipewire playback_node "-1" capture_node "-1" }\n')
        return conf

    def client_env(self):
        """What the recorder and the player need: the pulse layer's socket,
        and for the ALSA layer the way to PipeWire itself."""
        env = {"PULSE_SERVER": "unix:" + self.socket}
        if self.layer == "alsa":
            env.update(PIPEWIRE_RUNTIME_DIR=self.env["XDG_RUNTIME_DIR"],
                       ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:" + self.alsa_conf)
        return env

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
