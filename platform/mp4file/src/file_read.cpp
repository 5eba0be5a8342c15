// Opening files: the top-level box scan, the moov tree and each track's
// header, handler, sample entry and sample tables.
#include <cstdio>

#include "file_model.h"
#include "os/files.h"

namespace mp4file {

namespace {

// One box at the top level. `size` counts from `offset` and includes the header, so the payload is
// `size - header` bytes long. For an open box it already holds the real extent, not the 0 read
// from the file.
struct top_box {
    uint32_t type;
    uint64_t offset;
    uint64_t size;
    uint32_t header;
    bool open;  // size field 0: to the end of the file
};

// Walks the boxes from offset 0 by jumping over their payloads, so the media itself is not read.
// Fewer than 8 bytes after the last box cannot hold a header and are ignored.
std::vector<top_box> scan_top_level(std::FILE* f, uint64_t file_size) {
    std::vector<top_box> boxes;
    uint64_t at = 0;
    while (at + 8 <= file_size) {
        uint8_t h[16];
        if (fseeko(f, off_t(at), SEEK_SET) != 0 || std::fread(h, 1, 8, f) != 8) throw mp4_error("read failed");
        reader r(h, 8);
        uint64_t size = r.u32();
        uint32_t type = r.u32();
        uint32_t header = 8;
        bool open = size == 0;
        // Size 1 means that the real size is in the 8 bytes after the type. The stream already
        // stands there, so no second seek is needed.
        if (size == 1) {
            if (at + 16 > file_size || std::fread(h + 8, 1, 8, f) != 8) throw mp4_error("box truncated");
            reader r64(h + 8, 8);
            size = r64.u64();
            header = 16;
        } else if (size == 0) {
            size = file_size - at;
        }
        // The size includes the header, so a smaller one is malformed, and a 64-bit size of 0
        // would keep the scan on the same spot forever. Comparing with the remainder avoids the
        // overflow that `at + size` could have.
        if (size < header || size > file_size - at) throw mp4_error("box runs past the end of the file");
        boxes.push_back({type, at, size, header, open});
        at += size;
    }
    return boxes;
}

uint64_t full_box_time(reader& r, uint32_t version) { return version == 1 ? r.u64() : r.u32(); }

// A movie, track or media header read past its creation and modification times.
reader past_header_times(const box* b, const char* missing, uint32_t& version) {
    if (!b) throw mp4_error(missing);
    reader r(b->data);
    // The version sets the width of the two times skipped here and, through the out parameter, of
    // the duration the caller reads later. Version 0 skips 4 + 4 + 4 = 12 bytes in total, version
    // 1 skips 4 + 8 + 8 = 20.
    version = r.u8();
    r.skip(3);
    full_box_time(r, version);
    full_box_time(r, version);
    return r;
}

// Takes the format from the first entry and, for a sound track, the channel count and decoder
// configuration. Further entries are not looked at, and an stsd without entries leaves the track's
// defaults.
void read_sample_entry(track& t, const box& stsd) {
    reader r(stsd.data);
    r.skip(4);
    if (r.u32() == 0) return;
    uint32_t size = r.u32();
    t.format = r.u32();
    // The size counts the two fields just read; without this check a smaller value would wrap to a
    // huge length in `size - 8`.
    if (size < 8) throw mp4_error("bad sample entry");
    reader e = r.sub(size - 8);
    if (t.handler != fourcc("soun")) return;
    e.skip(8);
    uint32_t version = e.u16();
    e.skip(6);
    t.channels = uint16_t(e.u16());
    e.skip(10);
    // The fixed sound fields took 8 + 2 + 6 + 2 + 10 = 28 bytes. Versions 1 and 2 add 16 and 36
    // more before the child boxes begin.
    if (version == 1) e.skip(16);
    else if (version == 2) e.skip(36);
    // Parsed under a container type just to split the rest into child boxes. If it does not split,
    // the result is a leaf and the track goes on without a decoder configuration.
    box entry = parse_box(fourcc("moov"), e.here(), e.left());
    const box* esds = entry.container ? entry.child(fourcc("esds")) : nullptr;
    if (!esds && entry.container)
        if (const box* wave = entry.child(fourcc("wave")))
            if (wave->container) esds = wave->child(fourcc("esds"));
    if (esds) {
        t.es = parse_esds(reader(esds->data));
        t.has_es = true;
    }
}

// Keeps the whole tree in `t.trak`, which is what gets written back at close. tkhd and mdhd are
// required; handler, hint references and sample tables are taken when present.
track read_track(const box& trak, uint64_t file_size) {
    track t;
    t.trak = trak;
    uint32_t version = 0;
    reader th = past_header_times(trak.child(fourcc("tkhd")), "track without tkhd", version);
    t.id = th.u32();
    th.skip(4);
    t.track_duration = full_box_time(th, version);
    if (t.id == 0) throw mp4_error("track id 0");

    reader mh = past_header_times(trak.find({fourcc("mdia"), fourcc("mdhd")}), "track without mdhd", version);
    t.time_scale = mh.u32();
    t.media_duration = full_box_time(mh, version);

    if (const box* hdlr = trak.find({fourcc("mdia"), fourcc("hdlr")})) {
        reader hr(hdlr->data);
        hr.skip(8);
        t.handler = hr.u32();
    }
    if (const box* refs = trak.find({fourcc("tref"), fourcc("hint")})) {
        reader rr(refs->data);
        while (rr.left() >= 4) t.hint_refs.push_back(rr.u32());
    }
    if (const box* stbl = trak.find({fourcc("mdia"), fourcc("minf"), fourcc("stbl")})) {
        if (const box* stsd = stbl->child(fourcc("stsd"))) read_sample_entry(t, *stsd);
        t.samples = parse_sample_table(*stbl, file_size);
    }
    return t;
}

// Failing to read the profile is no reason to refuse the file: a truncated iods is swallowed and
// `audio_profile` keeps its value.
void read_iods_profile(mp4file_object& f) {
    const box* iods = f.moov.child(fourcc("iods"));
    if (!iods) return;
    try {
        reader r(iods->data);
        r.skip(4);
        uint32_t tag = r.u8();
        if (tag != 0x10 && tag != 0x02) return;
        // The descriptor size takes up to four bytes, the top bit meaning that another follows: 07
        // and 80 80 80 07 both say 7. The value is not needed, just its length.
        for (int i = 0; i < 4; ++i)
            if (!(r.u8() & 0x80)) break;
        r.skip(2 + 2);
        f.audio_profile = uint8_t(r.u8());
    } catch (const mp4_error&) {
    }
}

}  // namespace

std::FILE* create_temp_beside(const std::string& path, std::string& temp_path) {
    std::FILE* f = os::create_file_beside(path, &temp_path);
    if (!f) throw mp4_error("cannot create temporary file");
    return f;
}

void read_at(mp4file_object& f, uint64_t at, uint8_t* p, size_t n) {
    if (at > f.file_size || n > f.file_size - at) throw mp4_error("read outside the file");
    // Set before the seek, so that a failed read also makes the next append seek first.
    f.last_access_read = true;
    if (fseeko(f.file, off_t(at), SEEK_SET) != 0 || std::fread(p, 1, n, f.file) != n) throw mp4_error("read failed");
}

void load_file(mp4file_object& f) {
    if (fseeko(f.file, 0, SEEK_END) != 0) throw mp4_error("cannot size file");
    f.file_size = uint64_t(ftello(f.file));
    auto boxes = scan_top_level(f.file, f.file_size);
    // Points into `boxes`, which must not change while this is in use. If there are several moov
    // boxes, the last one wins.
    const top_box* moov = nullptr;
    for (const auto& b : boxes)
        if (b.type == fourcc("moov")) moov = &b;
    if (!moov) throw mp4_error("no moov box");
    for (const auto& b : boxes) {
        if (b.type == fourcc("moof")) f.fragmented = true;
        if (b.type != fourcc("ftyp") && b.type != fourcc("moov") && b.type != fourcc("mdat") &&
            b.type != fourcc("free") && b.type != fourcc("skip") && b.type != fourcc("wide"))
            f.other_boxes.push_back({b.offset, b.size});
    }
    f.moov_offset = moov->offset;
    f.moov_end = moov->offset + moov->size;
    if (!boxes.empty() && boxes.back().open) f.open_box_offset = boxes.back().offset;
    bytes payload(size_t(moov->size - moov->header));
    read_at(f, moov->offset + moov->header, payload.data(), payload.size());
    f.moov = parse_box(fourcc("moov"), payload.data(), payload.size());
    if (!f.moov.container) throw mp4_error("malformed moov box");

    uint32_t version = 0;
    reader mr = past_header_times(f.moov.child(fourcc("mvhd")), "no mvhd box", version);
    f.movie_time_scale = mr.u32();
    read_iods_profile(f);

    std::vector<box> others;
    // SIZE_MAX stands for no trak seen yet. The position counts the other children ahead of the
    // first trak: for mvhd, iods, trak, trak, udta it is 2, so the tracks go back between iods and
    // udta.
    f.trak_position = SIZE_MAX;
    for (auto& c : f.moov.children) {
        if (c.type == fourcc("trak") && c.container) {
            if (f.trak_position == SIZE_MAX) f.trak_position = others.size();
            f.tracks.push_back(read_track(c, f.file_size));
        } else {
            others.push_back(std::move(c));
        }
    }
    f.moov.children = std::move(others);
    if (f.trak_position == SIZE_MAX) f.trak_position = f.moov.children.size();
    for (size_t i = 0; i < f.tracks.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (f.tracks[i].id == f.tracks[j].id) throw mp4_error("duplicate track id");
}

namespace {

// Returns a handle to be released with MP4Close, or null. The catch block closes `f->file` and
// deletes `f->work_path`, so both must be kept in step with the streams below.
MP4FileHandle open_existing(const char* path, open_mode mode) {
    if (!path) return nullptr;
    auto* f = new mp4file_object;
    f->mode = mode;
    f->path = path;
    try {
        std::FILE* in = os::open_file(path, "rb");
        if (!in) throw mp4_error("cannot open file");
        f->file = in;
        load_file(*f);
        if (mode == open_mode::modify) {
            // The new moov would go behind the fragments: refused before
            // anything is written.
            if (f->fragmented) throw mp4_error("file has movie fragments");
            // All changes go to a copy that replaces the original at close.
            std::FILE* out = create_temp_beside(f->path, f->work_path);
            if (!out) throw mp4_error("cannot create temporary file");
            std::fclose(in);
            // A throw before `out` is stored would otherwise close the same stream twice.
            f->file = nullptr;
            in = os::open_file(path, "rb");
            if (!in) {
                std::fclose(out);
                throw mp4_error("cannot open file");
            }
            std::vector<uint8_t> buf(1 << 20);
            uint64_t left = f->file_size;
            bool ok = true;
            while (left > 0 && ok) {
                size_t n = size_t(std::min<uint64_t>(left, buf.size()));
                ok = std::fread(buf.data(), 1, n, in) == n && std::fwrite(buf.data(), 1, n, out) == n;
                left -= n;
            }
            std::fclose(in);
            // Stored before `ok` is tested, so that the catch block closes the copy when copying
            // failed.
            f->file = out;
            if (!ok) throw mp4_error("cannot copy file");
            if (f->moov_end == f->file_size) {
                // The old moov ends the file: the new one takes its place.
                if (!os::resize_file(out, f->moov_offset)) throw mp4_error("cannot truncate copy");
                f->file_size = f->moov_offset;
            } else {
                // Whatever is appended must not end up inside a last box
                // that runs to the end of the file: give it its size.
                if (f->open_box_offset != UINT64_MAX) {
                    uint64_t size = f->file_size - f->open_box_offset;
                    if (size > 0xFFFFFFFFu) throw mp4_error("box too large");
                    const uint8_t be[4] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
                    if (fseeko(out, off_t(f->open_box_offset), SEEK_SET) != 0 || std::fwrite(be, 1, 4, out) != 4)
                        throw mp4_error("cannot write copy");
                }
                // Media may follow it: keep the bytes, turn the box into free space.
                static const uint8_t free_type[4] = {'f', 'r', 'e', 'e'};
                // The type is 4 bytes into the header in both size forms, so the size can stay as
                // it is.
                if (fseeko(out, off_t(f->moov_offset + 4), SEEK_SET) != 0 || std::fwrite(free_type, 1, 4, out) != 4)
                    throw mp4_error("cannot write copy");
            }
        }
        return f;
    } catch (const std::exception&) {
        if (f->file) std::fclose(f->file);
        if (!f->work_path.empty()) os::remove_file(f->work_path);
        delete f;
        return nullptr;
    }
}

}  // namespace

}  // namespace mp4file

using namespace mp4file;

MP4FileHandle MP4Read(const char* path, uint32_t) { return open_existing(path, open_mode::read); }

MP4FileHandle MP4Modify(const char* path, uint32_t, bool) { return open_existing(path, open_mode::modify); }
