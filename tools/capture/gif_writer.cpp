#include "gif_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "file_writing.h"
#include "resources/screen_size.h"
#include "virtual_stage/screen_colours.h"

namespace {

constexpr int MOST_CODES = 4096;              // 12-bit codes
constexpr int LONGEST_DELAY_CS = 65535;       // a frame's delay is 16 bits
// Browsers show a frame of a shorter delay for a tenth of a second: at more
// than 50 pictures a second, a picture that would last less comes on in
// the place of the one before.
constexpr int SHORTEST_DELAY_CS = 2;
constexpr std::size_t WRITTEN_AT = 1 << 20;   // bytes gathered before a write
constexpr std::uint32_t NOT_SHOWN = 0xFF000000u;  // no colour: the canvas before the first frame

// GIF's LZW, codes packed from the low bit up into blocks of 255 bytes.
class lzw_coder {
public:
    explicit lzw_coder(std::string &out) : out_(out) {}

    void code(const unsigned char *pixels, std::size_t count)
    {
        out_ += static_cast<char>(8);   // the smallest code size: 8-bit pixels
        block_at_ = out_.size();
        out_ += '\0';
        bits_ = 0;
        bits_held_ = 0;
        reset();
        emit(CLEAR);
        int prefix = pixels[0];
        for (std::size_t i = 1; i < count; ++i) {
            const int c = pixels[i];
            const std::uint32_t key = static_cast<std::uint32_t>(prefix) << 8 | static_cast<std::uint32_t>(c);
            std::uint32_t slot = (key * 2654435761u) >> (32 - HASH_BITS);
            while (keys_[slot] != EMPTY && keys_[slot] != key)
                slot = (slot + 1) & (HASH_SIZE - 1);
            if (keys_[slot] == key) {
                prefix = codes_[slot];
                continue;
            }
            emit(prefix);
            // The decoder widens its codes once it has this many: so does the
            // coder, and it starts afresh before the table is full.
            if (next_ >= (1 << width_) && width_ < 12)
                ++width_;
            if (next_ >= MOST_CODES - 1) {
                emit(CLEAR);
                reset();
            } else {
                keys_[slot] = key;
                codes_[slot] = static_cast<std::uint16_t>(next_++);
            }
            prefix = c;
        }
        emit(prefix);
        if (next_ >= (1 << width_) && width_ < 12)
            ++width_;
        emit(END);
        if (bits_held_ > 0)
            put_byte(static_cast<unsigned char>(bits_));
        end_block();
        out_ += '\0';   // no more blocks
    }

private:
    static constexpr int CLEAR = 256, END = 257;
    static constexpr int HASH_BITS = 13;
    static constexpr std::uint32_t HASH_SIZE = 1u << HASH_BITS;
    static constexpr std::uint32_t EMPTY = 0xFFFFFFFFu;

    void reset()
    {
        std::memset(keys_, 0xFF, sizeof keys_);
        next_ = END + 1;
        width_ = 9;
    }

    void emit(int value)
    {
        bits_ |= static_cast<std::uint32_t>(value) << bits_held_;
        bits_held_ += width_;
        while (bits_held_ >= 8) {
            put_byte(static_cast<unsigned char>(bits_ & 0xFF));
            bits_ >>= 8;
            bits_held_ -= 8;
        }
    }

    void put_byte(unsigned char b)
    {
        if (out_.size() - block_at_ - 1 == 255) {
            end_block();
            block_at_ = out_.size();
            out_ += '\0';
        }
        out_ += static_cast<char>(b);
    }

    void end_block() { out_[block_at_] = static_cast<char>(out_.size() - block_at_ - 1); }

