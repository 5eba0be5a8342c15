/*
 * Converts between the compact sample boxes of an stbl and flat arrays with one entry per sample,
 * plus a list of chunks. Parsing expands the size, chunk, time and sync boxes, checks them against
 * the file size and throws on inconsistent input. Appending grows the same arrays one sample at a
 * time, and both paths keep the running totals in step with them. Writing compresses the arrays
 * back into boxes, either the whole set or just the chunk tables. The per-sample arrays must stay
 * equally long, since they share one index.
 */
#include "sample_table.h"

namespace mp4file {

// Records a sample whose data lies at file offset `at`. All per-sample arrays grow together, and
// dts takes the total duration before this sample is added, so the first sample starts at 0.
void sample_table::append(uint64_t at, uint32_t bytes, uint32_t dur, uint32_t cts, bool is_sync, uint64_t chunk_span) {
    uint32_t index = uint32_t(count());
    // A new chunk begins when there is none, when the data does not directly follow the previous
    // sample, or when the open chunk already lasts chunk_span or longer. The duration is tested
    // before adding, so a chunk can run past the span by part of its last sample; a span of 0
    // gives every sample its own chunk.
    if (chunks.empty() || chunks.back().end != at || chunks.back().duration >= chunk_span) {
        chunk c;
        c.offset = at;
        c.end = at;
        c.first = index;
        chunks.push_back(c);
    }
    chunk& c = chunks.back();
    c.end += bytes;
    c.count++;
    c.duration += dur;
    size.push_back(bytes);
    offset.push_back(at);
    duration.push_back(dur);
    dts.push_back(total_duration);
    cts_offset.push_back(cts);
    sync.push_back(is_sync ? 1 : 0);
    total_duration += dur;
    total_bytes += bytes;
    if (bytes > max_size) max_size = bytes;
}

namespace {

// Skips the version and flags that open these boxes.
reader full_box(const box* b) {
    reader r(b->data);
    r.skip(4);
    return r;
}

// An entry count whose entries must fit in what is left of the box.
uint32_t entry_count(reader& r, size_t entry_size) {
    uint32_t n = r.u32();
    // The product is taken in 64 bits, as 0x40000001 entries of 4 bytes would wrap to 4 in 32 bits
    // and pass. Callers resize vectors by this count, so it has to be bounded first.
    if (uint64_t(n) * entry_size > r.left()) throw mp4_error("table count exceeds its box");
    return n;
}

}  // namespace

// Expands the boxes into a sample_table. The number of samples comes from stsz or stz2 alone; the
// other boxes are fitted to it or cause an error. With neither size box the result is an empty
// table.
sample_table parse_sample_table(const box& stbl, uint64_t file_size) {
    sample_table t;
    const box* stsz = stbl.child(fourcc("stsz"));
    const box* stz2 = stbl.child(fourcc("stz2"));
    if (!stsz && !stz2) return t;

    std::vector<uint32_t> sizes;
    if (stsz) {
        reader r = full_box(stsz);
        // A nonzero value is the size shared by all samples, and no list follows; zero means one
        // 32-bit size per sample.
        uint32_t fixed = r.u32();
        if (fixed) {
            uint32_t n = r.u32();
            // Every sample takes at least one byte of the file.
            if (uint64_t(n) > file_size || uint64_t(n) * fixed > file_size) throw mp4_error("sample count exceeds the file");
            sizes.assign(n, fixed);
        } else {
            uint32_t n = entry_count(r, 4);
            sizes.resize(n);
            for (auto& s : sizes) s = r.u32();
        }
    } else {
        reader r = full_box(stz2);
        r.skip(3);
        uint32_t field = r.u8();
        if (field != 4 && field != 8 && field != 16) throw mp4_error("bad stz2 field size");
        uint32_t n = r.u32();
        // Compared in bits, since 4-bit sizes share bytes: three of them take 12 bits and need two
        // bytes.
        if (uint64_t(n) * field > uint64_t(r.left()) * 8) throw mp4_error("table count exceeds its box");
        sizes.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            // With 4-bit fields an even sample reads a new byte and takes its high half; the next
            // odd sample takes the low half of the byte just passed. A byte 0x5A yields sizes 5
            // and 10.
            if (field == 16) sizes[i] = r.u16();
            else if (field == 8) sizes[i] = r.u8();
            else sizes[i] = (i & 1) ? (r.here()[-1] & 0x0F) : (r.u8() >> 4);
        }
    }
    const size_t n = sizes.size();

