#include "datafile_corpus.h"

#include <allegro.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

#include "resources/datafile_layout.h"
#include "datafile_writer.h"

namespace {

constexpr const char *OTHER_PASSWORD = "notthefilm";
// The first datafile format's magic, which the library's loader still reads.
constexpr std::uint32_t OLD_DATAFILE_MAGIC = 0x616C6C2E;

std::string temp_path()
{
    std::string path = (std::filesystem::temp_directory_path() / "varo-corpus-XXXXXX").string();
    const int fd = mkstemp(path.data());
    if (fd >= 0)
        close(fd);
    return path;
}

byte_string read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return byte_string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put32(byte_string &out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

void put16(byte_string &out, std::uint32_t v)
{
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

std::uint32_t get32(const byte_string &s, std::size_t at)
{
    return (std::uint32_t{s[at]} << 24) | (std::uint32_t{s[at + 1]} << 16) | (std::uint32_t{s[at + 2]} << 8) |
           s[at + 3];
}

// Where each object of a stream without properties lies.
struct stream_object {
    std::size_t start;  // its type
    std::size_t body;   // its chunk's data
    std::size_t size;
};

std::vector<stream_object> index_stream(const byte_string &s)
{
    std::vector<stream_object> objects;
    std::size_t at = 8;
    while (at + 12 <= s.size()) {
        const std::size_t size = get32(s, at + 4);
        objects.push_back({at, at + 12, size});
        at += 12 + size;
    }
    return objects;
}

byte_string object_bytes(std::uint32_t type, const byte_string &body)
{
    byte_string out;
    put32(out, type);
    put32(out, static_cast<std::uint32_t>(body.size()));
    put32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

byte_string bitmap_body(int bits, int w, int h)
{
    byte_string body;
    put16(body, static_cast<std::uint32_t>(bits));
    put16(body, static_cast<std::uint32_t>(w));
    put16(body, static_cast<std::uint32_t>(h));
    const int bytes_per_pixel = bits == 8 ? 1 : bits <= 16 ? 2 : bits == 24 ? 3 : 4;
    body.resize(body.size() + static_cast<std::size_t>(w) * h * bytes_per_pixel, 0x11);
    return body;
}

// The stream with object `position` replaced by `replacement` (whole object bytes).
byte_string replace_object(const byte_string &s, std::size_t position, const byte_string &replacement)
{
    const std::vector<stream_object> objects = index_stream(s);
    const stream_object &o = objects[position];
    byte_string out(s.begin(), s.begin() + static_cast<long>(o.start));
    out.insert(out.end(), replacement.begin(), replacement.end());
    out.insert(out.end(), s.begin() + static_cast<long>(o.body + o.size), s.end());
    return out;
}

byte_string with_word(byte_string s, std::size_t at, std::uint32_t v)
{
    byte_string word;
    put32(word, v);
    std::copy(word.begin(), word.end(), s.begin() + static_cast<long>(at));
    return s;
}

byte_string with_half(byte_string s, std::size_t at, std::uint32_t v)
{
    s[at] = static_cast<unsigned char>(v >> 8);
    s[at + 1] = static_cast<unsigned char>(v);
    return s;
}

byte_string prefix(const byte_string &s, std::size_t n)
{
    return byte_string(s.begin(), s.begin() + static_cast<long>(std::min(n, s.size())));
}

byte_string random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    byte_string out(n);
    for (unsigned char &b : out)
        b = static_cast<unsigned char>(rng());
    return out;
}

// Each object preceded by a name property, as the library's dat tool writes them.
byte_string with_name_properties(const byte_string &s)
{
    byte_string out(s.begin(), s.begin() + 8);
    int n = 0;
    for (const stream_object &o : index_stream(s)) {
        const std::string name = "OBJECT_" + std::to_string(n++);
        put32(out, DAT_PROPERTY);
        put32(out, DAT_NAME);
        put32(out, static_cast<std::uint32_t>(name.size()));
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), s.begin() + static_cast<long>(o.start), s.begin() + static_cast<long>(o.body + o.size));
    }
    return out;
}

byte_string written_objects(const std::vector<datafile_object> &objects)
{
    const std::string path = temp_path();
    byte_string bytes;
    if (write_datafile(path.c_str(), objects))
        bytes = read_bytes(path);
    std::remove(path.c_str());
    return bytes;
}

BITMAP *cropped(BITMAP *from, int w, int h)
{
    BITMAP *b = create_bitmap_ex(8, w, h);
    clear_to_color(b, 0);
    blit(from, b, 0, 0, 0, 0, w, h);
    return b;
}

}  // namespace

byte_string decoded_stream(const char *path)
{
    byte_string out;
    PACKFILE *f = pack_fopen(path, F_READ_PACKED);
    if (!f)
        return out;
    unsigned char chunk[1 << 16];
    long got;
    while ((got = pack_fread(chunk, sizeof chunk, f)) > 0)
        out.insert(out.end(), chunk, chunk + got);
    pack_fclose(f);
    return out;
}