    std::string &out_;
    std::size_t block_at_ = 0;
    std::uint32_t bits_ = 0;
    int bits_held_ = 0;
    int next_ = 0;
    int width_ = 9;
    std::uint32_t keys_[HASH_SIZE];
    std::uint16_t codes_[HASH_SIZE];
};

struct picture_now {
    std::vector<unsigned char> pixels;   // palette indices at the GIF's size
    unsigned char colours[256 * 3];
    std::int64_t index = 0;
};

int fd_now = -1;
std::string shown_now;
int width = 0, height = 0, fps_now = 1;
std::vector<int> from_x, from_y;        // the screen's pixel nearest each of the GIF's
std::vector<std::uint32_t> canvas;      // what the display shows, colour by pixel
picture_now pending, incoming;
bool have_pending = false;
bool header_written = false;
unsigned char global_colours[256 * 3];
std::string out;
std::vector<unsigned char> emitted;
std::unique_ptr<lzw_coder> coder;

void put16(std::string &to, int v)
{
    to += static_cast<char>(v & 0xFF);
    to += static_cast<char>(v >> 8 & 0xFF);
}

// The moment picture `index` comes on, in the GIF's hundredths of a second.
std::int64_t centiseconds(std::int64_t index)
{
    return (index * 200 + fps_now) / (2 * fps_now);
}

bool write_out(std::string &error, bool all)
{
    if (out.empty() || (!all && out.size() < WRITTEN_AT))
        return true;
    if (!write_all(fd_now, out.data(), out.size())) {
        error = cannot_write(shown_now, errno);
        return false;
    }
    out.clear();
    return true;
}

void write_header(const unsigned char colours[256 * 3])
{
    std::memcpy(global_colours, colours, sizeof global_colours);
    out += "GIF89a";
    put16(out, width);
    put16(out, height);
    out += static_cast<char>(0xF7);   // a global table of 256 colours, 8 bits each
    out += '\0';                      // background: entry 0
    out += '\0';                      // square pixels
    out.append(reinterpret_cast<const char *>(global_colours), sizeof global_colours);
    // Played over and over, as browsers show a GIF.
    out += "\x21\xFF\x0B" "NETSCAPE2.0" "\x03\x01";
    put16(out, 0);
    out += '\0';
    header_written = true;
}

void write_control(int delay_cs, int transparent)
{
    out += "\x21\xF9\x04";
    // Each frame is drawn over the last and left there.
    out += static_cast<char>(1 << 2 | (transparent >= 0 ? 1 : 0));
    put16(out, delay_cs);
    out += static_cast<char>(transparent >= 0 ? transparent : 0);
    out += '\0';
}

// A frame that changes nothing, for a delay longer than one frame holds.
void write_still(int delay_cs)
{
    write_control(delay_cs, 0);
    out += '\x2C';
    put16(out, 0), put16(out, 0), put16(out, 1), put16(out, 1);
    out += '\0';
    const unsigned char none = 0;
    coder->code(&none, 1);
}

void write_frame(const picture_now &p, std::int64_t delay_cs)
{
    if (!header_written)
        write_header(p.colours);
    std::uint32_t colour_of[256];
    for (int i = 0; i < 256; ++i)
        colour_of[i] = static_cast<std::uint32_t>(p.colours[i * 3]) << 16 |
                       static_cast<std::uint32_t>(p.colours[i * 3 + 1]) << 8 | p.colours[i * 3 + 2];

    // The rectangle of pixels whose colour changes on the display.
    int left = width, right = -1, top = -1, bottom = -1;
    for (int y = 0; y < height; ++y) {
        const unsigned char *row = p.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        const std::uint32_t *shown = canvas.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        int first = 0;
        while (first < width && shown[first] == colour_of[row[first]])
            ++first;
        if (first == width)
            continue;
        int last = width - 1;
        while (shown[last] == colour_of[row[last]])
            --last;
        left = std::min(left, first);
        right = std::max(right, last);
        if (top < 0)
            top = y;
        bottom = y;
    }
    if (top < 0) {
        // Nothing new to see: the time still passes.
        for (; delay_cs > LONGEST_DELAY_CS; delay_cs -= LONGEST_DELAY_CS)
            write_still(LONGEST_DELAY_CS);
        write_still(static_cast<int>(delay_cs));
        return;
    }
    const int w = right - left + 1, h = bottom - top + 1;

    // An index that no changing pixel takes marks those that stay.
    bool used[256] = {};
    for (int y = top; y <= bottom; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (int x = left; x <= right; ++x)
            if (canvas[at + static_cast<std::size_t>(x)] != colour_of[p.pixels[at + static_cast<std::size_t>(x)]])
                used[p.pixels[at + static_cast<std::size_t>(x)]] = true;
    }
    int transparent = -1;
    for (int i = 0; i < 256 && transparent < 0; ++i)
        if (!used[i])
            transparent = i;

    emitted.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    unsigned char *e = emitted.data();
    for (int y = top; y <= bottom; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (int x = left; x <= right; ++x, ++e) {
            const std::size_t i = at + static_cast<std::size_t>(x);
            const std::uint32_t colour = colour_of[p.pixels[i]];
            const bool stays = canvas[i] == colour;
            *e = stays && transparent >= 0 ? static_cast<unsigned char>(transparent) : p.pixels[i];
            canvas[i] = colour;
        }
    }

    write_control(static_cast<int>(std::min<std::int64_t>(delay_cs, LONGEST_DELAY_CS)), transparent);
    out += '\x2C';
    put16(out, left), put16(out, top), put16(out, w), put16(out, h);
    const bool own_table = std::memcmp(p.colours, global_colours, sizeof global_colours) != 0;
    out += static_cast<char>(own_table ? 0x87 : 0x00);
    if (own_table)
        out.append(reinterpret_cast<const char *>(p.colours), sizeof p.colours);
    coder->code(emitted.data(), emitted.size());
    for (delay_cs -= LONGEST_DELAY_CS; delay_cs > 0; delay_cs -= LONGEST_DELAY_CS)
        write_still(static_cast<int>(std::min<std::int64_t>(delay_cs, LONGEST_DELAY_CS)));
}

void take_picture(const BITMAP *picture, const RGB *palette, picture_now &into)
{
    into.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    unsigned char *to = into.pixels.data();
    for (int y = 0; y < height; ++y) {
        const unsigned char *row = picture->line[from_y[static_cast<std::size_t>(y)]];
        if (width == picture->w) {
            std::memcpy(to, row, static_cast<std::size_t>(width));
            to += width;
            continue;
        }
        for (int x = 0; x < width; ++x)
            *to++ = row[from_x[static_cast<std::size_t>(x)]];
    }
    widen_palette(palette, into.colours);
}

// The screen's pixel whose centre is nearest the centre of each of `to` pixels.
std::vector<int> nearest(int from, int to)
{
    std::vector<int> at(static_cast<std::size_t>(to));
    for (int i = 0; i < to; ++i)
        at[static_cast<std::size_t>(i)] = static_cast<int>((2LL * i + 1) * from / (2LL * to));
    return at;
}

}  // namespace