    std::vector<uint64_t> chunk_offsets;
    if (const box* stco = stbl.child(fourcc("stco"))) {
        reader r = full_box(stco);
        uint32_t c = entry_count(r, 4);
        chunk_offsets.resize(c);
        for (auto& o : chunk_offsets) o = r.u32();
    } else if (const box* co64 = stbl.child(fourcc("co64"))) {
        reader r = full_box(co64);
        uint32_t c = entry_count(r, 8);
        chunk_offsets.resize(c);
        for (auto& o : chunk_offsets) o = r.u64();
    } else if (n) {
        throw mp4_error("samples without chunk offsets");
    }

    struct stsc_entry { uint32_t first, per_chunk, description; };
    std::vector<stsc_entry> stsc;
    if (const box* b = stbl.child(fourcc("stsc"))) {
        reader r = full_box(b);
        uint32_t c = entry_count(r, 12);
        stsc.resize(c);
        for (auto& e : stsc) {
            e.first = r.u32();
            e.per_chunk = r.u32();
            e.description = r.u32();
        }
    } else if (n) {
        throw mp4_error("samples without stsc");
    }

    // Durations from stts, at most one per sample.
    std::vector<uint32_t> durations;
    // n has been checked against the box or the file by now, so reserving this much is bounded by
    // real input.
    durations.reserve(n);
    if (const box* b = stbl.child(fourcc("stts"))) {
        reader r = full_box(b);
        uint32_t c = entry_count(r, 8);
        for (uint32_t i = 0; i < c; ++i) {
            uint32_t count = r.u32();
            uint32_t delta = r.u32();
            // Stopping at n keeps a huge count in a damaged entry from growing the vector; surplus
            // entries are ignored.
            for (uint32_t k = 0; k < count && durations.size() < n; ++k) durations.push_back(delta);
        }
    }
    // Samples not covered by stts repeat the last duration, or get 0 if there is none. For 5
    // samples, entries (3, 1024) and (1, 512) give 1024, 1024, 1024, 512, 512. The value is copied
    // out before resize changes the vector.
    uint32_t last = durations.empty() ? 0 : durations.back();
    durations.resize(n, last);

    // Samples that ctts does not cover keep an offset of 0, and entries beyond the last sample are
    // dropped.
    std::vector<uint32_t> cts(n, 0);
    if (const box* b = stbl.child(fourcc("ctts"))) {
        reader r = full_box(b);
        uint32_t c = entry_count(r, 8);
        size_t at = 0;
        for (uint32_t i = 0; i < c && at < n; ++i) {
            uint32_t count = r.u32();
            uint32_t value = r.u32();
            for (uint32_t k = 0; k < count && at < n; ++k) cts[at++] = value;
        }
    }

    // Without stss every sample is a sync sample. Once the box is present only the listed ones
    // are, even if its list is empty. Ids are 1-based, and those out of range are skipped.
    std::vector<uint8_t> sync(n, 1);
    if (const box* b = stbl.child(fourcc("stss"))) {
        reader r = full_box(b);
        uint32_t c = entry_count(r, 4);
        std::fill(sync.begin(), sync.end(), 0);
        for (uint32_t i = 0; i < c; ++i) {
            uint32_t id = r.u32();
            if (id >= 1 && id <= n) sync[id - 1] = 1;
        }
    }

