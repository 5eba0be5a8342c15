// Fuzz target: any bytes parse or fail with a library exception; a parsed
// file can be walked sample by sample, committed, and the committed file
// parses again.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "test_files.h"
#include "test_support/fuzz.h"

using namespace boxkit;
using namespace boxkit_test;

namespace {

void walk_samples(const file_model& m) {
    for (const auto& t : m.tracks) {
        if (t->sample_count == 0) continue;
        try {
            sample_iterator it;
            sample_iterator::init(*t, it, 0);
            for (uint32_t n = 0; n < 64; ++n) {
                sample_location loc;
                sample_iterator::location(*t, loc, it);
                if (!sample_iterator::advance(*t, it)) break;
            }
            uint32_t remainder;
            t->sample_from_time(1024, &remainder);
            track_info info;
            t->get_info(info);
        } catch (const boxkit::exception&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memory_file f(bytes(data, data + size));
    file_model m;
    try {
        parse(parse_all, m, f);
    } catch (const boxkit::exception&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    walk_samples(m);
    try {
        f.pos = 0;
        commit(m, f);
    } catch (const boxkit::exception&) {
        return 0;
    }
    file_model again;
    try {
        f.pos = 0;
        parse(parse_all, again, f);
    } catch (const boxkit::exception&) {
        std::abort();  // a committed file must read back
    }
    return 0;
}

std::vector<std::vector<uint8_t>> vela_fuzz_seeds() {
    auto text_item = [](const std::string& code, const std::string& v) {
        return box(code, {box("data", {u32s({1, 0}), text(v)})});
    };
    bytes ilst = box("meta", {u32s({0}), box("ilst", {text_item("\xA9nam", "Song"), text_item("\xA9" "ART", "Band"),
                                                      box("trkn", {box("data", {u32s({0, 0}), bytes{0, 0, 0, 3, 0, 9, 0, 0}})}),
                                                      box("covr", {box("data", {u32s({13, 0}), bytes{0xFF, 0xD8, 0xFF, 0xE0}})})})});
    bytes chpl = box("chpl", {bytes{1, 0, 0, 0, 0}, u32s({2}), bytes(8, 0), bytes{1, 'a'}, u32s({0, 1000}), bytes{1, 'b'}});
    bytes tags = box("tags", {box("meta", {u32s({1}), bytes{0x80, 0, 1, 'x', 0, 1}, u32s({1}), text("y")}),
                              box("tseg", {box("tshd", {u32s({1})})})});
    bytes indx = box("indx", {u32s({2}), bytes(8, 0), u32s({1}), bytes(8, 1), bytes(8, 0), u32s({0})});
    std::vector<bytes> seeds;
    aac_file_options o;
    o.samples = 4;
    seeds.push_back(aac_file(o));
    o.mdat_first = true;
    o.udta_children = ilst;
    seeds.push_back(aac_file(o));
    o.mdat_first = false;
    bytes all = ilst;
    put(all, chpl);
    put(all, tags);
    put(all, indx);
    o.udta_children = all;
    o.extra_stbl = table("ctts", {1, 4, 2112});
    seeds.push_back(aac_file(o));
    // Free space around the movie box, fragments after the media, and a
    // last box that runs to the end of the file.
    aac_file_options layout;
    layout.samples = 4;
    layout.udta_children = ilst;
    layout.free_before_moov = 24;
    layout.free_after_moov = 512;
    layout.tail = box("moof", {box("mfhd", {u32s({0, 1})})});
    put(layout.tail, box("mdat", {bytes(16, 1)}));
    seeds.push_back(aac_file(layout));
    bytes open = aac_file(o);
    std::fill(open.end() - 4 * 100 - 8, open.end() - 4 * 100 - 4, uint8_t(0));
    seeds.push_back(open);
    return seeds;
}
