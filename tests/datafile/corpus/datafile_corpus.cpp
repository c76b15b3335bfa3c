/*
 * Builds the variants by damaging one good datafile at three depths: the bytes on disk, the
 * decoded stream (8-byte header, then objects of type, stored size, data size and body), and the
 * objects themselves, rewritten by the datafile writer. Small helpers copy a stream and change a
 * single thing in the copy, and the result is packed through a temporary file. Both the packing
 * and the decoding use Allegro's global packfile password, so that has to be set first. Each
 * variant carries the place where its fault is expected, worked out from the undamaged stream's
 * object index where the cut or change decides it.
 */
#include "datafile_corpus.h"

#include <allegro.h>

#include <cctype>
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
constexpr int TOO_DEEP = 17;             // datafiles inside datafiles, one more than the check takes
constexpr int TOO_MANY_PROPERTIES = 4097;

// These words are searched for in the check's reason by names_place, so they have to match the
// check's wording exactly.
const std::string THE_FILE = "the file";
const std::string THE_HEADER = "the datafile's header";

// Positions count from zero, so the first object after the film's twelve is "object 12".
std::string object_at(std::size_t position)
{
    return "object " + std::to_string(position);
}

// mkstemp fills in the X's in place and creates the file, which reserves the name. The file stays
// on disk after the descriptor is closed, so the caller has to remove it.
std::string temp_path()
{
    std::string path = (std::filesystem::temp_directory_path() / "varo-corpus-XXXXXX").string();
    const int fd = mkstemp(path.data());
    if (fd >= 0)
        close(fd);
    return path;
}

// A file that can't be opened gives an empty string, the same as an empty file; callers treat
// empty as failure.
byte_string read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return byte_string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where each object of a stream without properties lies.
struct stream_object {
    std::size_t start;  // its type
    std::size_t body;   // its chunk's data
    std::size_t size;   // bytes of the chunk in the stream
};

// Walks from the first object at offset 8 by the stored size at start + 4. With a stored size of
// 100 the first body begins at 20 and the next object at 120. The size isn't compared with what is
// left, so a chunk that is cut short is still listed with its declared size. A property would be
// taken for an object, so streams that hold properties must not be passed in.
std::vector<stream_object> index_stream(const byte_string &s)
{
    std::vector<stream_object> objects;
    std::size_t at = 8;
    while (at + 12 <= s.size()) {
        const std::size_t size = get_m32(s, at + 4);
        objects.push_back({at, at + 12, size});
        at += 12 + size;
    }
    return objects;
}

// The place a check of `stream` cut after `length` bytes must name.
std::string place_of_cut(const byte_string &stream, std::size_t length)
{
    if (length < 8)
        return THE_HEADER;
    // The index comes from the whole stream, not from the cut one, so the sizes are intact. The
    // first object that ends beyond the cut is the one left incomplete; a cut exactly between two
    // objects names the later one.
    const std::vector<stream_object> objects = index_stream(stream);
    for (std::size_t i = 0; i < objects.size(); ++i)
        if (length < objects[i].body + objects[i].size)
            return object_at(i);
    return "";
}

// The stream with object `position` replaced by `replacement` (whole object bytes).
byte_string replace_object(const byte_string &s, std::size_t position, const byte_string &replacement)
{
    // The position must exist in the stream. The header's count stays as it is because one object
    // takes the place of one; the replacement may have another length, since nothing in the stream
    // refers to offsets.
    const stream_object o = index_stream(s)[position];
    byte_string out(s.begin(), s.begin() + static_cast<long>(o.start));
    append(out, replacement);
    out.insert(out.end(), s.begin() + static_cast<long>(o.body + o.size), s.end());
    return out;
}

// The count in the header grows along with the stream; otherwise the added objects would lie
// beyond the last one the header announces. The stream is taken by value, so the caller's copy
// stays undamaged for the next variant.
byte_string with_objects(byte_string stream, const std::vector<byte_string> &more)
{
    set_m32(stream, 4, get_m32(stream, 4) + static_cast<std::uint32_t>(more.size()));
    for (const byte_string &o : more)
        append(stream, o);
    return stream;
}

