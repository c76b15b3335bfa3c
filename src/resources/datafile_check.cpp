// The walk over a datafile's objects, as load_file_object reads them: a
// count, then per object any properties, its type and its chunk; and the
// film's rules for its first twelve objects.

#include "datafile_check.h"

#include <algorithm>
#include <cstdint>

#include "datafile_snapshot.h"
#include "datafile_walk.h"

namespace {

// The loader recurses into nested datafiles and collects properties into a
// list it walks once per property added; both grow without bound on a
// hostile file, far beyond anything the library's tools write.
constexpr int MAX_NESTING = 16;
constexpr int MAX_PROPERTIES = 4096;
constexpr std::int64_t MIN_OBJECT_BYTES = 12;   // a type and a chunk header
constexpr std::uint32_t LONGEST_LISTED_NAME = 64;

struct walk {
    walk_state state;
    std::string fault;
    std::vector<std::string> *listing;   // one line per top-level object
};

bool refuse(walk &w, const std::string &fault)
{
    if (w.fault.empty())
        w.fault = fault;
    return false;
}

// A refusal for something the stream itself does: it stops short, or a
// compressed chunk does not unpack, or it unpacks to too much.
bool refuse_stream(walk &w, const std::string &place, bool packed, std::int64_t declared)
{
    if (w.state.over_budget)
        return refuse(w, place + ": the datafile unpacks to more than 256 MB");
    // An unpacking chunk reads on until it has its declared size or what
    // holds it ends: short, it has run out.
    if (packed)
        return refuse(w, place + ", is compressed, and the stream ends before it unpacks to the " +
                             std::to_string(declared) + " bytes it declares");
    return refuse(w, "the stream ends inside " + place);
}

const char *kind_words(std::uint32_t type)
{
    switch (static_cast<int>(type)) {
    case DAT_SAMPLE: return "a sample";
    case DAT_BITMAP: return "a bitmap";
    case DAT_PALETTE: return "a palette";
    case DAT_FONT: return "a font";
    case DAT_MIDI: return "a MIDI";
    case DAT_RLE_SPRITE: return "an RLE sprite";
    case DAT_C_SPRITE: return "a compiled sprite";
    case DAT_XC_SPRITE: return "a mode-X compiled sprite";
    case DAT_FILE: return "a datafile";
    default: return nullptr;
    }
}

std::string kind_of(std::uint32_t type)
{
    const char *words = kind_words(type);
    return words ? std::string(words) : "data of type " + type_name(type);
}

// Bytes a chunk can still give by the library's own count: not yet read
// from its parent, plus read into its buffer and not yet taken. Once the
// parent has ended the first count goes below zero, and nothing more comes.
std::int64_t chunk_bytes_left(const PACKFILE *f)
{
    return std::max<std::int64_t>(f->normal.todo, 0) + std::max(f->normal.buf_size, 0);
}

bool objects_are_sound(walk &w, chunk_reader &in, int depth, bool film_level, const std::string &outer,
                       std::int64_t &count);

bool film_object_is_sound(int position, std::uint32_t type, chunk_reader &body, object_notes &notes)
{
    const object_kind kind = FILM_OBJECTS[position].kind;
    const auto needed = static_cast<std::uint32_t>(film_object_type(kind));
    if (type != needed) {
        notes.fault = "is " + kind_of(type) + ", and the film needs " + kind_words(needed) + " there";
        return false;
    }
    switch (kind) {
    case object_kind::sample: return film_sample_is_sound(body, notes);
    case object_kind::palette: return film_palette_is_sound(body, notes);
    case object_kind::bitmap:
        return position == DAT_SHEET ? film_bitmap_is_sound(body, SHEET_NEEDS_W, SHEET_NEEDS_H, notes)
                                     : film_bitmap_is_sound(body, TITLE_NEEDS_W, TITLE_NEEDS_H, notes);
    }
    return false;
}

// Any object after the film's twelve, or inside a nested datafile: it is
// loaded and released with the file, so it must not trip the loader either.
bool other_object_is_sound(walk &w, std::uint32_t type, chunk_reader &body, int depth, const std::string &place,
                           object_notes &notes)
{
    const std::int64_t size = body.left;
    switch (static_cast<int>(type)) {
    case DAT_SAMPLE: return sample_is_sound(body, notes);
    case DAT_BITMAP: return bitmap_is_sound(body, "bitmap", notes);
    case DAT_C_SPRITE: return bitmap_is_sound(body, "compiled sprite", notes);
    case DAT_XC_SPRITE: return bitmap_is_sound(body, "mode-X compiled sprite", notes);
    case DAT_RLE_SPRITE: return rle_sprite_is_sound(body, notes);
    case DAT_FONT: return font_is_sound(body, notes);
    case DAT_MIDI: return midi_is_sound(body, notes);
    case DAT_FILE: {
        if (depth >= MAX_NESTING) {
            notes.fault = "is a datafile nested more than " + std::to_string(MAX_NESTING) + " deep";
            return false;
        }
        std::int64_t count = 0;
        if (!objects_are_sound(w, body, depth + 1, false, place + ": its ", count))
            return false;
        notes.about = "datafile of " + std::to_string(count) + " objects";
        return true;
    }
    case DAT_END:
        // The loader looks the type up among its readers and calls the
        // empty slot's missing function.
        notes.fault = "has the type that marks the end of a datafile, which the library's loader cannot read";
        return false;
    default:
        // No reader of its own: the loader keeps its bytes as they are.
        if (!claim_memory(body, size)) {
            notes.fault = TOO_MUCH_MEMORY;
            return false;
        }
        notes.about = (static_cast<int>(type) == DAT_PALETTE ? "palette, " : "data of type " + type_name(type) + ", ") +
                      std::to_string(size) + " bytes";
        return true;
    }
}

// Properties before an object: an id, a length and that many bytes each.
bool properties_are_sound(walk &w, chunk_reader &in, std::uint32_t &type, std::string &name, const std::string &place)
{
    int count = 0;
    while (type == static_cast<std::uint32_t>(DAT_PROPERTY)) {
        std::uint32_t id, raw_length;
        if (!read_m32(in, id) || !read_m32(in, raw_length))
            return refuse_stream(w, place, false, 0);
        const std::int64_t length = static_cast<std::int32_t>(raw_length);
        if (length < 0)
            return refuse(w, place + ", has a property of negative length");
        if (++count > MAX_PROPERTIES)
            return refuse(w, place + ", has more than " + std::to_string(MAX_PROPERTIES) + " properties");
        if (!claim_memory(in, length + 32))
            return refuse(w, place + ", " + TOO_MUCH_MEMORY);
        if (id == static_cast<std::uint32_t>(DAT_NAME) && length <= LONGEST_LISTED_NAME) {
            char text[LONGEST_LISTED_NAME];
            if (!read_bytes(in, text, static_cast<std::size_t>(length)))
                return refuse_stream(w, place, false, 0);
            name.assign(text, static_cast<std::size_t>(length));
        } else if (!skip_bytes(in, length)) {
            return refuse_stream(w, place, false, 0);
        }
        if (!read_m32(in, type))
            return refuse_stream(w, place, false, 0);
    }
    return true;
}

std::string place_of(const std::string &outer, std::uint32_t position, bool film_level, std::uint32_t type,
                     bool type_known)
{
    std::string place = outer + "object " + std::to_string(position);
    if (film_level && position < static_cast<std::uint32_t>(FILM_OBJECT_COUNT))
        return place + ", " + FILM_OBJECTS[position].role;
    return type_known ? place + ", " + kind_of(type) : place;
}

// One object: its properties, its type, and its chunk read whole through
// the library's chunk reader, which unpacks it when it was compressed alone.
bool object_is_sound(walk &w, chunk_reader &in, std::uint32_t position, int depth, bool film_level,
                     const std::string &outer)
{
    std::uint32_t type;
    std::string name;
    if (!read_m32(in, type))
        return refuse_stream(w, place_of(outer, position, film_level, 0, false), false, 0);
    if (!properties_are_sound(w, in, type, name, place_of(outer, position, film_level, 0, false)))
        return false;
    const std::string place = place_of(outer, position, film_level, type, true);

    PACKFILE *chunk = pack_fopen_chunk(in.f, FALSE);
    if (!chunk)
        return refuse(w, place + ", cannot be opened: out of memory");
    const std::int64_t declared = chunk->normal.todo;
    const bool packed = (chunk->normal.flags & PACKFILE_FLAG_PACK) != 0;
    // Copied stored as it unpacks; a nested datafile's size is known once its
    // objects, each copied unpacked in turn, have been.
    const std::int64_t header_at = in.copy ? copy_position(*in.copy) : 0;
    copy_m32(in.copy, static_cast<std::uint32_t>(declared));
    copy_m32(in.copy, static_cast<std::uint32_t>(declared));
    chunk_reader body{chunk, declared, &w.state, in.copy};
    // Until it is read to its end, only closing the whole file frees it.
    in.f = chunk;
    if (declared < 0)
        return refuse(w, place + ", declares a negative size");
    if (declared > w.state.budget) {
        w.state.over_budget = true;
        return refuse_stream(w, place, packed, declared);
    }

    object_notes notes;
    const bool sound = film_level && position < static_cast<std::uint32_t>(FILM_OBJECT_COUNT)
                           ? film_object_is_sound(static_cast<int>(position), type, body, notes)
                           : other_object_is_sound(w, type, body, depth, place, notes);
    if (sound && type == static_cast<std::uint32_t>(DAT_FILE))
        body.left = chunk_bytes_left(body.f);
    if (sound && !skip_bytes(body, body.left))
        return refuse_stream(w, place, packed, declared);
    if (sound && in.copy && type == static_cast<std::uint32_t>(DAT_FILE)) {
        const auto copied = static_cast<std::uint32_t>(copy_position(*in.copy) - header_at - 8);
        rewrite_m32(*in.copy, header_at, copied);
        rewrite_m32(*in.copy, header_at + 4, copied);
    }
    if (!sound) {
        in.f = body.f;
        if (w.state.delivered_short || w.state.over_budget)
            return refuse_stream(w, place, packed, declared);
        return w.fault.empty() ? refuse(w, place + ", " + notes.fault) : false;
    }
    in.f = pack_fclose_chunk(body.f);
    if (in.left != UNBOUNDED)
        in.left = chunk_bytes_left(in.f);

    if (w.listing && depth == 0) {
        std::string line = "object " + std::to_string(position);
        if (film_level && position < static_cast<std::uint32_t>(FILM_OBJECT_COUNT))
            line += std::string(", ") + FILM_OBJECTS[position].role;
        else if (!name.empty())
            line += ", named " + name;
        line += ": " + notes.about + (packed ? ", compressed" : "");
        w.listing->push_back(line);
    }
    return true;
}

// A count, then that many objects.
bool objects_are_sound(walk &w, chunk_reader &in, int depth, bool film_level, const std::string &outer,
                       std::int64_t &count)
{
    std::uint32_t raw_count;
    if (!read_m32(in, raw_count))
        return refuse(w, outer.empty() ? "the datafile's header ends early" : outer + "object count is missing");
    count = static_cast<std::int32_t>(raw_count);
    if (film_level && count < FILM_OBJECT_COUNT)
        return refuse(w, "the datafile's header counts " + std::to_string(count) +
                             (count == 1 ? " object" : " objects") + ", and the film needs at least " +
                             std::to_string(FILM_OBJECT_COUNT));
    // The loader allocates a table for the count before it reads an object.
    const std::string counted = (outer.empty() ? "the datafile's header: its " : outer) + "object count of " +
                                std::to_string(count);
    if (count < 0)
        return refuse(w, counted + " is negative");
    if (in.left != UNBOUNDED && count > in.left / MIN_OBJECT_BYTES)
        return refuse(w, counted + " is more than its chunk holds");
    constexpr std::int64_t ENTRY_BYTES = 32;   // one entry per object and an end mark
    if (!claim_memory(in, ENTRY_BYTES * (count + 1)))
        return refuse(w, counted + " " + TOO_MUCH_MEMORY);
    for (std::int64_t i = 0; i < count; ++i)
        if (!object_is_sound(w, in, static_cast<std::uint32_t>(i), depth, film_level, outer))
            return false;
    return true;
}

// The walk of a private copy as the library reads it, under the packfile
// password in force; with `copy`, everything it reads is written out too.
datafile_report walk_file(const datafile_snapshot &file, stream_copy *copy)
{
    datafile_report report;
    walk w{walk_state{}, "", &report.objects};
    PACKFILE *f = open_snapshot_packfile(file);
    if (!f) {
        report.reason = "the file does not open as a packed file under the datafile password: it is written "
                        "under another password, or it is not a datafile";
        return report;
    }
    chunk_reader in{f, UNBOUNDED, &w.state, copy};
    std::uint32_t magic;
    if (!read_m32(in, magic))
        refuse(w, "the datafile's header ends early");
    else if (magic != static_cast<std::uint32_t>(DAT_MAGIC))
        refuse(w, "the datafile's header is not that of the library's datafile format");
    else {
        std::int64_t count = 0;
        report.sound = objects_are_sound(w, in, 0, true, "", count);
    }
    // On a refusal `in.f` may be a chunk left open: closing it closes the
    // files it was read from as well.
    pack_fclose(in.f);
    report.reason = w.fault;
    if (!report.sound)
        report.objects.clear();
    return report;
}

}  // namespace

