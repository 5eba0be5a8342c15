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
            // Every sample to the last: the tables and the file bound the count.
            for (;;) {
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

    // Reproducers: 2^31 samples of a fixed size claimed over a few kilobytes,
    // with no chunk table and with one chunk that every sample would replay.
    bytes ftyp = box("ftyp", {text("M4A "), u32s({0})});
    bytes media = ftyp;
    put(media, box("mdat", {bytes(8192, 0x21)}));
    const uint32_t media_at = uint32_t(ftyp.size() + 8);
    auto stbl_trak = [](std::initializer_list<bytes> tables, uint32_t media_duration) {
        bytes stbl = stsd({mp4a_entry(2, 44100, {0x12, 0x10})});
        for (const bytes& t : tables) put(stbl, t);
        return box("trak", {box("tkhd", {u32s({0, 0, 0, 1, 0, 0})}),
                            box("mdia", {mdhd(44100, media_duration), box("minf", {box("stbl", {stbl})})})});
    };
    for (bool chunk : {false, true}) {
        bytes forged = media;
        bytes tables = chunk ? table("stsc", {1, 1, 1, 1}) : bytes{};
        if (chunk) put(tables, table("stco", {1, media_at}));
        put(forged, box("moov", {mvhd(1000, 1000), stbl_trak({table("stts", {1, 0x80000000u, 1024}),
                                                              table("stsz", {256, 0x80000000u}), tables},
                                                             44100)}));
        seeds.push_back(forged);
    }
    // Reproducer: 2^32 - 1 samples without sizes in one chunk that claims
    // them all; a commit must not walk the claim.
    bytes claims = media;
    put(claims, box("moov", {mvhd(1000, 1000), stbl_trak({table("stts", {1, 0xFFFFFFFFu, 1024}), table("stsz", {0, 0}),
                                                          table("stsc", {1, 1, 0xFFFFFFFFu, 1}),
                                                          table("stco", {1, media_at})},
                                                         44100)}));
    seeds.push_back(claims);
    // The same without a sample description: the tables are read all the same.
    bytes undescribed = media;
    put(undescribed, undescribed_track_movie());
    seeds.push_back(undescribed);
    // Movie fragments after an empty movie: one run of explicit sizes, one of defaults.
    bytes fragmented = ftyp;
    put(fragmented, box("moov", {mvhd(1000, 0),
                                 stbl_trak({table("stts", {0}), table("stsz", {0, 0}), table("stsc", {0}), table("stco", {0})}, 0),
                                 box("mvex", {box("trex", {u32s({0, 1, 1, 1024, 4, 0})})})}));
    auto moof = [](uint32_t offset) {
        return box("moof", {box("traf", {box("tfhd", {u32s({0x20000, 1})}), box("trun", {u32s({0x201, 2, offset, 3, 2})}),
                                         box("trun", {u32s({0, 2})})})});
    };
    put(fragmented, moof(uint32_t(moof(0).size() + 8)));
    put(fragmented, box("mdat", {text("AAABBCCCCDDDD")}));
    seeds.push_back(fragmented);
    // Reproducer: a run reaching past the end of the file, then an empty run.
    // A commit grows the file until the first fits; the second must not then
    // fail the parse of the committed file.
    bytes grows = ftyp;
    put(grows, box("moov", {mvhd(1000, 10), stbl_trak({table("stts", {0}), table("stsz", {0, 0})}, 0)}));
    put(grows, box("moof", {box("traf", {box("tfhd", {u32s({0x20000, 1})}), box("trun", {u32s({0x201, 1, 0, 400})}),
                                         box("trun", {})})}));
    put(grows, box("mdat", {bytes(16, 0x5A)}));
    seeds.push_back(grows);
    // Reproducer: a run whose data lies in bytes after the last box, which a
    // commit overwrites; only samples inside media data count.
    bytes trailing = ftyp;
    put(trailing, box("moov", {mvhd(1000, 0), stbl_trak({table("stts", {0}), table("stsz", {0, 0})}, 0)}));
    put(trailing, box("moof", {box("traf", {box("tfhd", {u32s({0x20000, 1})}), box("trun", {u32s({0x301, 1, 120, 1024, 200})})})}));
    put(trailing, bytes(400, 0));
    seeds.push_back(trailing);
    return seeds;
}
