// The player's own ALSA sound driver: the library mixes every voice, as it
// does for its own drivers, and only the writing to the device is done here.
//
// The library's ALSA driver writes at most one fragment per 10 ms turn of a
// background thread that first makes a round trip to the X server; after
// any pause of the process it cannot catch up before its buffer runs dry.
// This writer's thread sleeps on the device itself and, whenever it wakes,
// fills all the room the device has at once, so a pause costs nothing as
// long as it is shorter than the buffer. It runs at real-time priority
// where the system grants it, and so does the thread a sound server's
// plugin starts to reach its server; elsewhere both run as they are.
//
// The buffer starts short, and each time the device runs dry it grows by
// a fragment, up to about 55 ms: a busy machine costs a little sync, not a
// dropout each time. It grows while the sound has stopped anyway, so
// growing costs no further gap. A user whose allegro.cfg sets
// alsa_fragsize or alsa_numfrags gets that buffer, sized as the library's
// own driver would size it, and it stays as it is.
//
// A device that takes sound as fast as it is given (ALSA's null plugin,
// a file) is paced by the clock instead, one fragment ahead of real time.

#include <allegro.h>
#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>
#include <alsa/asoundlib.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <vector>

#include "library_mixer_driver.h"
#include "shell.h"

namespace {

constexpr int WRITER_ID = AL_ID('V', 'A', 'R', 'O');
constexpr unsigned DEFAULT_RATE = 44100;
// The fragment the writer mixes and the device wakes it by: 5.8 ms.
constexpr snd_pcm_uframes_t FRAGMENT = 256;
// The buffer starts at this many fragments, 29 ms, and grows by one after
// each underrun up to the ceiling: broadcast practice allows sound 60 ms
// behind its picture, and the sound server adds a few milliseconds more.
constexpr unsigned FIRST_FRAGMENTS = 5;
constexpr unsigned CEILING_MS = 55;
// The library's sizing when allegro.cfg sets only alsa_numfrags.
constexpr unsigned LIBRARY_BUFFER_MS = 100;
constexpr unsigned LIBRARY_NUMFRAGS = 5;
// Writes in a row that leave nothing queued before the device counts as
// one with no sound clock of its own.
constexpr int UNPACED_AFTER = 4;
constexpr int REALTIME_PRIORITY = 10;
constexpr int RETRY_MS = 10;   // between tries to bring back a device that fails   // low among real-time threads: a player, not an audio server

struct device_format {
    snd_pcm_format_t format;
    bool is_signed;
};

// Everything the writer's thread owns once it runs; the main thread touches
// it only before the thread starts and after it is joined.
struct writer_state {
    snd_pcm_t *pcm = nullptr;
    std::vector<pollfd> fds;        // the device's descriptors, then the stop pipe's
    int stop_pipe[2] = {-1, -1};
    pthread_t thread{};
    bool thread_running = false;

    unsigned rate = DEFAULT_RATE;
    int channels = 2;
    int bytes_per_frame = 4;
    device_format format{SND_PCM_FORMAT_S16, true};
    bool adaptive = true;
    snd_pcm_uframes_t fragment = FRAGMENT;   // asked of the device
    unsigned fragments = FIRST_FRAGMENTS;    // asked of the device
    unsigned most_fragments = FIRST_FRAGMENTS;
    snd_pcm_uframes_t buffer = 0;            // the device's buffer as granted, frames

    std::vector<unsigned char> mixed;        // one fragment from the library's mixer
    snd_pcm_uframes_t mix_frames = FRAGMENT;
    snd_pcm_uframes_t unwritten = 0;         // its frames not yet taken by the device

