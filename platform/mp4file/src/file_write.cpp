// Writing files: the mdat being appended, the moov built at close, and the
// optimised rewrite with the moov first and the chunks interleaved.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "file_model.h"
#include "os/files.h"
#include "os/uint128.h"

namespace mp4file {

namespace {

// Seconds since 1904, the epoch of the movie and media headers.
uint32_t mp4_now() { return uint32_t(uint64_t(std::time(nullptr)) + 2082844800u); }

// The identity transform: 1.0 is 0x10000 in 16.16 fixed point, but 0x40000000 in the last entry,
// which is 2.30.
void put_matrix(bytes& b) {
    const uint32_t m[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    for (uint32_t v : m) put32(b, v);
}

// Builds a version 0 header of 100 bytes. The duration 0 and next track id 1 are initial values
// that patch_mvhd overwrites at close by fixed offsets, so a change of layout here must be matched
// there.
bytes make_mvhd(uint32_t time_scale) {
    bytes b;
    put32(b, 0);
    put32(b, mp4_now());
    put32(b, mp4_now());
    put32(b, time_scale);
    put32(b, 0);
    put32(b, 0x00010000);
    put16(b, 0x0100);
    b.resize(b.size() + 10, 0);
    put_matrix(b);
    b.resize(b.size() + 24, 0);
    put32(b, 1);
    return b;
}

// The audio profile is later found by its position behind the scene profile, both by patch_iods
// and when loading, so the order of these bytes must stay.
bytes make_iods(uint8_t audio_profile) {
    bytes body;
    put16(body, 0x004F);  // object descriptor id 1, no URL, no inline profiles
    put8(body, 0xFF);     // OD profile
    put8(body, 0xFF);     // scene profile
    put8(body, audio_profile);
    put8(body, 0xFF);     // visual profile
    put8(body, 0xFF);     // graphics profile
    bytes b(4, 0);
    put_descriptor(b, 0x10, body);
    return b;
}

bytes full(uint32_t version_flags) {
    bytes b;
    put32(b, version_flags);
    return b;
}

void put_time(bytes& b, uint64_t v, bool wide) {
    if (wide) put64(b, v);
    else put32(b, uint32_t(v));
}

// The product is formed in 128 bits, so long durations do not overflow on the way: 22050 ticks at
// 44100 in a movie scale of 1000 give 500. A zero `from` returns `v` unchanged instead of dividing
// by zero.
uint64_t rescale(uint64_t v, uint64_t to, uint64_t from) {
    if (from == 0) return v;
    return uint64_t(os::divide(os::multiply(v, to), from));
}

// Largest bit rate over any one-second window (each starting at a sample,
// where the largest one starts), and the average.
void bit_rates(const track& t, uint32_t& max_rate, uint32_t& avg_rate) {
    const auto& s = t.samples;
    max_rate = avg_rate = 0;
    if (!t.time_scale || !s.total_duration) return;
    avg_rate = uint32_t(std::min<uint64_t>(0xFFFFFFFFu, rescale(s.total_bytes * 8, t.time_scale, s.total_duration)));
    uint64_t window = 0;
    // [first, end) holds the samples starting less than a second after `first`, and `window` their
    // bytes; both ends just move forward, so the pass is linear. At 44100 with samples of 1024
    // ticks a full window has 44 of them, as 43 * 1024 = 44032 is still below 44100. At 400 bytes
    // each that gives 140800 bit/s, against an average of about 137812.
    for (size_t first = 0, end = 0; first < s.count(); ++first) {
        while (end < s.count() && s.dts[end] < s.dts[first] + t.time_scale) window += s.size[end++];
        max_rate = std::max<uint32_t>(max_rate, uint32_t(std::min<uint64_t>(window * 8, 0xFFFFFFFFu)));
        // Sample `first` is in the window by now, because the time scale is not 0, so the
        // subtraction cannot wrap.
        window -= s.size[first];
    }
}

box sample_description(const track& t) {
    bytes entry;
    entry.resize(6, 0);
    put16(entry, 1);  // data reference index
    box e;
    if (t.handler == fourcc("soun")) {
        entry.resize(entry.size() + 8, 0);
        put16(entry, t.channels ? t.channels : 2);
        put16(entry, 16);
        put32(entry, 0);
        // The rate is 16.16 fixed point with 16 bits for the whole part: 44100 becomes 0xAC440000,
        // while 96000 does not fit and is written as 0.
        put32(entry, t.time_scale < 65536 ? t.time_scale << 16 : 0);
        // The measured buffer size and bit rates go into this copy; the rest of the configuration
        // is written as the track holds it.
        es_config c = t.es;
        c.buffer_size = t.samples.max_size;
        bit_rates(t, c.max_bitrate, c.avg_bitrate);
        // `entry` becomes the container's prefix, so the fixed fields are written ahead of the
        // child box.
        e = container(t.format, {leaf(fourcc("esds"), make_esds(0, c))}, entry);
    } else {
        put16(entry, 1);  // hint track version
        put16(entry, 1);  // highest compatible version
        // The largest packet recorded, or the payload limit plus the 12-byte RTP header when there
        // is none: 1460 + 12 = 1472 by default.
        put32(entry, t.hint.max_packet_bytes ? t.hint.max_packet_bytes : uint32_t(t.hint.max_payload) + 12);
        bytes tims;
        put32(tims, t.time_scale);
        e = container(t.format, {leaf(fourcc("tims"), tims)}, entry);
    }
    bytes stsd = full(0);
    put32(stsd, 1);
    serialize(e, stsd);
    return leaf(fourcc("stsd"), stsd);
}

}  // namespace

uint64_t to_movie_time(const mp4file_object& f, uint64_t media, uint32_t media_scale) {
    return rescale(media, f.movie_time_scale, media_scale);
}

// A generated track is measured by its samples, since its boxes are not built until close. A
// loaded one brings its tkhd duration, which is already in movie time and needs no rescaling.
uint64_t movie_duration(const mp4file_object& f) {
    uint64_t d = 0;
    for (const auto& t : f.tracks)
        d = std::max(d, t.generated ? to_movie_time(f, t.samples.total_duration, t.time_scale) : t.track_duration);
    return d;
}

// Builds the boxes afresh from the track's fields and leaves the track as it is, so it can be
// called before close too. A handler other than `soun` is written with the hint track's boxes.
box build_trak(const mp4file_object& f, const track& t) {
    const bool audio = t.handler == fourcc("soun");
    uint64_t media = t.samples.total_duration;
    uint64_t movie = to_movie_time(f, media, t.time_scale);
    // One flag serves tkhd and mdhd, so both switch to version 1 as soon as either duration needs
    // more than 32 bits. The version sits in the top byte, hence the shift by 24.
    bool wide = media > 0xFFFFFFFFu || movie > 0xFFFFFFFFu;

    // Flags 3 mark the sound track as enabled and used in the movie; a hint track gets neither.
    bytes tkhd = full((wide ? 1u << 24 : 0) | (audio ? 3 : 0));
    put_time(tkhd, mp4_now(), wide);
    put_time(tkhd, mp4_now(), wide);
    put32(tkhd, t.id);
    put32(tkhd, 0);
    put_time(tkhd, movie, wide);
    tkhd.resize(tkhd.size() + 8, 0);
    put16(tkhd, 0);  // layer
    put16(tkhd, 0);  // alternate group
    put16(tkhd, audio ? 0x0100 : 0);
    put16(tkhd, 0);
    put_matrix(tkhd);
    put32(tkhd, 0);
    put32(tkhd, 0);

    bytes mdhd = full(wide ? 1u << 24 : 0);
    put_time(mdhd, mp4_now(), wide);
    put_time(mdhd, mp4_now(), wide);
    put32(mdhd, t.time_scale);
    put_time(mdhd, media, wide);
    // Three letters of 5 bits, counted from a = 1: u = 21, n = 14, d = 4 give 21 * 1024 + 14 * 32
    // + 4 = 0x55C4.
    put16(mdhd, 0x55C4);  // "und"
    put16(mdhd, 0);

    bytes hdlr = full(0);
    put32(hdlr, 0);
    put32(hdlr, t.handler);
    hdlr.resize(hdlr.size() + 12, 0);
    const char* name = audio ? "SoundHandler" : "HintHandler";
    put_bytes(hdlr, name, std::strlen(name) + 1);

    box media_header;
    if (audio) {
        bytes smhd = full(0);
        put32(smhd, 0);
        media_header = leaf(fourcc("smhd"), smhd);
    } else {
        bytes hmhd = full(0);
        uint32_t max_rate = 0, avg_rate = 0;
        bit_rates(t, max_rate, avg_rate);
        // Both packet sizes are 16-bit fields and are capped at 65535. Without samples the average
        // is 0, which also avoids a division by zero.
        put16(hmhd, std::min<uint32_t>(t.samples.max_size, 0xFFFF));
        put16(hmhd, t.samples.count() ? uint32_t(std::min<uint64_t>(t.samples.total_bytes / t.samples.count(), 0xFFFF)) : 0);
        put32(hmhd, max_rate);
        put32(hmhd, avg_rate);
        put32(hmhd, 0);
        media_header = leaf(fourcc("hmhd"), hmhd);
    }
    bytes dref = full(0);
    put32(dref, 1);
    // Flag 1 says that the media is in this same file, so the entry carries no location.
    serialize(leaf(fourcc("url "), full(1)), dref);

    box stbl = container(fourcc("stbl"), {sample_description(t)});
    write_sample_table(stbl, t.samples);

    box minf = container(fourcc("minf"), {media_header, container(fourcc("dinf"), {leaf(fourcc("dref"), dref)}), stbl});
    box mdia = container(fourcc("mdia"), {leaf(fourcc("mdhd"), mdhd), leaf(fourcc("hdlr"), hdlr), minf});
    box trak = container(fourcc("trak"), {leaf(fourcc("tkhd"), tkhd), mdia});
    if (!t.hint_refs.empty()) {
        bytes ids;
        for (MP4TrackId id : t.hint_refs) put32(ids, id);
        trak.children.push_back(container(fourcc("tref"), {leaf(fourcc("hint"), ids)}));
    }
    if (t.handler == fourcc("hint") && !t.hint.sdp.empty()) {
        bytes sdp(t.hint.sdp.begin(), t.hint.sdp.end());
        trak.children.push_back(container(fourcc("udta"), {container(fourcc("hnti"), {leaf(fourcc("sdp "), sdp)})}));
    }
    return trak;
}

// The first call opens the mdat, even when `n` is 0. `file_size` grows after a complete write and
// not before, so after a failed one the next call finds the stream out of place and seeks back
// over the partial bytes.
uint64_t append_media(mp4file_object& f, const uint8_t* p, size_t n) {
    if (!f.mdat_start) {
        // An 8-byte free box ahead of the mdat header leaves room for the
        // 64-bit size form should the media grow past 4 GiB.
        static const uint8_t header[16] = {0, 0, 0, 8, 'f', 'r', 'e', 'e', 0, 0, 0, 8, 'm', 'd', 'a', 't'};
        if (fseeko(f.file, off_t(f.file_size), SEEK_SET) != 0 || std::fwrite(header, 1, 16, f.file) != 16)
            throw mp4_error("write failed");
        f.mdat_start = f.file_size;
        f.file_size += 16;
    }
    uint64_t at = f.file_size;
    if (n == 0) return at;
    // Seeking flushes the stream: only after a read, which the C library
    // requires and which may have moved away from the end.
    if (f.last_access_read || ftello(f.file) != off_t(at)) {
        if (fseeko(f.file, off_t(at), SEEK_SET) != 0) throw mp4_error("write failed");
        f.last_access_read = false;
    }
    if (std::fwrite(p, 1, n, f.file) != n) throw mp4_error("write failed");
    f.file_size += n;
    return at;
}

namespace {

// Offsets follow the header's version: 4 bytes of version and flags and two times of 4 or 8 bytes
// put the time scale at 12 or 20. Version 0 has room for a 32-bit duration, so a longer one is
// capped at 0xFFFFFFFF.
void patch_mvhd(box& mvhd, uint32_t time_scale, uint64_t duration, uint32_t next_id) {
    bytes& d = mvhd.data;
    if (d.empty()) throw mp4_error("bad mvhd");
    bool v1 = d[0] == 1;
    size_t ts = v1 ? 20 : 12;
    if (d.size() < (v1 ? 112u : 100u)) throw mp4_error("bad mvhd");
    set32(d, ts, time_scale);
    if (v1) set64(d, 24, duration);
    else set32(d, 16, uint32_t(std::min<uint64_t>(duration, 0xFFFFFFFFu)));
    set32(d, v1 ? 108 : 96, next_id);
}

void patch_iods(mp4file_object& f) {
    box* iods = f.moov.child(fourcc("iods"));
    if (!iods) {
        // The new box goes in right after the first child. `trak_position` counts children, so it
        // has to move along, or the tracks would land one place too early.
        f.moov.children.insert(f.moov.children.begin() + 1, leaf(fourcc("iods"), make_iods(f.audio_profile)));
        if (f.trak_position >= 1) ++f.trak_position;
        return;
    }
    bytes& d = iods->data;
    // Byte 4 is the tag, so the size starts at 5. With a one-byte size the profile is at 5 + 5 =
    // 10; with 80 80 80 07 the loop stops at 8 and the profile is at 13. If that lies past the
    // end, the box stays unchanged.
    size_t at = 5;
    while (at < d.size() && (d[at] & 0x80)) ++at;
    at += 1 + 2 + 2;  // past the size, the id and flags, OD and scene profiles
    if (at < d.size()) d[at] = f.audio_profile;
}

void write_all(std::FILE* out, uint64_t at, const bytes& b) {
    if (b.empty()) return;
    if (fseeko(out, off_t(at), SEEK_SET) != 0 || std::fwrite(b.data(), 1, b.size(), out) != b.size())
        throw mp4_error("write failed");
}

}  // namespace

// The order matters: the mdat size is taken from `file_size` before the moov is appended behind
// it, and the iods is patched before `f.moov` is copied.
void finish_file(mp4file_object& f) {
    if (f.mdat_start) {
        uint64_t total = f.file_size - f.mdat_start;
        bytes h;
        // `total` covers the 8-byte free box, the 8-byte mdat header and the media. With 1000
        // media bytes it is 1016, and the mdat, which starts 8 bytes in, gets 1008. In the 64-bit
        // form one 16-byte header replaces both boxes, so the size is `total` itself.
        if (total - 8 <= 0xFFFFFFFFu) {
            put32(h, uint32_t(total - 8));
            put32(h, fourcc("mdat"));
            write_all(f.file, f.mdat_start + 8, h);
        } else {
            put32(h, 1);
            put32(h, fourcc("mdat"));
            put64(h, total);
            write_all(f.file, f.mdat_start, h);
        }
    }
    if (f.iods_changed) patch_iods(f);
    // The tracks are inserted into a copy, because `f.moov` is kept without them.
    box moov = f.moov;
    uint32_t next_id = 1;
    std::vector<box> traks;
    for (const auto& t : f.tracks) {
        traks.push_back(t.generated ? build_trak(f, t) : t.trak);
        next_id = std::max(next_id, t.id + 1);
    }
    box* mvhd = moov.child(fourcc("mvhd"));
    if (!mvhd) throw mp4_error("no mvhd box");
    patch_mvhd(*mvhd, f.movie_time_scale, movie_duration(f), next_id);
    size_t at = std::min(f.trak_position, moov.children.size());
    moov.children.insert(moov.children.begin() + long(at), traks.begin(), traks.end());
    bytes out;
    serialize(moov, out);
    write_all(f.file, f.file_size, out);
    f.file_size += out.size();
    // A media write that failed part-way may have left bytes past the end.
    if (!os::resize_file(f.file, f.file_size) || !os::sync_file(f.file))
        throw mp4_error("write failed");
    // The stream is gone whatever fclose returns. `f.file` is cleared before the throw so that
    // MP4Close does not close it again.
    int closed = std::fclose(f.file);
    f.file = nullptr;
    if (closed != 0) throw mp4_error("write failed");
    // Replacing the original is the last step, after syncing and closing the copy, so a failure
    // before it leaves the original in place.
    if (f.mode == open_mode::modify && !os::replace_file(f.work_path, f.path))
        throw mp4_error("cannot replace the original file");
}

bool writable(const mp4file_object* f) { return f && f->mode != open_mode::read && f->file; }

namespace {

MP4FileHandle create_file(const std::string& path) {
    auto* f = new mp4file_object;
    f->mode = open_mode::create;
    f->path = path;
    f->work_path = path;
    f->file = os::open_file(path, "w+b");
    if (!f->file) {
        delete f;
        return nullptr;
    }
    try {
        bytes ftyp;
        put32(ftyp, fourcc("M4A "));
        put32(ftyp, 0);
        put32(ftyp, fourcc("M4A "));
        put32(ftyp, fourcc("mp42"));
        put32(ftyp, fourcc("isom"));
        bytes out;
        serialize(leaf(fourcc("ftyp"), ftyp), out);
        write_all(f->file, 0, out);
        f->file_size = out.size();
        f->moov = container(fourcc("moov"), {leaf(fourcc("mvhd"), make_mvhd(f->movie_time_scale)),
                                             leaf(fourcc("iods"), make_iods(f->audio_profile))});
        // Behind mvhd and iods, the two children just made.
        f->trak_position = 2;
        return f;
    } catch (const std::exception&) {
        std::fclose(f->file);
        delete f;
        return nullptr;
    }
}

}  // namespace

}  // namespace mp4file

using namespace mp4file;

MP4FileHandle MP4Create(const char* path, uint32_t, bool, bool) {
    if (!path) return nullptr;
    return create_file(path);
}

MP4FileHandle MP4Create(const char16_t* path, uint32_t, bool, bool) {
    if (!path) return nullptr;
    // The file system's own conversion of the UTF-16 name, to the UTF-8 the
    // narrow names are.
    std::string native;
    try {
        const std::u8string utf8 = std::filesystem::path(std::u16string(path)).u8string();
        native.assign(utf8.begin(), utf8.end());
    } catch (const std::exception&) {
        return nullptr;
    }
    return create_file(native);
}

// The handle is deleted whatever the result and must not be used afterwards. For a file open for
// writing, false means that it could not be finished.
bool MP4Close(MP4FileHandle f) {
    if (!f) return false;
    bool ok = true;
    if (f->mode == open_mode::read) {
        if (f->file) std::fclose(f->file);
    } else {
        try {
            finish_file(*f);
        } catch (const std::exception&) {
            ok = false;
            if (f->file) std::fclose(f->file);
            // A failed modification leaves the original as it was.
            if (f->mode == open_mode::modify) os::remove_file(f->work_path);
        }
    }
    delete f;
    return ok;
}

// Writes the result to a temporary file beside the target and moves it into place as the last
// step, so a failure before that leaves source and target as they were. Without `new_path` the
// source itself is replaced.
bool MP4Optimize(const char* path, const char* new_path, uint32_t verbosity) {
    if (!path) return false;
    MP4FileHandle f = MP4Read(path, verbosity);
    if (!f) return false;
    // Only the media the moov lists is copied: the fragments' would be lost.
    if (f->fragmented) {
        MP4Close(f);
        return false;
    }
    std::string target = new_path ? new_path : path;
    std::string temp;
    std::FILE* out = nullptr;
    bool ok = guarded(false, [&] {
        // Chunks in the order of their start times, tracks in file order on ties.
        struct piece { size_t track; size_t chunk; double start; };
        std::vector<piece> order;
        for (size_t t = 0; t < f->tracks.size(); ++t) {
            const auto& tr = f->tracks[t];
            for (size_t c = 0; c < tr.samples.chunks.size(); ++c) {
                // Seconds make tracks with different time scales comparable: 22050 at 44100 and
                // 45000 at 90000 both start at 0.5 and so keep their file order. A track without a
                // time scale counts as starting at 0.
                double start = tr.time_scale ? double(tr.samples.dts[tr.samples.chunks[c].first]) / tr.time_scale : 0;
                order.push_back({t, c, start});
            }
        }
        std::stable_sort(order.begin(), order.end(), [](const piece& a, const piece& b) { return a.start < b.start; });

        // The moov's size depends on the offsets only through stco versus
        // co64; a few passes settle it.
        bytes ftyp;
        {
            std::FILE* in = f->file;
            uint8_t h[8];
            if (fseeko(in, 0, SEEK_SET) == 0 && std::fread(h, 1, 8, in) == 8) {
                reader r(h, 8);
                uint32_t size = r.u32();
                // The ftyp is kept if it is the first box and ends no later than the moov begins;
                // otherwise `ftyp` stays empty and the output starts with the moov.
                if (r.u32() == fourcc("ftyp") && size >= 8 && size <= f->moov_offset && size <= f->file_size) {
                    ftyp.resize(size);
                    read_at(*f, 0, ftyp.data(), size);
                }
            }
        }
        // Other top-level boxes (uuid and the like) follow the moov.
        bytes extra;
        for (auto [at, size] : f->other_boxes) {
            size_t from = extra.size();
            extra.resize(from + size_t(size));
            read_at(*f, at, extra.data() + from, size_t(size));
        }
        bytes moov;
        uint64_t media_total = 0;
        // Each pass places the chunks behind a moov of the size the previous pass gave, 0 at
        // first, and serializes again. Once the size repeats, the offsets inside fit the moov that
        // will be written. Growing from stco to co64 changes the size and costs another pass.
        for (int pass = 0; pass < 4; ++pass) {
            size_t previous = moov.size();
            // The 16 bytes are the free box plus the mdat header, or the 64-bit mdat header alone.
            uint64_t at = ftyp.size() + moov.size() + extra.size() + 16;
            for (const auto& p : order) {
                chunk& c = f->tracks[p.track].samples.chunks[p.chunk];
                // The length is taken before the two ends are moved. They shift together, so it
                // survives the repeated passes.
                uint64_t len = c.end - c.offset;
                c.end = at + len;
                c.offset = at;
                at += len;
            }
            media_total = at - (ftyp.size() + moov.size() + extra.size() + 16);
            box m = f->moov;
            std::vector<box> traks;
            for (auto& t : f->tracks) {
                box trak = t.trak;
                if (box* stbl = trak.find({fourcc("mdia"), fourcc("minf"), fourcc("stbl")}))
                    if (!t.samples.chunks.empty()) write_chunk_tables(*stbl, t.samples);
                traks.push_back(std::move(trak));
            }
            m.children.insert(m.children.begin() + long(std::min(f->trak_position, m.children.size())), traks.begin(), traks.end());
            moov.clear();
            serialize(m, moov);
            if (pass > 0 && moov.size() == previous) break;
            if (pass == 3) throw mp4_error("moov size does not settle");
        }
        // Chunk offsets now hold the new places; the old ones come from the samples.
        out = create_temp_beside(target, temp);
        write_all(out, 0, ftyp);
        write_all(out, ftyp.size(), moov);
        write_all(out, ftyp.size() + moov.size(), extra);
        bytes mdat;
        put32(mdat, 8);
        put32(mdat, fourcc("free"));
        // Both forms take 16 bytes, so the offsets already in the moov hold for either. In the
        // first the size counts the 8-byte mdat header, 1008 for 1000 media bytes; in the second
        // it counts all 16.
        if (media_total + 8 <= 0xFFFFFFFFu) {
            put32(mdat, uint32_t(media_total + 8));
            put32(mdat, fourcc("mdat"));
        } else {
            mdat.clear();
            put32(mdat, 1);
            put32(mdat, fourcc("mdat"));
            put64(mdat, media_total + 16);
        }
        // Leaves the stream right behind the mdat header, where the first chunk belongs. The loop
        // below writes on without seeking and must take the chunks in the same order as the layout
        // above.
        write_all(out, ftyp.size() + moov.size() + extra.size(), mdat);
        bytes buf;
        for (const auto& p : order) {
            const auto& tr = f->tracks[p.track];
            const chunk& c = tr.samples.chunks[p.chunk];
            buf.resize(size_t(c.end - c.offset));
            // The sample offsets still refer to the source file, so the chunk's first sample tells
            // where its bytes begin there.
            read_at(*f, tr.samples.offset[c.first], buf.data(), buf.size());
            if (std::fwrite(buf.data(), 1, buf.size(), out) != buf.size()) throw mp4_error("write failed");
        }
        if (!os::sync_file(out)) throw mp4_error("write failed");
        int closed = std::fclose(out);
        // Cleared before the result is checked, so the cleanup after the lambda does not close it
        // twice.
        out = nullptr;
        if (closed != 0) throw mp4_error("write failed");
        // An open file cannot be replaced everywhere: the source is read to the end.
        std::fclose(f->file);
        // MP4Close below closes a stream that is not null, so this one must be cleared.
        f->file = nullptr;
        if (!os::replace_file(temp, target)) throw mp4_error("cannot replace the file");
        return true;
    });
    // Still set if the work failed while writing; it is closed before the temporary file is
    // removed. `temp` is empty when the failure came before that file was made.
    if (out) std::fclose(out);
    if (!ok && !temp.empty()) os::remove_file(temp);
    MP4Close(f);
    return ok;
}