    // Samples into chunks.
    size_t sample = 0;
    for (size_t e = 0; e < stsc.size() && sample < n; ++e) {
        uint64_t first = stsc[e].first;
        // An entry applies up to the chunk before the next entry's first, or to the last chunk.
        // With five chunks, entries (1, 10) and (4, 3) put 10 samples in each of chunks 1 to 3 and
        // 3 in chunks 4 and 5.
        uint64_t next = e + 1 < stsc.size() ? stsc[e + 1].first : uint64_t(chunk_offsets.size()) + 1;
        if (first < 1 || next <= first) throw mp4_error("bad stsc entry");
        if (stsc[e].per_chunk == 0) continue;
        for (uint64_t c = first; c < next && sample < n; ++c) {
            if (c > chunk_offsets.size()) throw mp4_error("stsc names a missing chunk");
            chunk ch;
            ch.offset = chunk_offsets[c - 1];
            ch.first = uint32_t(sample);
            ch.description = stsc[e].description;
            uint64_t at = ch.offset;
            for (uint32_t k = 0; k < stsc[e].per_chunk && sample < n; ++k, ++sample) {
                // Testing `at` first keeps the subtraction from going below zero, and comparing
                // with the remainder avoids an overflow in at + size.
                if (at > file_size || sizes[sample] > file_size - at) throw mp4_error("sample lies outside the file");
                t.size.push_back(sizes[sample]);
                t.offset.push_back(at);
                t.duration.push_back(durations[sample]);
                t.dts.push_back(t.total_duration);
                t.cts_offset.push_back(cts[sample]);
                t.sync.push_back(sync[sample]);
                t.total_duration += durations[sample];
                t.total_bytes += sizes[sample];
                if (sizes[sample] > t.max_size) t.max_size = sizes[sample];
                ch.duration += durations[sample];
                at += sizes[sample];
                ch.count++;
            }
            // end is the offset just past the last sample; append compares it with the next
            // sample's offset to decide whether the chunk can continue.
            ch.end = at;
            t.chunks.push_back(ch);
        }
    }
    // Leftover samples would have no offset, so the table is refused instead of being returned
    // shorter than the size box says.
    if (sample != n) throw mp4_error("chunks hold fewer samples than stsz");
    return t;
}

namespace {

// Puts the version in the top byte of the first word and leaves the flags zero, the four bytes
// that full_box skips.
box full_leaf(uint32_t type, const bytes& body, uint32_t version = 0) {
    bytes b;
    put32(b, version << 24);
    put_bytes(b, body.data(), body.size());
    return leaf(type, std::move(b));
}

void add_chunk_tables(box& stbl, const sample_table& t) {
    bytes stsc;
    uint32_t entries = 0;
    put32(stsc, 0);
    for (size_t i = 0; i < t.chunks.size(); ++i) {
        const chunk& c = t.chunks[i];
        // Only a chunk that differs from its predecessor starts an entry. Chunks with 10, 10, 10
        // and 3 samples and one description give the entries (1, 10) and (4, 3).
        if (i > 0 && c.count == t.chunks[i - 1].count && c.description == t.chunks[i - 1].description) continue;
        put32(stsc, uint32_t(i + 1));
        put32(stsc, c.count);
        put32(stsc, c.description);
        ++entries;
    }
    // Fills in the count that was written as 0 at the start, now that the number of runs is known.
    set32(stsc, 0, entries);
    stbl.children.push_back(full_leaf(fourcc("stsc"), stsc));

    bool wide = false;
    // One offset beyond 32 bits switches the whole table to co64, as the two widths cannot be
    // mixed in a box.
    for (const auto& c : t.chunks) wide |= c.offset > 0xFFFFFFFFu;
    bytes co;
    put32(co, uint32_t(t.chunks.size()));
    for (const auto& c : t.chunks) {
        if (wide) put64(co, c.offset);
        else put32(co, uint32_t(c.offset));
    }
    stbl.children.push_back(full_leaf(wide ? fourcc("co64") : fourcc("stco"), co));
}

// stts and ctts: runs of equal per-sample values as (count, value) pairs.
box run_length_table(uint32_t type, const std::vector<uint32_t>& values) {
    bytes b;
    uint32_t runs = 0;
    put32(b, 0);
    // Values 5, 5, 5, 7 become (3, 5) and (1, 7). j starts at i, so each run holds at least one
    // value and the loop advances. An empty input leaves a count of 0.
    for (size_t i = 0; i < values.size();) {
        size_t j = i;
        while (j < values.size() && values[j] == values[i]) ++j;
        put32(b, uint32_t(j - i));
        put32(b, values[i]);
        ++runs;
        i = j;
    }
    set32(b, 0, runs);
    return full_leaf(type, b);
}

bool is_chunk_box(uint32_t t) { return t == fourcc("stsc") || t == fourcc("stco") || t == fourcc("co64"); }

}  // namespace

