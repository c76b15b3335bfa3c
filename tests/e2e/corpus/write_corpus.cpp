// varo-datafile-corpus: writes the damaged and unusual variants of a good
// data.varo into a folder, with a manifest saying which ones must play.

#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../../../src/resources/datafile_password.h"
#include "datafile_corpus.h"

// Exits with 2 on wrong arguments, 1 when setup, reading or writing fails, and 0 only once the
// manifest is written.
int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: varo-datafile-corpus GOOD_DATAFILE OUTPUT_FOLDER\n");
        return 2;
    }
    // SYSTEM_NONE needs no display, and atexit lets the library shut itself down on the early
    // returns too.
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0)
        return 1;
    set_color_depth(8);
    const std::vector<corpus_file> corpus = make_datafile_corpus(argv[1], datafile_password());
    if (corpus.empty()) {
        std::fprintf(stderr, "varo-datafile-corpus: cannot read the good datafile\n");
        return 1;
    }
    const std::string folder = argv[2];
    std::string manifest;
    for (const corpus_file &f : corpus) {
        // The first failed write ends the run. The manifest is written last, so the variants
        // already in the folder then get no manifest from this run.
        if (!write_bytes(folder + "/" + f.name + ".varo", f.bytes)) {
            std::fprintf(stderr, "varo-datafile-corpus: cannot write into the output folder\n");
            return 1;
        }
        // The name goes in without its extension: a playing variant "a" is the file a.varo and the
        // line "a plays".
        manifest += f.name + (f.plays ? " plays\n" : " refused\n");
    }
    const byte_string manifest_bytes(manifest.begin(), manifest.end());
    return write_bytes(folder + "/manifest.txt", manifest_bytes) ? 0 : 1;
}