int film_object_type(object_kind kind)
{
    switch (kind) {
    case object_kind::sample: return DAT_SAMPLE;
    case object_kind::bitmap: return DAT_BITMAP;
    case object_kind::palette: return DAT_PALETTE;
    }
    return DAT_END;
}

datafile_report check_private_copy(const datafile_snapshot &copy, const char *password)
{
    packfile_password(password);
    return walk_file(copy, nullptr);
}

datafile_report check_film_datafile(const char *path, const char *password)
{
    datafile_snapshot copy;
    datafile_report report;
    packfile_password(password);
    return take_snapshot(path, copy, report.reason) ? check_private_copy(copy, password) : report;
}

datafile_report check_film_datafile_bytes(const void *bytes, std::size_t size, const char *password)
{
    datafile_snapshot copy;
    datafile_report report;
    packfile_password(password);
    return snapshot_of_bytes(bytes, size, copy, report.reason) ? check_private_copy(copy, password) : report;
}

DATAFILE *load_film_datafile(const char *path, const char *password, datafile_report *report)
{
    packfile_password(password);
    datafile_report checked_report;
    datafile_report &r = report ? *report : checked_report;
    r = datafile_report{};
    datafile_snapshot original, checked;
    if (!take_snapshot(path, original, r.reason) || !open_snapshot(checked, r.reason))
        return nullptr;
    // The copy is stored in the clear: the header of a file not packed, under no password.
    stream_copy copy{&checked, {}, 0, false};
    copy_m32(&copy, static_cast<std::uint32_t>(F_NOPACK_MAGIC));
    r = walk_file(original, &copy);
    if (!r.sound || !finish_copy(copy, r.reason))
        return nullptr;
    packfile_password(nullptr);
    DATAFILE *film = load_snapshot_datafile(checked);
    packfile_password(password);
    return film;
}
