/*
 * Writes the track through libsndfile onto a descriptor, using callbacks of its own so that the
 * errno of a failed write is kept in the writer. After open_wav come the pieces, then either
 * close_wav or abandon_wav, which both give up the descriptor.
 */
#include "wav_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_writing.h"
#include "sound_mix.h"

namespace {

constexpr std::int64_t BYTES_PER_FRAME = 4;
// A WAV's RIFF size counts everything after its first 8 bytes: the form
// type, the format chunk and the data chunk's header, 36 bytes, then the samples.
constexpr std::int64_t LARGEST_WAV_DATA = 0xffffffffLL - 36;

wav_writer &writer_of(void *user)
{
    return *static_cast<wav_writer *>(user);
}

sf_count_t file_length(void *user)
{
    struct stat info {};
    return fstat(writer_of(user).fd, &info) == 0 ? info.st_size : -1;
}

sf_count_t seek(sf_count_t offset, int whence, void *user)
{
    return lseek(writer_of(user).fd, offset, whence);
}

sf_count_t read_bytes(void *into, sf_count_t count, void *user)
{
    const ssize_t n = read(writer_of(user).fd, into, static_cast<std::size_t>(count));
    return n < 0 ? 0 : n;
}

// After one failure nothing more is written, and the 0 returned tells libsndfile so; the first
// errno stays.
sf_count_t write_bytes(const void *bytes, sf_count_t count, void *user)
{
    wav_writer &w = writer_of(user);
    if (w.failure == 0 && !write_all(w.fd, bytes, static_cast<std::size_t>(count)))
        w.failure = errno;
    return w.failure == 0 ? count : 0;
}

sf_count_t position(void *user)
{
    return lseek(writer_of(user).fd, 0, SEEK_CUR);
}

SF_VIRTUAL_IO through_fd = {file_length, seek, read_bytes, write_bytes, position};

// EIO stands in when libsndfile fails with no errno recorded.
std::string failure_text(const wav_writer &w)
{
    return cannot_write(w.shown, w.failure != 0 ? w.failure : EIO);
}

}  // namespace

wav_container container_for(std::int64_t frames)
{
    // 1073741814 frames take 4294967256 bytes and still fit a WAV; one frame more needs RF64.
    return frames * BYTES_PER_FRAME > LARGEST_WAV_DATA ? wav_container::rf64 : wav_container::wav;
}

const char *container_name(wav_container c)
{
    return c == wav_container::rf64 ? "RF64" : "WAV";
}

bool open_wav(wav_writer &w, int fd, const std::string &shown, wav_container container, std::string &error)
{
    w.fd = fd;
    w.shown = shown;
    w.failure = 0;
    SF_INFO info{};
    info.samplerate = MIX_RATE;
    info.channels = 2;
    info.format = (container == wav_container::rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    // libsndfile keeps this pointer to w for its callbacks, so w must not move until the file is
    // closed.
    w.file = sf_open_virtual(&through_fd, SFM_WRITE, &info, &w);
    if (w.file)
        return true;
    error = w.failure != 0 ? failure_text(w) : "cannot write " + shown + ": " + sf_strerror(nullptr);
    // Closes fd as well, so the caller must not close it after a failed open.
    abandon_wav(w);
    return false;
}

bool write_wav_piece(wav_writer &w, const std::vector<std::int16_t> &samples, std::string &error)
{
    const auto frames = static_cast<sf_count_t>(samples.size() / 2);
    if (sf_writef_short(w.file, samples.data(), frames) == frames && w.failure == 0)
        return true;
    error = failure_text(w);
    return false;
}

bool close_wav(wav_writer &w, std::string &error)
{
    // Must come before fd is taken away: sf_close still writes the header through the callbacks.
    const bool closed = sf_close(w.file) == 0;
    w.file = nullptr;
    const int fd = w.fd;
    w.fd = -1;
    if (closed && w.failure == 0 && !sync_to_disk(fd))
        w.failure = errno;
    // Closed whatever failed before, but an earlier errno is kept for the message.
    if (close(fd) != 0 && w.failure == 0)
        w.failure = errno;
    if (closed && w.failure == 0)
        return true;
    error = failure_text(w);
    return false;
}

void abandon_wav(wav_writer &w)
{
    // The resets below make a repeated call harmless.
    if (w.file)
        sf_close(w.file);
    w.file = nullptr;
    if (w.fd >= 0)
        close(w.fd);
    w.fd = -1;
}
