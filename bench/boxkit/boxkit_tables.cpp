// Times the box library over one audio track of N samples (default 2
// million): parse, a sequential walk with advance, random positioning with
// init, and a commit that rebuilds the movie box.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boxkit/boxkit.h"
#include "test_files.h"

namespace {

using boxkit_test::bytes;
using boxkit_test::memory_file;

// Appends v high byte first, the byte order of MP4 box fields: 1000 becomes 00 00 03 E8.
void u32(bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
// Writes a zero size as a placeholder plus the four type characters, and returns the offset of
// that size field. The caller keeps it for close_box, since the size is known only once the
// contents are written.
size_t open_box(bytes& b, const char* type) {
    size_t at = b.size();
    u32(b, 0);
    b.insert(b.end(), type, type + 4);
    return at;
}
// Patches the size in place, counting everything from the box's own header to the current end of
// b. Whatever belongs in the box must therefore be appended before this call, and nothing of a
// following sibling. The stsc box below gets 8 + 20 = 28.
void close_box(bytes& b, size_t at) {
    uint32_t size = uint32_t(b.size() - at);
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(size >> (24 - 8 * i));
}

bytes make_file(uint32_t samples) {
    bytes b;
    size_t moov = open_box(b, "moov");
    size_t mvhd = open_box(b, "mvhd");
    for (uint32_t w : {0u, 0u, 0u, 1000u, samples / 43 + 1, 0x10000u}) u32(b, w);
    // Zero-fills the remaining mvhd fields, 76 bytes, which brings the box to the 108 bytes of a
    // version 0 header.
    b.resize(b.size() + 2 + 10 + 36 + 24 + 4, 0);
    close_box(b, mvhd);
    size_t trak = open_box(b, "trak"), mdia = open_box(b, "mdia");
    size_t mdhd = open_box(b, "mdhd");
    // The duration is in units of the 44100 time scale, 1024 per sample. The product fits 32 bits
    // while samples stays below 4194304.
    for (uint32_t w : {0u, 0u, 0u, 44100u, samples * 1024u, 0u}) u32(b, w);
    close_box(b, mdhd);
    size_t minf = open_box(b, "minf"), stbl = open_box(b, "stbl");
    size_t stsd = open_box(b, "stsd");
    u32(b, 0);
    u32(b, 1);
    size_t mp4a = open_box(b, "mp4a");
    b.resize(b.size() + 28, 0);
    close_box(b, mp4a);
    close_box(b, stsd);
    size_t stts = open_box(b, "stts");
    for (uint32_t w : {0u, 1u, samples, 1024u}) u32(b, w);
    close_box(b, stts);
    size_t stsz = open_box(b, "stsz");
    u32(b, 0);
    // A common sample size of zero means that a table with one size per sample follows.
    u32(b, 0);
    u32(b, samples);
    for (uint32_t i = 0; i < samples; ++i) u32(b, 200 + i % 300);
    close_box(b, stsz);
    size_t stsc = open_box(b, "stsc");
    // One entry is enough: from chunk 1 on, each chunk holds 10 samples, and the last entry of
    // this table applies to all later chunks.
    for (uint32_t w : {0u, 1u, 1u, 10u, 1u}) u32(b, w);
    close_box(b, stsc);
    size_t stco = open_box(b, "stco");
    // Rounds up so that a partly filled last chunk gets an offset too: 25 samples need 3 chunks.
    uint32_t chunks = (samples + 9) / 10;
    u32(b, 0);
    u32(b, chunks);
    for (uint32_t i = 0; i < chunks; ++i) u32(b, 4096 + i * 2500);
    close_box(b, stco);
    // These five boxes all end at the same byte, and patching doesn't change the length of b, so
    // each gets its right size here.
    for (size_t at : {stbl, minf, mdia, trak, moov}) close_box(b, at);
    return b;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t samples = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 2000000;
    memory_file f;
    f.data = make_file(samples);
    std::printf("movie box of %zu bytes, %u samples\n", f.data.size(), samples);

    auto t = std::chrono::steady_clock::now();
    boxkit::file_model m;
    boxkit::parse(boxkit::parse_all, m, f);
    std::printf("parse              %8.3f s\n", seconds_since(t));

    const boxkit::track& track = *m.tracks[0];
    t = std::chrono::steady_clock::now();
    boxkit::sample_iterator it;
    boxkit::sample_iterator::init(track, it, 0);
    // Summing the locations keeps the lookups from being optimised away, and gives a value to
    // compare between runs on the same sample count.
    uint64_t checksum = 0;
    do {
        boxkit::sample_location loc;
        boxkit::sample_iterator::location(track, loc, it);
        checksum += loc.file_offset + loc.size;
    } while (boxkit::sample_iterator::advance(track, it));
    std::printf("sequential walk    %8.3f s (checksum %llu)\n", seconds_since(t), (unsigned long long)checksum);

    t = std::chrono::steady_clock::now();
    // A fixed seed makes every run visit the same positions. With the default count the first one
    // is 87628868 % 2000000 = 1628868. The remainder needs a nonzero sample count.
    uint32_t state = 12345;
    for (int i = 0; i < 1000; ++i) {
        state = state * 1664525u + 1013904223u;
        boxkit::sample_iterator::init(track, it, state % samples);
    }
    std::printf("1000 random inits  %8.3f s\n", seconds_since(t));

    t = std::chrono::steady_clock::now();
    m.rows[0].set_value("title", boxkit::shared_string("bench"), true);
    // Puts the file position back to the start before the commit works on the same file.
    f.pos = 0;
    boxkit::commit(m, f);
    std::printf("commit             %8.3f s\n", seconds_since(t));
    return 0;
}