byte_string with_word(byte_string s, std::size_t at, std::uint32_t v)
{
    set_m32(s, at, v);
    return s;
}

// Overwrites two bytes, high byte first, as the 16-bit fields inside object bodies are stored.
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

// The fixed seed gives the same bytes in each run, so a failing variant can be reproduced.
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
    // The header is copied with its count unchanged, because properties are not counted as
    // objects.
    byte_string out(s.begin(), s.begin() + 8);
    int n = 0;
    for (const stream_object &o : index_stream(s)) {
        append(out, name_property(("OBJECT_" + std::to_string(n++)).c_str()));
        out.insert(out.end(), s.begin() + static_cast<long>(o.start), s.begin() + static_cast<long>(o.body + o.size));
    }
    return out;
}

byte_string written_objects(const std::vector<datafile_object> &objects, const char *password,
                            datafile_packing packing = datafile_packing::whole_file)
{
    const std::string bytes = datafile_bytes(objects, password, packing);
    return byte_string(bytes.begin(), bytes.end());
}

// The caller owns the result and destroys it. Clearing first gives defined pixels wherever the
// source doesn't reach, since blit clips to the source.
BITMAP *cropped(BITMAP *from, int w, int h)
{
    BITMAP *b = create_bitmap_ex(8, w, h);
    clear_to_color(b, 0);
    blit(from, b, 0, 0, 0, 0, w, h);
    return b;
}

// Tells whether the library accepts the bytes as a packfile under the password in force, which a
// file cut within its first few bytes may not be. The caller uses this to choose between blaming
// the file and blaming a place in the stream.
bool opens_as_packfile(const byte_string &bytes)
{
    const std::string path = temp_path();
    bool opens = false;
    if (write_bytes(path, bytes)) {
        PACKFILE *f = pack_fopen(path.c_str(), F_READ_PACKED);
        opens = f != nullptr;
        pack_fclose(f);
    }
    std::remove(path.c_str());
    return opens;
}

// Goes through a temporary file because decoded_stream reads from a path. The result is empty when
// the file can't be written or opened.
byte_string decoded_bytes(const byte_string &file)
{
    const std::string path = temp_path();
    byte_string stream;
    if (write_bytes(path, file))
        stream = decoded_stream(path.c_str());
    std::remove(path.c_str());
    return stream;
}

// The properties go between the header and the first object, so they belong to object 0 and the
// count stays as it is.
byte_string with_properties(const byte_string &stream, int count)
{
    byte_string out(stream.begin(), stream.begin() + 8);
    for (int i = 0; i < count; ++i)
        append(out, name_property("P"));
    out.insert(out.end(), stream.begin() + 8, stream.end());
    return out;
}

}  // namespace

byte_string packed_file(const byte_string &stream, const char *mode)
{
    const std::string path = temp_path();
    byte_string bytes;
    PACKFILE *f = pack_fopen(path.c_str(), mode);
    if (f) {
        pack_fwrite(stream.data(), static_cast<long>(stream.size()), f);
        // The library buffers its output, so the file is complete once pack_fclose has succeeded;
        // reading it back earlier would miss the tail. Any failure leaves the result empty.
        if (pack_fclose(f) == 0)
            bytes = read_bytes(path);
    }
    std::remove(path.c_str());
    return bytes;
}

byte_string with_extra_data_object(const byte_string &stream, std::size_t size)
{
    return with_objects(stream, {object_bytes(DAT_DATA, byte_string(size, 0x5a))});
}