// Rebuilds everything in the stbl except stsd from the arrays; other boxes found there are
// dropped, not only those written again below.
void write_sample_table(box& stbl, const sample_table& t) {
    std::erase_if(stbl.children, [](const box& b) { return b.type != fourcc("stsd"); });
    const size_t n = t.count();

    stbl.children.push_back(run_length_table(fourcc("stts"), t.duration));
    bool any_offset = false;
    for (uint32_t v : t.cts_offset) any_offset |= v != 0;
    // ctts and stss are left out when they would say nothing: parse_sample_table reads a missing
    // ctts as all zero offsets and a missing stss as all sync samples.
    if (any_offset) stbl.children.push_back(run_length_table(fourcc("ctts"), t.cts_offset));

    bool all_sync = true;
    for (uint8_t s : t.sync) all_sync &= s != 0;
    if (!all_sync) {
        bytes stss;
        put32(stss, 0);
        uint32_t c = 0;
        for (size_t i = 0; i < n; ++i)
            if (t.sync[i]) { put32(stss, uint32_t(i + 1)); ++c; }
        set32(stss, 0, c);
        stbl.children.push_back(full_leaf(fourcc("stss"), stss));
    }

    bytes stsz;
    // An empty table does not count as fixed, which keeps t.size[0] below from being read when
    // there are no samples.
    bool fixed = n > 0;
    for (size_t i = 1; i < n && fixed; ++i) fixed = t.size[i] == t.size[0];
    put32(stsz, fixed ? t.size[0] : 0);
    put32(stsz, uint32_t(n));
    if (!fixed)
        for (uint32_t s : t.size) put32(stsz, s);
    stbl.children.push_back(full_leaf(fourcc("stsz"), stsz));

    add_chunk_tables(stbl, t);
}

// For when only chunk positions or grouping have changed: timing, sync and size boxes stay as they
// are. The stbl can grow, because a move from stco to co64 takes 8 bytes per chunk instead of 4.
void write_chunk_tables(box& stbl, const sample_table& t) {
    // Keep the other boxes where they are; the new chunk tables take the
    // place of the old ones.
    size_t at = stbl.children.size();
    // Finds the first chunk box. Everything before it is kept, so the index still marks the same
    // place after the removal; with no chunk box the tables go at the end.
    for (size_t i = 0; i < stbl.children.size(); ++i)
        if (is_chunk_box(stbl.children[i].type)) { at = std::min(at, i); }
    std::erase_if(stbl.children, [](const box& b) { return is_chunk_box(b.type); });
    // add_chunk_tables can only append, so the boxes are built in a temporary container and then
    // inserted together.
    box tmp = container(fourcc("stbl"));
    add_chunk_tables(tmp, t);
    at = std::min(at, stbl.children.size());
    stbl.children.insert(stbl.children.begin() + long(at), tmp.children.begin(), tmp.children.end());
}

}  // namespace mp4file
