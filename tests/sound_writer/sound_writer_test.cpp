// The player's ALSA writer alone, on ALSA's file plugin over the null
// device, with this program's own snd_pcm_* calls linked in place of
// alsa-lib's where a case needs a device of another kind:
//
// - A rising ramp played through the library's mixer reaches the device
//   whole, every frame once and in order, although the device keeps the
//   writer waiting 50 ms in one write and then says it ran dry meanwhile.
// - On a device like PipeWire's plugin (its descriptor always readable,
//   room only as its clock takes sound in quanta, silence played and
//   nothing said when it runs dry) the writer sleeps between fragments,
//   finds the dropout that a stall of its own causes, keeps a fragment
//   more queued after it, and gives that fragment back after a long clean
//   stretch.

#include <allegro.h>
#include <dlfcn.h>
#include <alsa/asoundlib.h>

#include <sys/eventfd.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell.h"

namespace {

// Signed values rising by RAMP_STEP a frame; the mixer plays a centred
// voice at about half, so each frame still rises by at least one.
constexpr int RAMP_FRAMES = 7500;      // 0.17 s at 44100 Hz
constexpr int RAMP_FIRST = 1000;
constexpr int RAMP_STEP = 4;
// The write that stalls: this many after the first that carries the ramp,
// so that the ramp goes on before and after it.
constexpr int STALL_AFTER = 8;
constexpr auto STALL = std::chrono::milliseconds(50);
constexpr unsigned short SILENCE = 0x8000;   // unsigned 16-bit, as the device takes it

// Only the writer's thread writes.
int writes = 0;
int ramp_writes = 0;
bool stalled = false;

int failures = 0;

void expect(bool ok, const std::string &what)
{
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        ++failures;
    }
}

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A device with a clock of its own that takes its sound a quantum at a
// time, as PipeWire's graph does, and plays silence where it finds too
// little queued. Its descriptor is always readable and never says POLLOUT.
struct clocked_device {
    std::mutex lock;
    bool on = false;
    snd_pcm_uframes_t buffer = 0, start_threshold = 0;
    double started = -1;
    std::int64_t queued = 0;
    std::uint64_t quanta = 0;                // played since it started
    std::uint64_t silent = 0;                // frames it played as silence
    double last_silent = -1;
    std::vector<std::pair<double, snd_pcm_uframes_t>> wake_marks;   // avail_min as the writer set it
    long wakes = 0;                          // the writer's looks at its descriptor
    int descriptor = -1;
    double stall_at = -1;                    // the writer's write at this time stalls once
};
clocked_device clocked;
constexpr snd_pcm_uframes_t QUANTUM = 256;
constexpr unsigned RATE = 44100;
constexpr double CLOCKED_STALL_AT = 1.0;        // seconds into the sound
constexpr double CLOCKED_SECONDS = 16.0;        // long enough for the level to fall back

// Plays what is due by now; with the lock held.
void play_due()
{
    if (clocked.started < 0)
        return;
    const auto due = static_cast<std::uint64_t>((now() - clocked.started) * RATE / QUANTUM);
    for (; clocked.quanta < due; ++clocked.quanta) {
        const std::int64_t taken = std::min<std::int64_t>(clocked.queued, QUANTUM);
        clocked.queued -= taken;
        if (taken < static_cast<std::int64_t>(QUANTUM)) {
            clocked.silent += QUANTUM - static_cast<snd_pcm_uframes_t>(taken);
            clocked.last_silent = now();
        }
    }
}

