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
// The device's buffer is as long as the sound may ever trail its picture,
// about 55 ms, but the writer keeps it filled only to a level that starts
// short. Each time the device runs dry the level rises by a fragment: a
// busy machine costs a little sync, not a dropout each time. It rises
// while the sound has stopped anyway, so rising costs no further gap. After
// a long stretch without one it falls back a fragment at a time, simply by
// writing a fragment less, so that one stall does not cost sync for the
// rest of the film. Running dry is read from the device itself, whatever
// it reports: a sound server's plugin may play silence instead of saying
// so. A user whose allegro.cfg sets alsa_fragsize or alsa_numfrags gets
// that buffer, sized as the library's own driver would size it, always
// full.
//
// Some plugins keep their descriptor readable while there is no room (that
// of PipeWire, which also takes the sound in the graph's quanta): there the
// writer sleeps by the device's clock until the room it waits for is due,
// instead of asking again at once.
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
// The level starts at this many fragments, 35 ms, and rises by one each
// time the device runs dry, up to the ceiling: broadcast practice allows
// sound 60 ms behind its picture, and the sound server adds a few
// milliseconds more. A fragment less, and an ordinary user's player ran
// dry through PulseAudio while two other programs kept its cores busy.
constexpr unsigned FIRST_FRAGMENTS = 6;
constexpr unsigned CEILING_MS = 55;
// After this long without running dry the level falls by a fragment, and
// by one more each FALL_EVERY_MS after that while it stays clean.
constexpr unsigned CLEAN_STRETCH_MS = 10000;
constexpr unsigned FALL_EVERY_MS = 2000;
// One stall is counted once: the device tells of it in several ways, one
// after another, as the writer catches up.
constexpr unsigned ONE_STALL_MS = 100;
// A wake-up this much later than the sound that was queued means the
// device played nothing for a while, whether it says so or not.
constexpr double LATE_BY_S = 0.002;
// PipeWire's graph quantum through its own ALSA plugin (see configure()):
// 23 ms. At one fragment, 5.8 ms, an ordinary user's player on two busy
// cores of a loaded machine missed 4 to 88 of the graph's cycles a showing,
// each a dropout; at four, some 8 ms more sync against one or none.
constexpr snd_pcm_uframes_t QUANTUM_FRAGMENTS = 4;
// The library's sizing when allegro.cfg sets only alsa_numfrags.
constexpr unsigned LIBRARY_BUFFER_MS = 100;
constexpr unsigned LIBRARY_NUMFRAGS = 5;
// Writes in a row that leave nothing queued before the device counts as
// one with no sound clock of its own.
constexpr int UNPACED_AFTER = 4;
// Low among real-time threads: a player, not an audio server.
constexpr int REALTIME_PRIORITY = 10;
// Between tries to bring back a device that fails.
constexpr int RETRY_MS = 10;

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
    snd_pcm_uframes_t fragment = FRAGMENT;   // asked of the device, then as granted
    unsigned fragments = FIRST_FRAGMENTS;    // the level kept queued, in fragments
    unsigned least_fragments = FIRST_FRAGMENTS;
    unsigned most_fragments = FIRST_FRAGMENTS;
    snd_pcm_uframes_t buffer = 0;            // the device's buffer as granted, frames

    std::vector<unsigned char> mixed;        // one fragment from the library's mixer
    snd_pcm_uframes_t mix_frames = FRAGMENT;
    snd_pcm_uframes_t unwritten = 0;         // its frames not yet taken by the device

    // Times in seconds on the monotonic clock.
    bool paced_by_clock = false;
    int empty_after_write = 0;
    double first_write = 0;                  // when the device took its first frame
    std::uint64_t written = 0;               // frames it has taken since

    double clean_since = -1e9;               // when it last ran dry, or the level last fell
    double dry_at = -1;                      // when what it was last seen to hold runs out; -1 not playing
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

// The user's buffer, sized as the library sizes it, or a short fragment
// and a buffer as long as the ceiling.
void choose_buffer()
{
    writer.adaptive = !user_sets_buffer();
    if (writer.adaptive) {
        writer.fragment = FRAGMENT;
        writer.least_fragments = FIRST_FRAGMENTS;
        const snd_pcm_uframes_t ceiling = writer.rate * CEILING_MS / 1000;
        writer.most_fragments = std::max(writer.least_fragments, static_cast<unsigned>(ceiling / writer.fragment));
        return;
    }
    writer.fragment = static_cast<snd_pcm_uframes_t>(std::max(0, get_config_int("sound", "alsa_fragsize", 0)));
    writer.most_fragments =
        static_cast<unsigned>(std::max(1, get_config_int("sound", "alsa_numfrags", LIBRARY_NUMFRAGS)));
    if (writer.fragment == 0) {
        const snd_pcm_uframes_t size = writer.rate * LIBRARY_BUFFER_MS / 1000 / writer.most_fragments;
        writer.fragment = 1;
        while (writer.fragment < size)
            writer.fragment <<= 1;
    }
    writer.least_fragments = writer.most_fragments;
}