bool write_bytes(const std::string &path, const byte_string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool names_place(const std::string &reason, const std::string &where)
{
    // A hit followed by a digit is part of a longer number, so the search goes on one character
    // later. In "object 12 follows object 1", looking for "object 1" rejects the first hit because
    // of the 2 and accepts the second, at the end of the text.
    for (std::size_t at = reason.find(where); at != std::string::npos; at = reason.find(where, at + 1)) {
        const std::size_t after = at + where.size();
        if (after == reason.size() || !std::isdigit(static_cast<unsigned char>(reason[after])))
            return true;
    }
    return false;
}

std::vector<corpus_file> make_datafile_corpus(const char *good_path, const char *password)
{
    std::vector<corpus_file> corpus;
    // Has to come before decoded_stream and load_datafile, which both open the good file under
    // this password.
    packfile_password(password);
    const byte_string good = read_bytes(good_path);
    const byte_string stream = decoded_stream(good_path);
    DATAFILE *film = load_datafile(good_path);
    if (good.empty() || stream.empty() || !film)
        return corpus;
    const std::vector<stream_object> at = index_stream(stream);

    // These entries borrow the loaded film's data, so the film must stay loaded until the last
    // variant made from them has been written.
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

    // Captured by reference, so assigning it changes the password for later add_objects calls. The
    // other lambdas don't use it: add_stream packs under the library's global password.
    const char *in_force = password;
    auto add_objects = [&](const std::string &name, const std::vector<datafile_object> &objects, bool plays,
                           const std::string &where,
                           datafile_packing packing = datafile_packing::whole_file) {
        corpus.push_back({name, written_objects(objects, in_force, packing), plays, where});
    };
    auto add_stream = [&](const std::string &name, const byte_string &s, bool plays, const std::string &where) {
        corpus.push_back({name, packed_file(s), plays, where});
    };
    auto add_raw = [&](const std::string &name, const byte_string &bytes, const std::string &where) {
        corpus.push_back({name, bytes, false, where});
    };
    // An object after the film's twelve.
    auto add_extra = [&](const std::string &name, const byte_string &object, bool plays) {
        // The film's own objects stay intact in front, so a refusal has to name object 12, the
        // added one.
        add_stream(name, with_objects(stream, {object}), plays, plays ? "" : object_at(FILM_OBJECT_COUNT));
    };

    // Files the player must play.
    corpus.push_back({"good", good, true, ""});
    {
        std::vector<datafile_object> more = twelve;
        more.push_back(a_sample);
        more.push_back(tiny_bitmap);
        more.push_back(a_palette);
        add_objects("extra_objects", more, true, "");
    }
    add_stream("name_properties", with_name_properties(stream), true, "");
    {
        // Larger than the title needs to be, with the original in the top left corner, so the film
        // draws the same pixels from it. The bitmap may be destroyed right after add_objects
        // because the bytes have been written by then.
        BITMAP *big = create_bitmap_ex(8, 700, 520);
        clear_to_color(big, 2);
        blit(title, big, 0, 0, 0, 0, title->w, title->h);
        std::vector<datafile_object> objects = twelve;
        objects[DAT_TITLE_PICTURE].data = big;
        add_objects("title_larger", objects, true, "");
        destroy_bitmap(big);
    }
    // Each object compressed on its own, as the library's dat tool does with -c1.
    add_objects("each_object_compressed", twelve, true, "", datafile_packing::each_object);
    add_stream("every_kind_after_twelve", with_objects(stream, every_kind_of_object()), true, "");
    // The loader reads an uncompressed chunk by its data size alone.
    add_stream("chunk_stored_size_negative", with_word(stream, at[DAT_SAMPLE_0].start + 4, 0xfffffff0), true, "");

    // Not the film's file at all.
    add_raw("empty", {}, THE_FILE);
    for (std::size_t n : {1u, 16u, 4096u, 300000u})
        add_raw("random_" + std::to_string(n), random_bytes(n, static_cast<unsigned>(n)), THE_FILE);
    // Packed and encrypted properly, unlike the raw random files, so it opens and the fault first
    // shows in the header.
    add_stream("random_stream", random_bytes(100000, 7), false, THE_HEADER);
    add_stream("old_format_magic", with_word(stream, 0, OLD_DATAFILE_MAGIC), false, THE_HEADER);
    in_force = OTHER_PASSWORD;
    add_objects("other_password", twelve, false, THE_FILE);
    // Null asks the writer for a file without encryption; the reader, which has a password, must
    // refuse it as a whole.
    in_force = nullptr;
    add_objects("no_password", twelve, false, THE_FILE);
    in_force = password;

    // Cut short on disk, and cut short inside the decoded stream.
    const std::size_t n = good.size();
    for (std::size_t cut : {std::size_t{1}, std::size_t{4}, std::size_t{8}, std::size_t{12}, std::size_t{64},
                            std::size_t{1000}, n / 4, n / 2, 3 * n / 4, n - 100, n - 2, n - 1}) {
        // How much of the stream survives a cut on disk depends on the compression, so the cut
        // file is decoded and the length of what comes out decides the expected place. If it
        // doesn't open at all, the file itself is to blame.
        const byte_string bytes = prefix(good, cut);
        add_raw("file_cut_at_" + std::to_string(cut), bytes,
                opens_as_packfile(bytes) ? place_of_cut(stream, decoded_bytes(bytes).size()) : THE_FILE);
    }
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
    // Here the cut is made before packing, so the packfile is whole and the offset is exact: 2 and
    // 6 fall in the header, while 10 falls in the type of object 0.
    for (const auto &cut : stream_cuts)
        add_stream(std::string("stream_cut_in_") + cut.where, prefix(stream, cut.offset), false,
                   place_of_cut(stream, cut.offset));

    // Too few objects: the count says so, or the count promises more than there is.
    for (std::size_t count : {0u, 1u, 11u}) {
        const std::vector<datafile_object> few(twelve.begin(), twelve.begin() + static_cast<long>(count));
        add_objects("objects_" + std::to_string(count), few, false, THE_HEADER);
    }
    // The twelve objects are intact, but the header promises a thirteenth, so the check runs out
    // of stream at object 12. The huge count below has to be refused from the header instead.
    add_stream("count_13_of_12", with_word(stream, 4, 13), false, object_at(FILM_OBJECT_COUNT));
    add_stream("count_huge", with_word(stream, 4, 0x7fffffff), false, THE_HEADER);

    // Another kind of object at each position.
    for (int position = 0; position < FILM_OBJECT_COUNT; ++position) {
        std::vector<datafile_object> objects = twelve;
        // The object put in is sound in itself, so its kind is the single fault. The choice
        // alternates so that each kind of position meets both other kinds: samples are replaced by
        // bitmaps at odd positions and palettes at even ones, and the two pictures and the two
        // palettes split likewise.
        switch (FILM_OBJECTS[position].kind) {
        case object_kind::sample: objects[position] = position % 2 ? tiny_bitmap : a_palette; break;
        case object_kind::bitmap: objects[position] = position == DAT_SHEET ? a_sample : a_palette; break;
        case object_kind::palette: objects[position] = position == DAT_FILM_PALETTE ? a_sample : tiny_bitmap; break;
        }
        add_objects("wrong_kind_at_" + std::to_string(position), objects, false, object_at(position));
    }
    // 1024 zero bytes are exactly the size of a palette (256 colours of 4 bytes), so nothing but
    // the type gives this object away.
    add_stream("plain_data_at_11",
               replace_object(stream, DAT_TITLE_PALETTE, object_bytes(DAT_DATA, byte_string(1024))), false,
               object_at(DAT_TITLE_PALETTE));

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
    // Each picture misses the minimum narrowly in one direction, or is the sheet at the title's
    // minimum size. Cropping from the real picture keeps the depth and the stored sizes
    // consistent.
    for (const auto &p : small_pictures) {
        BITMAP *small = cropped(p.from, p.w, p.h);
        std::vector<datafile_object> objects = twelve;
        objects[p.position].data = small;
        add_objects(p.name, objects, false, object_at(static_cast<std::size_t>(p.position)));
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
    // The bodies have the exact length for their depth, so the depth is the one thing wrong with
    // them.
    for (const auto &p : deep_pictures)
        add_stream(p.name,
                   replace_object(stream, static_cast<std::size_t>(p.position),
                                  object_bytes(DAT_BITMAP, bitmap_body(p.bits, p.w, p.h))),
                   false, object_at(static_cast<std::size_t>(p.position)));

    // Sizes inside objects that do not add up.
    const stream_object &s0 = at[DAT_SAMPLE_0];
    // The data size at start + 8 claims 1 MiB for the palette's 1024 bytes.
    add_stream("chunk_larger_than_file", with_word(stream, at[DAT_TITLE_PALETTE].start + 8, 0x00100000), false,
               object_at(DAT_TITLE_PALETTE));
    // A negative data size marks a chunk compressed on its own; 0xfffffff0 is -16, while the bytes
    // that follow are plain sample data.
    add_stream("chunk_compressed_alone", with_word(stream, s0.start + 8, 0xfffffff0), false, object_at(0));
    // Offset 4 of a sample body is its length in frames, after the 16-bit depth and the 16-bit
    // rate.
    add_stream("sample_longer_than_chunk", with_word(stream, s0.body + 4, 0x00ffffff), false, object_at(0));
    add_stream("sample_bits_12", with_half(stream, s0.body, 12), false, object_at(0));
    // Offset 2 of a bitmap body is its width, after the depth; 65535 pixels a row need far more
    // bytes than the chunk holds.
    add_stream("sheet_wider_than_chunk", with_half(stream, at[DAT_SHEET].body + 2, 0xffff), false,
               object_at(DAT_SHEET));
    {
        byte_string bright = stream;
        // Four bytes in is the red of the second colour. Components run from 0 to 63, so 64 is the
        // first value out of range.
        bright[at[DAT_FILM_PALETTE].body + 4] = 64;
        add_stream("palette_component_64", bright, false, object_at(DAT_FILM_PALETTE));
    }
    add_stream("property_longer_than_file", [&] {
        // The property's header announces 0x7fffffff bytes and none are written; what follows is
        // object 0, which the property belongs to.
        byte_string s(stream.begin(), stream.begin() + 8);
        put_m32(s, static_cast<std::uint32_t>(DAT_PROPERTY));
        put_m32(s, static_cast<std::uint32_t>(DAT_NAME));
        put_m32(s, 0x7fffffff);
        s.insert(s.end(), stream.begin() + 8, stream.end());
        return s;
    }(), false, object_at(0));
    // The loader keeps every property in a list it walks through for each one added.
    add_stream("properties_4097", with_properties(stream, TOO_MANY_PROPERTIES), false, object_at(0));

    // Damage inside chunks compressed on their own.
    {
        // In this stream the object headers are readable and just the bodies are packed. The
        // stored size is still positive, so index_stream works on it as well.
        const byte_string packed = decoded_bytes(written_objects(twelve, password, datafile_packing::each_object));
        const std::vector<stream_object> in = index_stream(packed);
        add_stream("compressed_chunk_cut", prefix(packed, in[DAT_SHEET].body + in[DAT_SHEET].size / 2), false,
                   object_at(DAT_SHEET));
        // The last object declares more than it unpacks to, and the first
        // less than its own header says it holds.
        add_stream("compressed_declares_more",
                   with_word(packed, in[DAT_TITLE_PALETTE].start + 8, static_cast<std::uint32_t>(-(1024 + 100))),
                   false, object_at(DAT_TITLE_PALETTE));
        // The stored value is negative, so adding 100 brings it nearer to zero: -5000 becomes
        // -4900, which declares 100 bytes fewer.
        add_stream("compressed_declares_less",
                   with_word(packed, in[DAT_SAMPLE_0].start + 8, get_m32(packed, in[DAT_SAMPLE_0].start + 8) + 100),
                   false, object_at(0));
        // The first byte after the flags is the picture's depth, stored as is.
        byte_string depth = packed;
        // Depth 8 is stored as 00 08, high byte first; flipping the lowest bit of the first byte
        // gives 01 08, which is 264.
        depth[in[DAT_SHEET].body + 1] ^= 0x01;
        add_stream("compressed_sheet_depth_damaged", depth, false, object_at(DAT_SHEET));
        // This value has no positive counterpart in 32 bits, so a reader that negates it to get
        // the size would overflow.
        add_stream("compressed_size_most_negative", with_word(packed, in[DAT_SAMPLE_0].start + 8, 0x80000000u),
                   false, object_at(0));
    }

    // Objects after the twelfth that the loader would trip over.
    // Ten glyphs of eight rows, the last ones cut off.
    byte_string font_cut_short = mono_font_body(32, 10, 8, 8);
    // A glyph takes 12 bytes, 4 for its size and 8 for its rows. Cutting 20 removes the tenth
    // glyph and the ninth's rows, leaving the ninth's width and height with nothing behind them.
    font_cut_short.resize(font_cut_short.size() - 20);
    add_extra("font_glyph_outside_chunk", object_bytes(DAT_FONT, font_cut_short), false);
    add_extra("font_glyph_bitmap_outside_chunk", [] {
        byte_string body = coloured_font_body(32, 3, 8, 8);
        // Counting back from the end: 64 pixels, then 4 bytes of width and height, then one
        // forward to the width's low byte. The glyph now claims 200 by 8 pixels and has 64 bytes.
        body[body.size() - 64 - 4 + 1] = 200;   // the last glyph's width
        return object_bytes(DAT_FONT, body);
    }(), false);
    // The same damage inside a compressed chunk, where it shows after unpacking.
    add_extra("compressed_font_glyph_outside_chunk", compressed_object_bytes(DAT_FONT, font_cut_short), false);
    add_extra("font_without_ranges", object_bytes(DAT_FONT, byte_string{0, 0, 0, 0}), false);
    add_extra("font_range_backwards", [] {
        byte_string body = mono_font_body(32, 1, 8, 8);
        // Offset 9 follows the height (2 bytes), the range count (2), the depth (1) and the first
        // character (4).
        set_m32(body, 9, 20);   // the last character, before the first
        return object_bytes(DAT_FONT, body);
    }(), false);
    add_extra("font_mono_and_coloured_ranges", [] {
        byte_string body = mono_font_body(32, 2, 8, 8);
        body[3] = 2;   // two ranges
        const byte_string coloured = coloured_font_body(64, 2, 8, 8);
        // Skips the second font's height and range count, so that its range follows the first one
        // directly in the same body.
        body.insert(body.end(), coloured.begin() + 4, coloured.end());
        return object_bytes(DAT_FONT, body);
    }(), false);
    add_extra("midi_track_past_end", [] {
        byte_string midi = midi_body({40});
        // Offset 2 is the first track's length, right after the 16-bit word in front; the track
        // has 40 bytes.
        set_m32(midi, 2, 4000);
        return object_bytes(DAT_MIDI, midi);
    }(), false);
    add_extra("midi_track_negative", object_bytes(DAT_MIDI, midi_body({40, -5})), false);
    add_extra("midi_ends_before_last_track", [] {
        byte_string midi = midi_body({40});
        // Tracks after the first are empty, just a 4-byte length each, so this removes the last
        // length and half of the one before it.
        midi.resize(midi.size() - 6);
        return object_bytes(DAT_MIDI, midi);
    }(), false);
    // The rows are sound, but the declared size of 64 bytes is far less than they need, so a
    // buffer of that size would be overrun.
    add_extra("rle_runs_past_declared_size", object_bytes(DAT_RLE_SPRITE, rle_sprite_body(16, 40, 20, 64)), false);
    add_extra("rle_row_without_end", [] {
        byte_string rle = rle_sprite_body(32, 40, 20);
        // At 32 bits the end of a row is a 4-byte value.
        rle.resize(rle.size() - 4);   // the last row's end
        return object_bytes(DAT_RLE_SPRITE, rle);
    }(), false);
    add_extra("rle_row_wider_than_sprite", object_bytes(DAT_RLE_SPRITE, [] {
        byte_string rle = rle_sprite_body(8, 40, 20);
        rle[2] = 0;
        rle[3] = 30;   // 30 wide, its rows still 40
        return rle;
    }()), false);
    add_extra("compiled_sprite_depth_12", object_bytes(DAT_C_SPRITE, bitmap_body(12, 6, 5)), false);
    add_extra("type_of_the_end_marker", object_bytes(static_cast<std::uint32_t>(DAT_END), byte_string(8)), false);
    // The fault lies in a datafile within object 12, and the expected place is the outer object.
    add_extra("nested_font_glyph_outside_chunk",
              object_bytes(DAT_FILE, nested_datafile_body({object_bytes(DAT_FONT, font_cut_short)})), false);
    add_extra("nested_count_negative", object_bytes(DAT_FILE, byte_string{0xff, 0xff, 0xff, 0xff}), false);
    add_extra("nested_too_deep", nested(TOO_DEEP), false);

    // Both were borrowed by the object lists above, so they are released after the last variant is
    // written.
    destroy_bitmap(tiny);
    unload_datafile(film);
    return corpus;
}
