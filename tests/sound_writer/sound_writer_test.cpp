// The player's ALSA writer alone: a rising ramp played through the
// library's mixer reaches the device whole, every frame once and in order,
// although the device keeps the writer waiting 50 ms in one write and then
// says it ran dry meanwhile. The device is ALSA's file plugin over the null
// device; the stall is this program's own snd_pcm_writei, which the writer
// links to in place of alsa-lib's.

#include <allegro.h>
#include <dlfcn.h>
#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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

}  // namespace

// The device: alsa-lib's write, but once the writer waits 50 ms and is told
// the device ran dry, having taken nothing.
extern "C" snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t *pcm, const void *buffer, snd_pcm_uframes_t size)
{
    using write_call = snd_pcm_sframes_t (*)(snd_pcm_t *, const void *, snd_pcm_uframes_t);
    static const auto real = reinterpret_cast<write_call>(dlsym(RTLD_NEXT, "snd_pcm_writei"));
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
    if (!getenv("KEEP")) std::remove(capture.c_str());
    std::remove(conf.c_str());
    rmdir(folder);
    std::printf("%zu frames captured, the ramp %zu frames from frame %zu rising %d a frame, %d writes\n",
                left.size(), heard, start, first_step, writes);
    return failures ? 1 : 0;
}
