// varo-datafile-corpus: writes the damaged and unusual variants of a good
// data.varo into a folder, with a manifest saying which ones must play.
// With --large, writes one good datafile that takes a while to load instead.

#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "resources/datafile_password.h"
#include "datafile_corpus.h"

namespace {
// Large enough that reading it twice, checked and loaded, takes a noticeable time.
constexpr std::size_t LARGE_EXTRA_BYTES = 24u << 20;

int write_large(const char *good, const char *output)
{
    packfile_password(datafile_password());
    const byte_string stream = decoded_stream(good);
    if (stream.empty())
        return 1;
    return write_bytes(output, packed_file(with_extra_data_object(stream, LARGE_EXTRA_BYTES), F_WRITE_NOPACK)) ? 0 : 1;
}
}  // namespace

int main(int argc, char *argv[])
{
    const bool large = argc == 4 && std::string(argv[1]) == "--large";
    if (argc != 3 && !large) {
        std::fprintf(stderr, "usage: varo-datafile-corpus [--large] GOOD_DATAFILE OUTPUT\n");
        return 2;
    }
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0)
        return 1;
    set_color_depth(8);
    if (large)
        return write_large(argv[2], argv[3]);
    const std::vector<corpus_file> corpus = make_datafile_corpus(argv[1], datafile_password());
    if (corpus.empty()) {
        std::fprintf(stderr, "varo-datafile-corpus: cannot read the good datafile\n");
        return 1;
    }
    const std::string folder = argv[2];
    std::string manifest;
    for (const corpus_file &f : corpus) {
        if (!write_bytes(folder + "/" + f.name + ".varo", f.bytes)) {
            std::fprintf(stderr, "varo-datafile-corpus: cannot write into the output folder\n");
            return 1;
        }
        manifest += f.name + (f.plays ? " plays\n" : " refused\n");
    }
    const byte_string manifest_bytes(manifest.begin(), manifest.end());
    return write_bytes(folder + "/manifest.txt", manifest_bytes) ? 0 : 1;
}