byte_string packed_file(const byte_string &stream, const char *mode)
{
    const std::string path = temp_path();
    byte_string bytes;
    PACKFILE *f = pack_fopen(path.c_str(), mode);
    if (f) {
        pack_fwrite(stream.data(), static_cast<long>(stream.size()), f);
        if (pack_fclose(f) == 0)
            bytes = read_bytes(path);
    }
    std::remove(path.c_str());
    return bytes;
}

byte_string with_extra_data_object(const byte_string &stream, std::size_t size)
{
    byte_string out = with_word(stream, 4, get32(stream, 4) + 1);
    const byte_string extra = object_bytes(DAT_DATA, byte_string(size, 0x5a));
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

bool write_bytes(const std::string &path, const byte_string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<corpus_file> make_datafile_corpus(const char *good_path, const char *password)
{
    std::vector<corpus_file> corpus;
    packfile_password(password);
    const byte_string good = read_bytes(good_path);
    const byte_string stream = decoded_stream(good_path);
    DATAFILE *film = load_datafile(good_path);
    if (good.empty() || stream.empty() || !film)
        return corpus;
    const std::vector<stream_object> at = index_stream(stream);

    std::vector<datafile_object> twelve;
    for (int i = 0; i < FILM_OBJECT_COUNT; ++i)
        twelve.push_back({film[i].type, film[i].dat});
    BITMAP *sheet = static_cast<BITMAP *>(film[DAT_SHEET].dat);
    BITMAP *title = static_cast<BITMAP *>(film[DAT_TITLE_PICTURE].dat);
    BITMAP *tiny = create_bitmap_ex(8, 8, 8);
    clear_to_color(tiny, 1);
    const datafile_object tiny_bitmap{DAT_BITMAP, tiny};
    const datafile_object a_sample = twelve[DAT_SAMPLE_0];
    const datafile_object a_palette = twelve[DAT_FILM_PALETTE];

    auto add_objects = [&](const std::string &name, const std::vector<datafile_object> &objects, bool plays) {
        corpus.push_back({name, written_objects(objects), plays});
    };
    auto add_stream = [&](const std::string &name, const byte_string &s, bool plays) {
        corpus.push_back({name, packed_file(s), plays});
    };
    auto add_raw = [&](const std::string &name, const byte_string &bytes) {
        corpus.push_back({name, bytes, false});
    };

    // Files the player must play.
    add_raw("good", good);
    corpus.back().plays = true;
    {
        std::vector<datafile_object> more = twelve;
        more.push_back(a_sample);
        more.push_back(tiny_bitmap);
        more.push_back(a_palette);
        add_objects("extra_objects", more, true);
    }
    add_stream("name_properties", with_name_properties(stream), true);
    {
        BITMAP *big = create_bitmap_ex(8, 700, 520);
        clear_to_color(big, 2);
        blit(title, big, 0, 0, 0, 0, title->w, title->h);
        std::vector<datafile_object> objects = twelve;
        objects[DAT_TITLE_PICTURE].data = big;
        add_objects("title_larger", objects, true);
        destroy_bitmap(big);
    }

    // Not the film's file at all.
    add_raw("empty", {});
    for (std::size_t n : {1u, 16u, 4096u, 300000u})
        add_raw("random_" + std::to_string(n), random_bytes(n, static_cast<unsigned>(n)));
    add_stream("random_stream", random_bytes(100000, 7), false);
    {
        byte_string old_magic = stream;
        old_magic = with_word(old_magic, 0, OLD_DATAFILE_MAGIC);
        add_stream("old_format_magic", old_magic, false);
    }
    packfile_password(OTHER_PASSWORD);
    add_objects("other_password", twelve, false);
    packfile_password(password);
    packfile_password(nullptr);
    add_objects("no_password", twelve, false);
    packfile_password(password);

    // Cut short on disk, and cut short inside the decoded stream.
    const std::size_t n = good.size();
    for (std::size_t cut : {std::size_t{1}, std::size_t{4}, std::size_t{8}, std::size_t{12}, std::size_t{64},
                            std::size_t{1000}, n / 4, n / 2, 3 * n / 4, n - 100, n - 2, n - 1})
        add_raw("file_cut_at_" + std::to_string(cut), prefix(good, cut));
    const struct {
        const char *where;
        std::size_t offset;
    } stream_cuts[] = {
        {"magic", 2},
        {"count", 6},
        {"first_type", 10},
        {"sample_header", at[DAT_SAMPLE_0].body + 3},
        {"sample_data", at[DAT_SAMPLE_3].body + at[DAT_SAMPLE_3].size / 2},
        {"sheet_header", at[DAT_SHEET].body + 4},
        {"sheet_pixels", at[DAT_SHEET].body + at[DAT_SHEET].size / 2},
        {"film_palette", at[DAT_FILM_PALETTE].body + 500},
        {"title_pixels", at[DAT_TITLE_PICTURE].body + 1000},
        {"title_palette_type", at[DAT_TITLE_PALETTE].start + 2},
        {"last_byte", stream.size() - 1},
    };
    for (const auto &cut : stream_cuts)
        add_stream(std::string("stream_cut_in_") + cut.where, prefix(stream, cut.offset), false);

    // Too few objects: the count says so, or the count promises more than there is.
    for (std::size_t count : {0u, 1u, 11u}) {
        const std::vector<datafile_object> few(twelve.begin(), twelve.begin() + static_cast<long>(count));
        add_objects("objects_" + std::to_string(count), few, false);
    }
    add_stream("count_13_of_12", with_word(stream, 4, 13), false);
    add_stream("count_huge", with_word(stream, 4, 0x7fffffff), false);

    // Another kind of object at each position.
    for (int position = 0; position < FILM_OBJECT_COUNT; ++position) {
        std::vector<datafile_object> objects = twelve;
        switch (FILM_OBJECTS[position].kind) {
        case object_kind::sample: objects[position] = position % 2 ? tiny_bitmap : a_palette; break;
        case object_kind::bitmap: objects[position] = position == DAT_SHEET ? a_sample : a_palette; break;
        case object_kind::palette: objects[position] = position == DAT_FILM_PALETTE ? a_sample : tiny_bitmap; break;
        }
        add_objects("wrong_kind_at_" + std::to_string(position), objects, false);
    }
    add_stream("plain_data_at_11", replace_object(stream, DAT_TITLE_PALETTE, object_bytes(DAT_DATA, byte_string(1024))),
               false);

    // Pictures smaller than the film draws from.
    const struct {
        const char *name;
        int position;
        BITMAP *from;
        int w, h;
    } small_pictures[] = {
        {"sheet_narrow", DAT_SHEET, sheet, SHEET_MIN_WIDTH - 1, SHEET_MIN_HEIGHT},
        {"sheet_short", DAT_SHEET, sheet, SHEET_MIN_WIDTH, SHEET_MIN_HEIGHT - 1},
        {"sheet_title_sized", DAT_SHEET, sheet, TITLE_MIN_WIDTH, TITLE_MIN_HEIGHT},
        {"title_narrow", DAT_TITLE_PICTURE, title, TITLE_MIN_WIDTH - 1, TITLE_MIN_HEIGHT},
        {"title_short", DAT_TITLE_PICTURE, title, TITLE_MIN_WIDTH, TITLE_MIN_HEIGHT - 1},
    };
    for (const auto &p : small_pictures) {
        BITMAP *small = cropped(p.from, p.w, p.h);
        std::vector<datafile_object> objects = twelve;
        objects[p.position].data = small;
        add_objects(p.name, objects, false);
        destroy_bitmap(small);
    }

    // Pictures of another colour depth, at the size the film needs.
    const struct {
        const char *name;
        int position;
        int bits, w, h;
    } deep_pictures[] = {
        {"sheet_depth_16", DAT_SHEET, 16, SHEET_MIN_WIDTH, SHEET_MIN_HEIGHT},
        {"sheet_depth_15", DAT_SHEET, 15, SHEET_MIN_WIDTH, SHEET_MIN_HEIGHT},
        {"title_depth_24", DAT_TITLE_PICTURE, 24, TITLE_MIN_WIDTH, TITLE_MIN_HEIGHT},
        {"title_depth_32", DAT_TITLE_PICTURE, 32, TITLE_MIN_WIDTH, TITLE_MIN_HEIGHT},
    };
    for (const auto &p : deep_pictures)
        add_stream(p.name,
                   replace_object(stream, static_cast<std::size_t>(p.position),
                                  object_bytes(DAT_BITMAP, bitmap_body(p.bits, p.w, p.h))),
                   false);

    // Sizes inside objects that do not add up.
    const stream_object &s0 = at[DAT_SAMPLE_0];
    add_stream("chunk_larger_than_file", with_word(stream, at[DAT_TITLE_PALETTE].start + 4, 0x00100000), false);
    add_stream("chunk_negative_size", with_word(stream, s0.start + 4, 0xfffffff0), false);
    add_stream("chunk_compressed_alone", with_word(stream, s0.start + 8, 0xfffffff0), false);
    add_stream("sample_longer_than_chunk", with_word(stream, s0.body + 4, 0x00ffffff), false);
    add_stream("sample_bits_12", with_half(stream, s0.body, 12), false);
    add_stream("sheet_wider_than_chunk", with_half(stream, at[DAT_SHEET].body + 2, 0xffff), false);
    {
        byte_string bright = stream;
        bright[at[DAT_FILM_PALETTE].body + 4] = 64;
        add_stream("palette_component_64", bright, false);
    }
    add_stream("property_longer_than_file", [&] {
        byte_string s(stream.begin(), stream.begin() + 8);
        put32(s, DAT_PROPERTY);
        put32(s, DAT_NAME);
        put32(s, 0x7fffffff);
        s.insert(s.end(), stream.begin() + 8, stream.end());
        return s;
    }(), false);

    destroy_bitmap(tiny);
    unload_datafile(film);
    return corpus;
}