    bool paced_by_clock = false;
    int empty_after_write = 0;
    timespec first_write{};                  // when the device took its first frame
    std::uint64_t written = 0;               // frames it has taken since
};

writer_state writer;
std::atomic<bool> stopping{false};   // set by the main thread to end the writer's
char description[256];
DIGI_DRIVER writer_driver;

bool user_sets_buffer()
{
    return get_config_string("sound", "alsa_fragsize", nullptr) || get_config_string("sound", "alsa_numfrags", nullptr);
}

const char *device_name()
{
    return get_config_string("sound", "alsa_device", "default");
}

int open_device(snd_pcm_t **pcm)
{
    return snd_pcm_open(pcm, device_name(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
}

int detect(int input)
{
    if (input)
        return FALSE;
    snd_pcm_t *pcm = nullptr;
    if (open_device(&pcm) < 0) {
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Can not open card/pcm device"));
        return FALSE;
    }
    snd_pcm_close(pcm);
    return TRUE;
}

bool fail(const char *what, int err)
{
    uszprintf(allegro_error, ALLEGRO_ERROR_SIZE, "ALSA: %s: %s", what, snd_strerror(err));
    return false;
}

// The library's choice, in its order: unsigned first where the device takes it.
bool pick_format(int bits)
{
    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    const int err = snd_pcm_hw_params_any(writer.pcm, hw);
    if (err < 0)
        return fail("no configuration", err);
    const device_format eight[] = {{SND_PCM_FORMAT_U8, false}, {SND_PCM_FORMAT_S8, true}};
    const device_format sixteen[] = {{SND_PCM_FORMAT_U16, false}, {SND_PCM_FORMAT_S16, true}};
    for (const device_format &f : (bits == 8 ? eight : sixteen))
        if (snd_pcm_hw_params_test_format(writer.pcm, hw, f.format) == 0) {
            writer.format = f;
            return true;
        }
    ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Unsupported sample format"));
    return false;
}

// The user's buffer, sized as the library sizes it, or a short fragment,
// a few of them at first and room to grow to the ceiling.
void choose_buffer()
{
    writer.adaptive = !user_sets_buffer();
    if (writer.adaptive) {
        writer.fragment = FRAGMENT;
        writer.fragments = FIRST_FRAGMENTS;
        const snd_pcm_uframes_t ceiling = writer.rate * CEILING_MS / 1000;
        writer.most_fragments = std::max(FIRST_FRAGMENTS, static_cast<unsigned>(ceiling / FRAGMENT));
        return;
    }
    writer.fragment = static_cast<snd_pcm_uframes_t>(std::max(0, get_config_int("sound", "alsa_fragsize", 0)));
    writer.fragments = static_cast<unsigned>(std::max(1, get_config_int("sound", "alsa_numfrags", LIBRARY_NUMFRAGS)));
    if (writer.fragment == 0) {
        const snd_pcm_uframes_t size = writer.rate * LIBRARY_BUFFER_MS / 1000 / writer.fragments;
        writer.fragment = 1;
        while (writer.fragment < size)
            writer.fragment <<= 1;
    }
    writer.most_fragments = writer.fragments;
}

// Sets the device up for `fragments` fragments; the thread is woken as soon
// as a fragment of room is free, and the device starts once it is full.
bool configure(unsigned fragments)
{
    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_sw_params_t *sw;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_uframes_t fragment = writer.fragment;
    int err;
    if ((err = snd_pcm_hw_params_any(writer.pcm, hw)) < 0 ||
        (err = snd_pcm_hw_params_set_access(writer.pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (err = snd_pcm_hw_params_set_format(writer.pcm, hw, writer.format.format)) < 0 ||
        (err = snd_pcm_hw_params_set_channels(writer.pcm, hw, static_cast<unsigned>(writer.channels))) < 0 ||
        (err = snd_pcm_hw_params_set_rate_near(writer.pcm, hw, &writer.rate, nullptr)) < 0 ||
        (err = snd_pcm_hw_params_set_period_size_near(writer.pcm, hw, &fragment, nullptr)) < 0 ||
        (err = snd_pcm_hw_params_set_periods_near(writer.pcm, hw, &fragments, nullptr)) < 0 ||
        (err = snd_pcm_hw_params(writer.pcm, hw)) < 0)
        return fail("the device refused its format", err);
    snd_pcm_hw_params_get_period_size(hw, &fragment, nullptr);
    snd_pcm_hw_params_get_buffer_size(hw, &writer.buffer);
    if ((err = snd_pcm_sw_params_current(writer.pcm, sw)) < 0 ||
        (err = snd_pcm_sw_params_set_start_threshold(writer.pcm, sw, writer.buffer)) < 0 ||
        (err = snd_pcm_sw_params_set_avail_min(writer.pcm, sw, fragment)) < 0 ||
        (err = snd_pcm_sw_params(writer.pcm, sw)) < 0)
        return fail("the device refused its wake-up", err);
    writer.fragments = fragments;
    return true;
}

// Sleeps for `ms` unless the driver is stopped meanwhile.
void rest_unless_stopped(int ms)
{
    poll(&writer.fds.back(), 1, ms);
}

// After the device ran dry or was suspended: ready to play again, with one
// fragment more queued from now on when it ran dry. A device that cannot
// be made ready (its sound server gone) is tried again a little later, not
// at once: the thread may be running at real-time priority.
void recover(int err)
{
    if (err == -ESTRPIPE)
        while (snd_pcm_resume(writer.pcm) == -EAGAIN && !stopping.load())
            rest_unless_stopped(RETRY_MS);
    if (err == -EPIPE && writer.adaptive && writer.fragments < writer.most_fragments) {
        // The sound has stopped already: a longer buffer costs nothing more now.
        snd_pcm_drop(writer.pcm);
        if (!configure(writer.fragments + 1))
            configure(writer.fragments);
        const int count = snd_pcm_poll_descriptors_count(writer.pcm);
        if (count == static_cast<int>(writer.fds.size()) - 1)
            snd_pcm_poll_descriptors(writer.pcm, writer.fds.data(), static_cast<unsigned>(count));
    }
    if (snd_pcm_prepare(writer.pcm) < 0)
        rest_unless_stopped(RETRY_MS);
}

double seconds_since(const timespec &start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// Frames the device may take now: all the room there is or, on a device
// with no clock of its own, what keeps it a fragment ahead of real time.
// -1: the device ran dry and was recovered.
snd_pcm_sframes_t room_now()
{
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(writer.pcm);
    if (avail < 0) {
        recover(static_cast<int>(avail));
        return -1;
    }
    if (!writer.paced_by_clock)
        return avail;
    const double due = seconds_since(writer.first_write) * writer.rate + static_cast<double>(writer.mix_frames);
    const auto ahead = static_cast<snd_pcm_sframes_t>(due) - static_cast<snd_pcm_sframes_t>(writer.written);
    return std::min(avail, std::max<snd_pcm_sframes_t>(0, ahead));
}

void note_pacing(snd_pcm_uframes_t wrote)
{
    if (writer.paced_by_clock || wrote == 0)
        return;
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(writer.pcm);
    writer.empty_after_write = avail >= static_cast<snd_pcm_sframes_t>(writer.buffer) ? writer.empty_after_write + 1 : 0;
    // From then on it is held to real time counted from its first frame, so
    // what the first few writes took ahead of time is not kept ahead.
    writer.paced_by_clock = writer.empty_after_write >= UNPACED_AFTER;
}

// Tops the device up: every frame the mixer made reaches it once, in order,
// also across an underrun (the frames the device did not take are written
// after it is prepared again).
void fill()
{
    snd_pcm_sframes_t room = room_now();
    snd_pcm_uframes_t wrote = 0;
    while (room > 0 && !stopping.load()) {
        if (writer.unwritten == 0) {
            _mix_some_samples(reinterpret_cast<uintptr_t>(writer.mixed.data()), 0, writer.format.is_signed);
            writer.unwritten = writer.mix_frames;
        }
        const snd_pcm_uframes_t offset = writer.mix_frames - writer.unwritten;
        const snd_pcm_uframes_t count = std::min<snd_pcm_uframes_t>(writer.unwritten, static_cast<snd_pcm_uframes_t>(room));
        const snd_pcm_sframes_t done = snd_pcm_writei(
            writer.pcm, writer.mixed.data() + offset * static_cast<snd_pcm_uframes_t>(writer.bytes_per_frame), count);
        if (done == -EAGAIN)
            break;
        if (done < 0) {
            recover(static_cast<int>(done));
            room = room_now();
            continue;
        }
        if (writer.written == 0)
            clock_gettime(CLOCK_MONOTONIC, &writer.first_write);
        writer.unwritten -= static_cast<snd_pcm_uframes_t>(done);
        writer.written += static_cast<std::uint64_t>(done);
        wrote += static_cast<snd_pcm_uframes_t>(done);
        room -= done;
    }
    note_pacing(wrote);
}

void ask_for_real_time()
{
    sched_param param{};
    param.sched_priority = REALTIME_PRIORITY;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);   // refused without the right: runs as it is
}

// Opens the device with the calling thread at the writer's priority for
// the while: a plugin that starts a thread of its own to reach a sound
// server (PulseAudio's) gives it the opener's scheduling, and the writer is
// only ever woken as promptly as that thread runs.
int open_device_in_time()
{
    int policy;
    sched_param before{};
    pthread_getschedparam(pthread_self(), &policy, &before);
    ask_for_real_time();
    const int result = open_device(&writer.pcm);
    pthread_setschedparam(pthread_self(), policy, &before);
    return result;
}

// Sleeps until the device has room for a fragment, or the driver stops.
void wait_for_room()
{
    const nfds_t device_fds = writer.fds.size() - 1;
    const int fragment_ms = static_cast<int>(writer.mix_frames * 1000 / writer.rate) + 1;
    if (writer.paced_by_clock) {
        poll(&writer.fds[device_fds], 1, fragment_ms / 2 + 1);
        return;
    }
    // A device that has not started yet, or one that never wakes its
    // sleepers, is looked at again after a buffer's time.
    const int longest = static_cast<int>(writer.buffer * 1000 / writer.rate) + 1;
    if (poll(writer.fds.data(), writer.fds.size(), longest) > 0 && !stopping.load()) {
        unsigned short revents = 0;
        snd_pcm_poll_descriptors_revents(writer.pcm, writer.fds.data(), static_cast<unsigned>(device_fds), &revents);
        if (revents & POLLERR)
            recover(snd_pcm_state(writer.pcm) == SND_PCM_STATE_SUSPENDED ? -ESTRPIPE : -EPIPE);
    }
}

void *write_sound(void *)
{
    ask_for_real_time();
    while (!stopping.load()) {
        fill();
        wait_for_room();
    }
    return nullptr;
}

bool start_thread()
{
    if (pipe2(writer.stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Can not start the sound thread"));
        return false;
    }
    const int count = snd_pcm_poll_descriptors_count(writer.pcm);
    if (count <= 0) {
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Invalid poll descriptors count"));
        return false;
    }
    writer.fds.assign(static_cast<std::size_t>(count) + 1, pollfd{});
    snd_pcm_poll_descriptors(writer.pcm, writer.fds.data(), static_cast<unsigned>(count));
    writer.fds.back() = {writer.stop_pipe[0], POLLIN, 0};
    // Signals are the main thread's business: the writer never runs a handler.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    stopping.store(false);
    writer.thread_running = pthread_create(&writer.thread, nullptr, write_sound, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!writer.thread_running)
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Can not start the sound thread"));
    return writer.thread_running;
}

void close_everything()
{
    if (writer.thread_running) {
        stopping.store(true);
        const char wake = 1;
        if (write(writer.stop_pipe[1], &wake, 1) < 0) {
            // The pipe is never full before the first write; the flag alone stops the thread at its next wake.
        }
        pthread_join(writer.thread, nullptr);
        writer.thread_running = false;
    }
    for (int &fd : writer.stop_pipe)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    if (writer.pcm) {
        snd_pcm_close(writer.pcm);
        writer.pcm = nullptr;
    }
    writer.fds.clear();
    writer.mixed.clear();
    writer.mixed.shrink_to_fit();
}

int init(int input, int voices)
{
    if (input) {
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Input is not supported"));
        return -1;
    }
    writer = {};
    if (open_device_in_time() < 0) {
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Can not open card/pcm device"));
        return -1;
    }
    const int bits = _sound_bits == 8 ? 8 : 16;
    const int channels = _sound_stereo ? 2 : 1;
    writer.rate = _sound_freq > 0 ? static_cast<unsigned>(_sound_freq) : DEFAULT_RATE;
    writer.channels = channels;
    writer.bytes_per_frame = bits / 8 * channels;
    choose_buffer();
    if (!pick_format(bits) || !configure(writer.fragments)) {
        close_everything();
        return -1;
    }
    // The mixer makes a device fragment at a time, as for the library's driver.
    writer.mix_frames = std::min(writer.buffer, std::max<snd_pcm_uframes_t>(1, writer.buffer / writer.fragments));
    writer.mixed.assign(writer.mix_frames * static_cast<snd_pcm_uframes_t>(writer.bytes_per_frame), 0);
    writer_driver.voices = voices;
    if (_mixer_init(static_cast<int>(writer.mix_frames) * channels, static_cast<int>(writer.rate), channels == 2,
                    bits == 16, &writer_driver.voices) != 0) {
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Can not init software mixer"));
        close_everything();
        return -1;
    }
    snd_pcm_prepare(writer.pcm);
    if (!start_thread()) {
        close_everything();
        _mixer_exit();
        return -1;
    }
    uszprintf(description, sizeof description, "ALSA, the player's writer, device '%s': %d bits, %s, %u Hz, %s",
              device_name(), bits, writer.format.is_signed ? "signed" : "unsigned", writer.rate,
              channels == 2 ? "stereo" : "mono");
    digi_driver->desc = description;
    return 0;
}

void exit_driver(int input)
{
    if (input)
        return;
    close_everything();
    _mixer_exit();
}

int buffer_size()
{
    return static_cast<int>(writer.mix_frames);
}

DIGI_DRIVER make_driver()
{
    DIGI_DRIVER d = library_mixer_driver();
    d.id = WRITER_ID;
    d.name = d.desc = empty_string;
    d.ascii_name = "ALSA (the player's writer)";
    d.detect = detect;
    d.init = init;
    d.exit = exit_driver;
    d.buffer_size = buffer_size;
    return d;
}

}  // namespace

void add_sound_writer()
{
    static bool added = false;
    if (added)
        return;
    added = true;
    writer_driver = make_driver();
    // First in the list, so that autodetection tries it before the library's own.
    _unix_register_digi_driver(WRITER_ID, &writer_driver, TRUE, TRUE);
}
