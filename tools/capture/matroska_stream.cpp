/*
 * Builds in memory the bytes that frame a streamed Matroska file: a head sent once, then a short
 * head before each block of picture or sound data. put_id and put_size write the two parts that
 * open an element, element joins them to its content, and the other helpers turn numbers and whole
 * tracks into elements. Nested elements are built from the inside out, as each one's size stands
 * before its content. No state is kept between calls, so the caller must keep the order: the head
 * first, then each block head followed by its data.
 */
#include "matroska_stream.h"

#include <cstring>

namespace {

// Element ids, as the Matroska format numbers them.
constexpr std::uint32_t EBML = 0x1A45DFA3, EBML_VERSION = 0x4286, EBML_READ_VERSION = 0x42F7,
                        EBML_MAX_ID_LENGTH = 0x42F2, EBML_MAX_SIZE_LENGTH = 0x42F3, DOC_TYPE = 0x4282,
                        DOC_TYPE_VERSION = 0x4287, DOC_TYPE_READ_VERSION = 0x4285;
constexpr std::uint32_t SEGMENT = 0x18538067, INFO = 0x1549A966, TIMECODE_SCALE = 0x2AD7B1,
                        MUXING_APP = 0x4D80, WRITING_APP = 0x5741;
constexpr std::uint32_t TRACKS = 0x1654AE6B, TRACK_ENTRY = 0xAE, TRACK_NUMBER = 0xD7, TRACK_UID = 0x73C5,
                        TRACK_TYPE = 0x83, CODEC_ID = 0x86, VIDEO = 0xE0, PIXEL_WIDTH = 0xB0,
                        PIXEL_HEIGHT = 0xBA, COLOUR_SPACE = 0x2EB524, AUDIO = 0xE1, SAMPLING_FREQUENCY = 0xB5,
                        CHANNELS = 0x9F, BIT_DEPTH = 0x6264;
constexpr std::uint32_t CLUSTER = 0x1F43B675, CLUSTER_TIMECODE = 0xE7, SIMPLE_BLOCK = 0xA3;
constexpr int TRACK_TYPE_VIDEO = 1, TRACK_TYPE_AUDIO = 2;
constexpr std::uint64_t NANOSECONDS_PER_TICK = 1000;   // a tick is a microsecond
constexpr unsigned char KEY_FRAME = 0x80;

// An id already carries its length marker in its top bits, so it goes out as it is, high byte
// first, in as few bytes as hold it: 0x4286 becomes 42 86, and 0x2AD7B1 takes three bytes.
void put_id(std::string &out, std::uint32_t id)
{
    int bytes = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
    while (bytes-- > 0)
        out += static_cast<char>((id >> (8 * bytes)) & 0xFF);
}

// A size as the format's variable-length number: the length marker bit,
// then the value; a value of all ones is reserved for "unknown".
void put_size(std::string &out, std::uint64_t size)
{
    // Each byte of length gives seven bits of value, less the reserved all-ones value: 126 fits
    // one byte as FE, while 127 moves to two as 40 7F.
    int length = 1;
    while (length < 8 && size >= (std::uint64_t{1} << (7 * length)) - 1)
        ++length;
    const std::uint64_t coded = size | (std::uint64_t{1} << (7 * length));
    for (int i = length - 1; i >= 0; --i)
        out += static_cast<char>((coded >> (8 * i)) & 0xFF);
}

std::string element(std::uint32_t id, const std::string &content)
{
    std::string out;
    put_id(out, id);
    put_size(out, content.size());
    return out + content;
}

std::string unsigned_element(std::uint32_t id, std::uint64_t value)
{
    std::string bytes;
    // Testing after the first byte gives zero one byte of content rather than none; 1000 becomes
    // 03 E8.
    do {
        bytes.insert(bytes.begin(), static_cast<char>(value & 0xFF));
        value >>= 8;
    } while (value != 0);
    return element(id, bytes);
}

std::string float_element(std::uint32_t id, double value)
{
    // The double's own bits, sent high byte first whatever the machine's byte order: 48000 becomes
    // 40 E7 70 and five zero bytes.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    std::string bytes;
    for (int i = 7; i >= 0; --i)
        bytes += static_cast<char>((bits >> (8 * i)) & 0xFF);
    return element(id, bytes);
}

std::string track(int number, int type, const char *codec, const std::string &settings)
{
    return element(TRACK_ENTRY, unsigned_element(TRACK_NUMBER, static_cast<std::uint64_t>(number)) +
                                    unsigned_element(TRACK_UID, static_cast<std::uint64_t>(number)) +
                                    unsigned_element(TRACK_TYPE, static_cast<std::uint64_t>(type)) +
                                    element(CODEC_ID, codec) + settings);
}

}  // namespace