void begin_gif(int fd, const std::string &shown, int w, int h, int fps)
{
    fd_now = fd;
    shown_now = shown;
    width = w;
    height = h;
    fps_now = fps;
    from_x = nearest(SCREEN_W_PX, w);
    from_y = nearest(SCREEN_H_PX, h);
    canvas.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), NOT_SHOWN);
    have_pending = header_written = false;
    out.clear();
    coder = std::make_unique<lzw_coder>(out);
}

bool add_gif_picture(const BITMAP *picture, const RGB *palette, std::int64_t index, std::string &error)
{
    take_picture(picture, palette, incoming);
    incoming.index = index;
    if (have_pending) {
        const std::int64_t delay = centiseconds(index) - centiseconds(pending.index);
        if (delay < SHORTEST_DELAY_CS)
            incoming.index = pending.index;
        else
            write_frame(pending, delay);
    }
    std::swap(pending, incoming);
    have_pending = true;
    return write_out(error, false);
}

bool end_gif(std::int64_t end_index, std::string &error)
{
    if (have_pending)
        write_frame(pending, std::max<std::int64_t>(SHORTEST_DELAY_CS,
                                                    centiseconds(end_index) - centiseconds(pending.index)));
    have_pending = false;
    out += ';';
    return write_out(error, true);
}

void release_gif()
{
    coder.reset();
    out = std::string();
    canvas = std::vector<std::uint32_t>();
    pending = picture_now();
    incoming = picture_now();
    emitted = std::vector<unsigned char>();
}
