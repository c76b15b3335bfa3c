// The walk over a datafile's objects, as load_file_object reads them: a
// count, then per object any properties, its type and its chunk; and the
// film's rules for its first twelve objects.

#include "datafile_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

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

bool objects_are_valid(walk &w, chunk_reader &in, int depth, bool film_level, const std::string &outer,
                       std::int64_t &count);

bool film_object_is_valid(int position, std::uint32_t type, chunk_reader &body, object_notes &notes)
{
    const object_kind kind = FILM_OBJECTS[position].kind;
    const auto needed = static_cast<std::uint32_t>(film_object_type(kind));
    if (type != needed) {
        notes.fault = "is " + kind_of(type) + ", and the film needs " + kind_words(needed) + " there";
        return false;
    }
    switch (kind) {
    case object_kind::sample: return film_sample_is_valid(body, notes);
    case object_kind::palette: return film_palette_is_valid(body, notes);
    case object_kind::bitmap:
        return position == DAT_SHEET ? film_bitmap_is_valid(body, SHEET_NEEDS_W, SHEET_NEEDS_H, notes)
                                     : film_bitmap_is_valid(body, TITLE_NEEDS_W, TITLE_NEEDS_H, notes);
    }
    return false;
}

// Any object after the film's twelve, or inside a nested datafile: it is
// loaded and released with the file, so it must not trip the loader either.
bool other_object_is_valid(walk &w, std::uint32_t type, chunk_reader &body, int depth, const std::string &place,
                           object_notes &notes)
{
    const std::int64_t size = body.left;
    switch (static_cast<int>(type)) {
    case DAT_SAMPLE: return sample_is_valid(body, notes);
    case DAT_BITMAP: return bitmap_is_valid(body, "bitmap", notes);
    case DAT_C_SPRITE: return bitmap_is_valid(body, "compiled sprite", notes);
    case DAT_XC_SPRITE: return bitmap_is_valid(body, "mode-X compiled sprite", notes);
    case DAT_RLE_SPRITE: return rle_sprite_is_valid(body, notes);
    case DAT_FONT: return font_is_valid(body, notes);
    case DAT_MIDI: return midi_is_valid(body, notes);
    case DAT_FILE: {
        if (depth >= MAX_NESTING) {
            notes.fault = "is a datafile nested more than " + std::to_string(MAX_NESTING) + " deep";
            return false;
        }
        std::int64_t count = 0;
        if (!objects_are_valid(w, body, depth + 1, false, place + ": its ", count))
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
bool properties_are_valid(walk &w, chunk_reader &in, std::uint32_t &type, std::string &name, const std::string &place)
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

// The two numbers before a chunk, as pack_fopen_chunk reads them: the bytes
// it takes in its parent, which the library's reader does not use, and the
// bytes it holds, negated when it was compressed alone. Never copied: the
// checked bytes have headers of their own.
bool read_chunk_header(chunk_reader &in, std::int32_t &size)
{
    constexpr std::int64_t HEADER_BYTES = 8;
    if (in.end - in.at < HEADER_BYTES)
        return false;
    size = static_cast<std::int32_t>(std::uint32_t{in.at[4]} << 24 | std::uint32_t{in.at[5]} << 16 |
                                      std::uint32_t{in.at[6]} << 8 | std::uint32_t{in.at[7]});
    in.at += HEADER_BYTES;
    if (in.left != UNBOUNDED)
        in.left -= HEADER_BYTES;
    return true;
}

// One object: its properties, its type, and its chunk, unpacked by the
// library's unpacker when it was compressed alone.
bool object_is_valid(walk &w, chunk_reader &in, std::uint32_t position, int depth, bool film_level,
                     const std::string &outer)
{
    std::uint32_t type;
    std::string name;
    if (!read_m32(in, type))
        return refuse_stream(w, place_of(outer, position, film_level, 0, false), false, 0);
    if (!properties_are_valid(w, in, type, name, place_of(outer, position, film_level, 0, false)))
        return false;
    const std::string place = place_of(outer, position, film_level, type, true);

    std::int32_t size;
    if (!read_chunk_header(in, size))
        return refuse_stream(w, place, false, 0);
    const bool packed = size < 0;
    // The library negates a packed size in int arithmetic: the most negative stays negative.
    const std::int64_t declared = packed && size != INT32_MIN ? -std::int64_t{size} : size;
    // Copied stored as it unpacks; a nested datafile's size is known once its
    // objects, each copied unpacked in turn, have been.
    const std::size_t header_at = in.checked ? in.checked->size() : 0;
    append_m32(in.checked, static_cast<std::uint32_t>(declared));
    append_m32(in.checked, static_cast<std::uint32_t>(declared));
    if (declared < 0)
        return refuse(w, place + ", declares a negative size");
    if (declared > w.state.budget) {
        w.state.over_budget = true;
        return refuse_stream(w, place, packed, declared);
    }

    std::vector<unsigned char> unpacked;
    chunk_reader body{in.at, in.at + std::min<std::int64_t>(declared, in.end - in.at), declared, &w.state, in.checked,
                      in.cut};
    if (packed) {
        const std::int64_t used = unpack_chunk(in.at, in.end, declared, unpacked);
        if (used < 0)
            return refuse(w, place + ", cannot be opened: out of memory");
        body = {unpacked.data(), unpacked.data() + unpacked.size(), declared, &w.state, in.checked,
                in.cut && in.at + used == in.end};
        in.at += used;
        if (in.left != UNBOUNDED)
            in.left -= used;
    }

    object_notes notes;
    const bool valid = film_level && position < static_cast<std::uint32_t>(FILM_OBJECT_COUNT)
                           ? film_object_is_valid(static_cast<int>(position), type, body, notes)
                           : other_object_is_valid(w, type, body, depth, place, notes);
    if (valid && !skip_bytes(body, body.left))
        return refuse_stream(w, place, packed, declared);
    if (valid && in.checked && type == static_cast<std::uint32_t>(DAT_FILE)) {
        const auto copied = static_cast<std::uint32_t>(in.checked->size() - header_at - 8);
        rewrite_m32(*in.checked, header_at, copied);
        rewrite_m32(*in.checked, header_at + 4, copied);
    }
    if (!valid) {
        if (w.state.delivered_short || w.state.over_budget)
            return refuse_stream(w, place, packed, declared);
        return w.fault.empty() ? refuse(w, place + ", " + notes.fault) : false;
    }
    if (!packed) {
        in.at = body.at;
        if (in.left != UNBOUNDED)
            in.left -= declared;
    }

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
bool objects_are_valid(walk &w, chunk_reader &in, int depth, bool film_level, const std::string &outer,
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
        if (!object_is_valid(w, in, static_cast<std::uint32_t>(i), depth, film_level, outer))
            return false;
    return true;
}

// The walk of the decoded file; with `checked`, everything it reads is
// appended to it too.
datafile_report walk_decoded(const decoded_file &file, std::vector<unsigned char> *checked)
{
    datafile_report report;
    walk w{walk_state{}, "", &report.objects};
    chunk_reader in{file.bytes.data(), file.bytes.data() + file.bytes.size(), UNBOUNDED, &w.state, checked, file.cut};
    std::uint32_t magic;
    if (!read_m32(in, magic))
        refuse(w, "the datafile's header ends early");
    else if (magic != static_cast<std::uint32_t>(DAT_MAGIC))
        refuse(w, "the datafile's header is not that of the library's datafile format");
    else {
        std::int64_t count = 0;
        report.valid = objects_are_valid(w, in, 0, true, "", count);
    }
    report.reason = w.fault;
    if (!report.valid)
        report.objects.clear();
    return report;
}

// The library sets EDOM for bytes that are not a packed file under the
// password; any other reason is the system's, never the file's.
bool system_failure(int error)
{
    return error != 0 && error != EDOM;
}

std::string cannot_open_copy(int error)
{
    return std::string("cannot open the private copy of the datafile: ") + std::strerror(error);
}

datafile_report walk_snapshot(const datafile_snapshot &snapshot, std::vector<unsigned char> *checked)
{
    decoded_file file;
    if (!decode_snapshot(snapshot, file)) {
        datafile_report report;
        if (system_failure(errno)) {
            report.setup_failed = true;
            report.reason = cannot_open_copy(errno);
            return report;
        }
        report.reason = "the file does not open as a packed file under the datafile password: it is written "
                        "under another password, or it is not a datafile";
        return report;
    }
    // The checked bytes are about as many, more where objects were compressed alone.
    if (checked)
        checked->reserve(checked->size() + file.bytes.size());
    return walk_decoded(file, checked);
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

datafile_report check_snapshot(const datafile_snapshot &snapshot, const char *password)
{
    packfile_password(password);
    return walk_snapshot(snapshot, nullptr);
}

datafile_report check_film_datafile(const char *path, const char *password)
{
    datafile_snapshot snapshot;
    datafile_report report;
    packfile_password(password);
    if (!take_snapshot(path, snapshot, report.reason, &report.setup_failed))
        return report;
    return check_snapshot(snapshot, password);
}

datafile_report check_film_datafile_bytes(const void *bytes, std::size_t size, const char *password)
{
    datafile_snapshot snapshot;
    datafile_report report;
    packfile_password(password);
    if (snapshot_of_bytes(bytes, size, snapshot, report.reason))
        return check_snapshot(snapshot, password);
    report.setup_failed = true;
    return report;
}

void (*datafile_check_pause)() = nullptr;

namespace {

void pause_if_asked()
{
    if (datafile_check_pause)
        datafile_check_pause();
}

}  // namespace

DATAFILE *load_film_datafile(const char *path, const char *password, datafile_report *report)
{
    packfile_password(password);
    datafile_report unasked;
    datafile_report &r = report ? *report : unasked;
    r = datafile_report{};
    datafile_snapshot original, checked;
    if (!take_snapshot(path, original, r.reason, &r.setup_failed))
        return nullptr;
    // Stored in the clear: the header of a file not packed, under no password.
    std::vector<unsigned char> checked_bytes;
    append_m32(&checked_bytes, static_cast<std::uint32_t>(F_NOPACK_MAGIC));
    r = walk_snapshot(original, &checked_bytes);
    if (!r.valid)
        return nullptr;
    pause_if_asked();
    if (!snapshot_of_bytes(checked_bytes.data(), checked_bytes.size(), checked, r.reason)) {
        r.valid = false;
        r.setup_failed = true;
        r.objects.clear();
        return nullptr;
    }
    pause_if_asked();
    packfile_password(nullptr);
    errno = 0;
    DATAFILE *film = load_snapshot_datafile(checked);
    const int failure = errno;
    packfile_password(password);
    // The bytes were checked: when the library cannot load them, the cause
    // is the system's (no descriptor left to open the copy by, no memory).
    if (!film && system_failure(failure)) {
        r.valid = false;
        r.setup_failed = true;
        r.reason = cannot_open_copy(failure);
        r.objects.clear();
    }
    return film;
}