template <typename F>
F real_call(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The device: alsa-lib's write, but once the writer waits 50 ms and is told
// the device ran dry, having taken nothing. On the clocked device: taken
// into its queue as far as there is room; one write, a second in, waits
// 60 ms and then goes on as if nothing had happened.
extern "C" snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t *pcm, const void *buffer, snd_pcm_uframes_t size)
{
    using write_call = snd_pcm_sframes_t (*)(snd_pcm_t *, const void *, snd_pcm_uframes_t);
    static const auto real = real_call<write_call>("snd_pcm_writei");
    if (clocked.on) {
        if (clocked.started >= 0 && clocked.stall_at < 0 && now() - clocked.started > CLOCKED_STALL_AT) {
            clocked.stall_at = now();
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        std::lock_guard<std::mutex> hold(clocked.lock);
        play_due();
        const auto room = static_cast<std::int64_t>(clocked.buffer) - clocked.queued;
        const auto taken = std::min<std::int64_t>(room, static_cast<std::int64_t>(size));
        if (taken <= 0)
            return -EAGAIN;
        clocked.queued += taken;
        if (clocked.started < 0 && clocked.queued >= static_cast<std::int64_t>(clocked.start_threshold))
            clocked.started = now();
        return taken;
    }
    ++writes;
    if (ramp_writes > 0 || static_cast<const unsigned short *>(buffer)[0] != SILENCE)
        ++ramp_writes;
    if (ramp_writes == STALL_AFTER && !stalled) {
        std::this_thread::sleep_for(STALL);
        stalled = true;
        return -EPIPE;
    }
    return real(pcm, buffer, size);
}

extern "C" snd_pcm_sframes_t snd_pcm_avail_update(snd_pcm_t *pcm)
{
    static const auto real = real_call<snd_pcm_sframes_t (*)(snd_pcm_t *)>("snd_pcm_avail_update");
    if (!clocked.on)
        return real(pcm);
    std::lock_guard<std::mutex> hold(clocked.lock);
    play_due();
    return static_cast<snd_pcm_sframes_t>(clocked.buffer) - clocked.queued;
}

extern "C" snd_pcm_state_t snd_pcm_state(snd_pcm_t *pcm)
{
    static const auto real = real_call<snd_pcm_state_t (*)(snd_pcm_t *)>("snd_pcm_state");
    if (!clocked.on)
        return real(pcm);
    return clocked.started >= 0 ? SND_PCM_STATE_RUNNING : SND_PCM_STATE_PREPARED;
}

extern "C" int snd_pcm_poll_descriptors_count(snd_pcm_t *pcm)
{
    static const auto real = real_call<int (*)(snd_pcm_t *)>("snd_pcm_poll_descriptors_count");
    return clocked.on ? 1 : real(pcm);
}

extern "C" int snd_pcm_poll_descriptors(snd_pcm_t *pcm, pollfd *fds, unsigned space)
{
    static const auto real = real_call<int (*)(snd_pcm_t *, pollfd *, unsigned)>("snd_pcm_poll_descriptors");
    if (!clocked.on)
        return real(pcm, fds, space);
    fds[0] = {clocked.descriptor, POLLIN, 0};
    return 1;
}

extern "C" int snd_pcm_poll_descriptors_revents(snd_pcm_t *pcm, pollfd *fds, unsigned nfds, unsigned short *revents)
{
    using revents_call = int (*)(snd_pcm_t *, pollfd *, unsigned, unsigned short *);
    static const auto real = real_call<revents_call>("snd_pcm_poll_descriptors_revents");
    if (!clocked.on)
        return real(pcm, fds, nfds, revents);
    ++clocked.wakes;
    *revents = 0;
    return 0;
}

extern "C" int snd_pcm_sw_params_set_start_threshold(snd_pcm_t *pcm, snd_pcm_sw_params_t *sw, snd_pcm_uframes_t val)
{
    using set_call = int (*)(snd_pcm_t *, snd_pcm_sw_params_t *, snd_pcm_uframes_t);
    static const auto real = real_call<set_call>("snd_pcm_sw_params_set_start_threshold");
    if (clocked.on) {
        std::lock_guard<std::mutex> hold(clocked.lock);
        clocked.start_threshold = val;
        snd_pcm_uframes_t period = 0;
        snd_pcm_get_params(pcm, &clocked.buffer, &period);
    }
    return real(pcm, sw, val);
}

extern "C" int snd_pcm_sw_params_set_avail_min(snd_pcm_t *pcm, snd_pcm_sw_params_t *sw, snd_pcm_uframes_t val)
{
    using set_call = int (*)(snd_pcm_t *, snd_pcm_sw_params_t *, snd_pcm_uframes_t);
    static const auto real = real_call<set_call>("snd_pcm_sw_params_set_avail_min");
    if (clocked.on) {
        std::lock_guard<std::mutex> hold(clocked.lock);
        clocked.wake_marks.emplace_back(now(), val);
    }
    return real(pcm, sw, val);
}

namespace {

void on_a_clocked_device()
{
    clocked.on = true;
    clocked.descriptor = eventfd(1, EFD_CLOEXEC);   // readable from the start, never read
    expect(install_sound(DIGI_AUTODETECT, MIDI_NONE, nullptr) == 0, std::string("install_sound: ") + allegro_error);
    std::this_thread::sleep_for(std::chrono::duration<double>(CLOCKED_SECONDS));
    remove_sound();
    std::lock_guard<std::mutex> hold(clocked.lock);
    const double seconds = clocked.started >= 0 ? now() - clocked.started : 0;
    expect(seconds > CLOCKED_SECONDS - 1, "the clocked device never started");
    // A fragment is 256 frames: a writer that sleeps between them looks a
    // few times a fragment; one that polls again at once, thousands of times.
    const double fragments = seconds * RATE / QUANTUM;
    expect(static_cast<double>(clocked.wakes) < 4 * fragments, "the writer looked at the device " + std::to_string(clocked.wakes) +
                                                " times in " + std::to_string(fragments) + " fragments' time");
    const auto &marks = clocked.wake_marks;
    // The mark in force as the sound started.
    snd_pcm_uframes_t first = 0;
    for (const auto &m : marks)
        if (m.first <= clocked.started)
            first = m.second;
    const auto rise = std::find_if(marks.begin(), marks.end(), [&](const auto &m) { return m.first > clocked.started && m.second < first; });
    expect(clocked.stall_at > 0 && rise != marks.end() && rise->first >= clocked.stall_at,
           "the device ran dry and said nothing: the writer kept its level (" + std::to_string(marks.size()) +
               " wake-up marks)");
    expect(clocked.last_silent < clocked.stall_at + 0.5,
           "silence played " + std::to_string(clocked.last_silent - clocked.stall_at) + " s after the stall");
    expect(!marks.empty() && marks.back().second == first && rise != marks.end() &&
               marks.back().first - rise->first >= 10,
           "the level did not fall back after a clean stretch (wake-up mark " +
               std::to_string(marks.empty() ? 0 : marks.back().second) + ", first " + std::to_string(first) + ")");
    std::printf("clocked device: %.1f s, %ld looks, %zu wake-up marks, %llu frames of silence\n", seconds,
                clocked.wakes, marks.size(), static_cast<unsigned long long>(clocked.silent));
    clocked.on = false;
    close(clocked.descriptor);
}

}  // namespace

int main()
{
    char folder[] = "/tmp/varo-writer-XXXXXX";
    if (!mkdtemp(folder))
        return 2;
    const std::string dir = folder, conf = dir + "/capture.conf", capture = dir + "/capture.raw";
    std::ofstream(conf) << "pcm.!default { type file slave.pcm \"null\" file \"" << capture << "\" format \"raw\" }\n";
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf).c_str(), 1);
    setenv("ALLEGRO", folder, 1);   // no allegro.cfg: the writer's own buffer

    if (allegro_init() != 0) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 2;
    }
    add_sound_writer();
    expect(install_sound(DIGI_AUTODETECT, MIDI_NONE, nullptr) == 0, std::string("install_sound: ") + allegro_error);
    expect(std::strstr(digi_driver->desc, "the player's writer") != nullptr,
           std::string("autodetection picked ") + digi_driver->desc + ", not the player's writer");

    SAMPLE *ramp = create_sample(16, FALSE, 44100, RAMP_FRAMES);
    auto *data = static_cast<unsigned short *>(ramp->data);   // the library's 16-bit samples are unsigned
    for (int i = 0; i < RAMP_FRAMES; ++i)
        data[i] = static_cast<unsigned short>(SILENCE + RAMP_FIRST + RAMP_STEP * i);
    const int voice = play_sample(ramp, 255, 128, 1000, FALSE);
    expect(voice >= 0, "play_sample");
    for (int waited = 0; voice >= 0 && voice_get_position(voice) >= 0 && waited < 300; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));   // the ramp's last fragments reach the device
    remove_sound();   // stops and joins the writer's thread
    destroy_sample(ramp);
    expect(stalled, "the device never stalled the writer (" + std::to_string(writes) + " writes)");

    // Unsigned 16-bit stereo, as the library's own driver picks it here.
    std::ifstream in(capture, std::ios::binary);
    const std::vector<unsigned char> raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<int> left;
    for (std::size_t i = 0; i + 3 < raw.size(); i += 4)
        left.push_back((raw[i] | raw[i + 1] << 8) - 0x8000);
    std::size_t start = 0;
    while (start < left.size() && left[start] == 0)
        ++start;
    std::size_t end = start + 1;
    while (end < left.size() && left[end] > left[end - 1])
        ++end;
    const std::size_t heard = end - start;
    // The mixer scales the ramp by one volume throughout, so it still rises
    // by about the same step every frame: a lost stretch shows as a jump,
    // one written twice as a fall, and either as the wrong length.
    const int first_step = heard > 2 ? left[start + 1] - left[start] : 0;
    int widest = 0;
    for (std::size_t i = start + 1; i < end; ++i)
        widest = std::max(widest, left[i] - left[i - 1]);
    std::size_t after = end;
    while (after < left.size() && left[after] == 0)
        ++after;
    expect(heard == RAMP_FRAMES, "the ramp rose for " + std::to_string(heard) + " frames, not " +
                                     std::to_string(RAMP_FRAMES) + " (from frame " + std::to_string(start) + ")");
    expect(first_step > 0 && widest <= first_step + 1,
           "the ramp jumped by " + std::to_string(widest) + " where it rises by " + std::to_string(first_step));
    expect(after == left.size(), "sound after the ramp at frame " + std::to_string(after));
    on_a_clocked_device();
    std::remove(capture.c_str());
    std::remove(conf.c_str());
    rmdir(folder);
    std::printf("%zu frames captured, the ramp %zu frames from frame %zu rising %d a frame, %d writes\n",
                left.size(), heard, start, first_step, writes);
    return failures ? 1 : 0;
}