std::string matroska_head(int width, int height, const char fourcc[4], int sound_rate)
{
    const std::string ebml =
        element(EBML, unsigned_element(EBML_VERSION, 1) + unsigned_element(EBML_READ_VERSION, 1) +
                          unsigned_element(EBML_MAX_ID_LENGTH, 4) + unsigned_element(EBML_MAX_SIZE_LENGTH, 8) +
                          element(DOC_TYPE, "matroska") + unsigned_element(DOC_TYPE_VERSION, 4) +
                          unsigned_element(DOC_TYPE_READ_VERSION, 2));
    const std::string info = element(INFO, unsigned_element(TIMECODE_SCALE, NANOSECONDS_PER_TICK) +
                                               element(MUXING_APP, "varo-capture") +
                                               element(WRITING_APP, "varo-capture"));
    std::string tracks = track(PICTURE_TRACK, TRACK_TYPE_VIDEO, "V_UNCOMPRESSED",
                               element(VIDEO, unsigned_element(PIXEL_WIDTH, static_cast<std::uint64_t>(width)) +
                                                  unsigned_element(PIXEL_HEIGHT, static_cast<std::uint64_t>(height)) +
                                                  element(COLOUR_SPACE, std::string(fourcc, 4))));
    if (sound_rate > 0)
        tracks += track(SOUND_TRACK, TRACK_TYPE_AUDIO, "A_PCM/INT/LIT",
                        element(AUDIO, float_element(SAMPLING_FREQUENCY, sound_rate) + unsigned_element(CHANNELS, 2) +
                                           unsigned_element(BIT_DEPTH, 16)));
    // The segment's size is not known while streaming: all ones says so.
    std::string head = ebml;
    put_id(head, SEGMENT);
    // Spelled out because put_size keeps clear of the all-ones value: 01 marks an eight-byte size,
    // and the 56 bits after it are all set.
    head += std::string(1, '\x01') + std::string(7, '\xFF');
    return head + info + element(TRACKS, tracks);
}

// The sizes of the cluster and the block count `size` bytes that are not in the returned string,
// so exactly that many must follow it. With size 100 at time 0, the block counts 4 + 100 = 104,
// and the cluster counts 3 for its time, 6 for the block's opening and the 100, so 109.
std::string matroska_block_head(int track_number, std::int64_t at_us, std::size_t size)
{
    // One cluster per block, so each block's time is the cluster's own and
    // its offset from it is 0.
    const std::string timecode = unsigned_element(CLUSTER_TIMECODE, static_cast<std::uint64_t>(at_us));
    std::string block_head;
    block_head += static_cast<char>(0x80 | track_number);   // the track as a one-byte variable-length number
    block_head += std::string(2, '\0');
    block_head += static_cast<char>(KEY_FRAME);
    std::string simple_block;
    put_id(simple_block, SIMPLE_BLOCK);
    put_size(simple_block, block_head.size() + size);
    simple_block += block_head;

    std::string out;
    put_id(out, CLUSTER);
    put_size(out, timecode.size() + simple_block.size() + size);
    return out + timecode + simple_block;
}