snd_pcm_uframes_t level()
{
    return std::min(writer.buffer, writer.fragment * writer.fragments);
}

// The device starts once the level is queued, and wakes the writer as soon
// as a fragment of it has been played (or, before it is first prepared,
// after `first_wake` frames).
bool set_wake_up(snd_pcm_uframes_t first_wake = 0)
{
    snd_pcm_sw_params_t *sw;
    snd_pcm_sw_params_alloca(&sw);
    const snd_pcm_uframes_t wake =
        first_wake ? first_wake : std::min(writer.buffer, writer.buffer - level() + writer.fragment);
    int err;
    if ((err = snd_pcm_sw_params_current(writer.pcm, sw)) < 0 ||
        (err = snd_pcm_sw_params_set_start_threshold(writer.pcm, sw, level())) < 0 ||
        (err = snd_pcm_sw_params_set_avail_min(writer.pcm, sw, wake)) < 0 ||
        (err = snd_pcm_sw_params(writer.pcm, sw)) < 0)
        return fail("the device refused its wake-up", err);
    return true;
}

// Sets the device up for the buffer chosen, at its first level. Until it
// is first prepared (init()) it wakes the writer after QUANTUM_FRAGMENTS:
// PipeWire's plugin makes the mark it finds then its graph's quantum, and
// each quantum the graph waits that long at most for the plugin's thread in
// the player, an ordinary one. Once prepared, the writer's own mark
// replaces it.
bool configure()
{
    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_uframes_t fragment = writer.fragment;
    unsigned fragments = writer.most_fragments;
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
    writer.fragment = std::max<snd_pcm_uframes_t>(1, fragment);
    writer.most_fragments = std::max(1u, static_cast<unsigned>(writer.buffer / writer.fragment));
    writer.least_fragments = std::min(writer.least_fragments, writer.most_fragments);
    writer.fragments = writer.least_fragments;
    return set_wake_up(writer.adaptive ? QUANTUM_FRAGMENTS * writer.fragment : 0);
}

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Sleeps for `seconds` unless the driver is stopped meanwhile.
void rest_unless_stopped(double seconds)
{
    const auto ns = static_cast<long long>(std::max(0.0, seconds) * 1e9);
    const timespec span{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    ppoll(&writer.fds.back(), 1, &span, nullptr);
}

// The device ran dry, told or found: one fragment more is kept queued
// from now on, counted once for a stall however many ways it shows.
void ran_dry()
{
    if (!writer.adaptive || (now() - writer.clean_since) * 1000 < ONE_STALL_MS)
        return;
    writer.clean_since = now();
    if (writer.fragments < writer.most_fragments) {
        ++writer.fragments;
        set_wake_up();
    }
}

// After a long clean stretch: a fragment less, which the device plays out
// of what it holds while the writer writes nothing for a fragment's time.
void fall_back_when_clean()
{
    if (!writer.adaptive || writer.fragments <= writer.least_fragments ||
        (now() - writer.clean_since) * 1000 < CLEAN_STRETCH_MS)
        return;
    --writer.fragments;
    set_wake_up();
    // The next falls after FALL_EVERY_MS more, unless it runs dry meanwhile.
    writer.clean_since = now() - (CLEAN_STRETCH_MS - FALL_EVERY_MS) / 1000.0;
}

// After the device ran dry or was suspended: ready to play again. A
// device that cannot be made ready (its sound server gone) is tried again
// a little later, not at once: the thread may be running at real-time
// priority.
void recover(int err)
{
    if (err == -ESTRPIPE)
        while (snd_pcm_resume(writer.pcm) == -EAGAIN && !stopping.load())
            rest_unless_stopped(RETRY_MS / 1000.0);
    if (err == -EPIPE)
        ran_dry();
    writer.dry_at = -1;
    if (snd_pcm_prepare(writer.pcm) < 0)
        rest_unless_stopped(RETRY_MS / 1000.0);
}

// What the device says of the sound it still holds, each time the writer
// looks: nothing left while it plays, or a look later than the moment what
// it held last time ran out, means it ran dry though it may not say so.
void look_for_dropout(snd_pcm_sframes_t avail)
{
    // A device that takes everything at once is no sign of a dropout.
    if (avail < 0 || writer.paced_by_clock || writer.empty_after_write > 0 ||
        snd_pcm_state(writer.pcm) != SND_PCM_STATE_RUNNING) {
        writer.dry_at = -1;
        return;
    }
    const double t = now();
    const bool empty = avail >= static_cast<snd_pcm_sframes_t>(writer.buffer);
    const bool late = writer.dry_at >= 0 && t > writer.dry_at + LATE_BY_S;
    if (empty || late)
        ran_dry();
    else
        fall_back_when_clean();
    writer.dry_at = t + static_cast<double>(static_cast<snd_pcm_sframes_t>(writer.buffer) - avail) / writer.rate;
}

// Frames the device may take now: what brings it up to the level or, on a
// device with no clock of its own, what keeps it a fragment ahead of real
// time. -1: the device ran dry and was recovered.
snd_pcm_sframes_t room_now()
{
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(writer.pcm);
    if (avail < 0) {
        recover(static_cast<int>(avail));
        return -1;
    }
    look_for_dropout(avail);
    const auto unfilled = static_cast<snd_pcm_sframes_t>(writer.buffer - level());
    const snd_pcm_sframes_t room = std::max<snd_pcm_sframes_t>(0, avail - unfilled);
    if (!writer.paced_by_clock)
        return room;
    const double due = (now() - writer.first_write) * writer.rate + static_cast<double>(writer.mix_frames);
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
            writer.first_write = now();
        writer.unwritten -= static_cast<snd_pcm_uframes_t>(done);
        writer.written += static_cast<std::uint64_t>(done);
        wrote += static_cast<snd_pcm_uframes_t>(done);
        room -= done;
        look_for_dropout(snd_pcm_avail_update(writer.pcm));   // a write may keep the writer long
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

// Frames the device has yet to play before the writer tops it up by a
// fragment.
snd_pcm_sframes_t short_of_room(snd_pcm_sframes_t avail)
{
    return static_cast<snd_pcm_sframes_t>(writer.buffer - level() + writer.fragment) - avail;
}

// Sleeps until the device has room for a fragment, or the driver stops.
void wait_for_room()
{
    const nfds_t device_fds = writer.fds.size() - 1;
    if (writer.paced_by_clock) {
        rest_unless_stopped(static_cast<double>(writer.mix_frames) / writer.rate / 2);
        return;
    }
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(writer.pcm);
    if (avail < 0)
        return;   // fill() recovers it
    look_for_dropout(avail);
    // A device that has not started yet, or one that never wakes its
    // sleepers, is looked at again after a buffer's time.
    const int longest = static_cast<int>(writer.buffer * 1000 / writer.rate) + 1;
    if (poll(writer.fds.data(), writer.fds.size(), longest) <= 0 || stopping.load())
        return;
    unsigned short revents = 0;
    snd_pcm_poll_descriptors_revents(writer.pcm, writer.fds.data(), static_cast<unsigned>(device_fds), &revents);
    if (revents & POLLERR) {
        recover(snd_pcm_state(writer.pcm) == SND_PCM_STATE_SUSPENDED ? -ESTRPIPE : -EPIPE);
        return;
    }
    // Woken with less room than it waits for, whatever the descriptor
    // said: by the device's clock, the room is due after the frames it
    // lacks have played.
    const snd_pcm_sframes_t still = snd_pcm_avail_update(writer.pcm);
    if (still >= 0 && short_of_room(still) > 0)
        rest_unless_stopped(static_cast<double>(short_of_room(still)) / writer.rate);
}

void *write_sound(void *)
{
    ask_for_real_time();
    pthread_setname_np(pthread_self(), "varo-sound");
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
    if (!pick_format(bits) || !configure()) {
        close_everything();
        return -1;
    }
    // The mixer makes a device fragment at a time, as for the library's driver.
    writer.mix_frames = std::min(writer.buffer, writer.fragment);
    writer.mixed.assign(writer.mix_frames * static_cast<snd_pcm_uframes_t>(writer.bytes_per_frame), 0);
    writer_driver.voices = voices;
    if (_mixer_init(static_cast<int>(writer.mix_frames) * channels, static_cast<int>(writer.rate), channels == 2,
                    bits == 16, &writer_driver.voices) != 0) {
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, get_config_text("Can not init software mixer"));
        close_everything();
        return -1;
    }
    snd_pcm_prepare(writer.pcm);
    if ((writer.adaptive && !set_wake_up()) || !start_thread()) {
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
