#include "boxkit/commit.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "box_types.h"
#include "boxes.h"
#include "top_level.h"

namespace boxkit {
namespace {

// A row's title that the chapter list gave it and that was not edited
// belongs to the chapter only: it is no tag of the file.
bool chapter_only(const file_model& m, uint32_t row, const meta_field& f) {
    if (row >= m.chapter_origins.size() || !m.chapter_origins[row].title_added) return false;
    return compare_nocase(f.name.c_str(), "title") == 0 && f.values.size() == 1 &&
           f.values[0] == m.chapter_origins[row].title;
}

void distribute_tags(file_model& m) {
    m.ilst_present = false;
    m.td_present = false;
    meta_list common;
    // Rows, not plain lists: a list is destroyed as a plain value (it has no
    // virtual destructor), which the final row class lets the compiler see.
    std::vector<meta_row> rows(m.rows.size());
    for (uint32_t r = 0; r < m.rows.size(); ++r)
        for (const auto& f : m.rows[r].fields)
            if (!chapter_only(m, r, *f)) rows[r].append_copy(*f);
    for (const meta_list& row : rows)
        for (const auto& f : row.fields)
            if (common.find_field(f->name.c_str()) < 0) common.append_copy(*f);
    for (uint32_t i = common.field_count(); i-- > 0;) {
        for (const meta_list& row : rows)
            if (!row.contains_equal(common.field(i))) {
                common.remove_field(i);
                break;
            }
    }
    m.ilst_present = true;
    m.ilst_meta.assign(common);
    for (const cover_node& c : m.covers)
        if (c.type == 0) {
            auto entry = make_shared_ref<cover_entry>();
            entry->bytes = c.bytes;
            m.ilst_cover = entry;
            break;
        }
    m.td_present = true;
    m.td_meta.assign(common);
    m.td_covers = m.covers;
    m.td_segments.clear();
    for (uint32_t i = 0; i < m.rows.size(); ++i) {
        auto seg = m.td_segments.push_back(td_segment{i, true, {}});
        for (const auto& f : rows[i].fields)
            if (!common.contains_equal(*f)) seg->fields.append_copy(*f);
    }
}

void rebuild_stbl(atom_stream& s, uint64_t payload, bool keep_audio_ctts, box_buffer& out) {
    box_buffer held_ctts;
    bool have_ctts = false, audio = false;
    walk_children(s, payload, [&](atom_stream& c, fourcc type, uint64_t size) {
        if (type == box_stsd) {
            box_buffer stsd;
            stsd.append_u32(read_u32(c));
            uint32_t count = read_u32(c);
            stsd.append_u32(count);
            for (uint32_t i = 0; i < count; ++i) {
                box_header h;
                read_child_header(c, c.remaining(), h);
                atom_stream entry(c, h.payload_size);
                if (h.type == box_mp4a || h.type == box_alac) audio = true;
                append_box_from_stream(entry, h.payload_size, h.type, stsd);
                entry.skip_rest();
            }
            append_box(stsd, out, box_stsd);
        } else if (type == box_ctts) {
            if (!have_ctts) append_box_from_stream(c, size, type, held_ctts);
            have_ctts = true;
        } else {
            append_box_from_stream(c, size, type, out);
        }
    });
    // Audio tracks drop their composition offsets when a single audio
    // track's lead lives on as the first row's start in the chapter list.
    if (have_ctts && (!audio || keep_audio_ctts)) out.append_bytes(held_ctts.data(), held_ctts.size());
}

void rebuild_container(atom_stream& s, uint64_t payload, fourcc rebuilt, bool keep_audio_ctts, box_buffer& out);

void rebuild_child(atom_stream& c, fourcc type, uint64_t size, bool keep_audio_ctts, box_buffer& out) {
    box_buffer inner;
    if (type == box_stbl) rebuild_stbl(c, size, keep_audio_ctts, inner);
    else if (type == box_minf) rebuild_container(c, size, box_stbl, keep_audio_ctts, inner);
    else if (type == box_mdia) rebuild_container(c, size, box_minf, keep_audio_ctts, inner);
    else rebuild_container(c, size, box_mdia, keep_audio_ctts, inner);
    append_box(inner, out, type);
}

// Copies the children unchanged except the one of type `rebuilt`.
void rebuild_container(atom_stream& s, uint64_t payload, fourcc rebuilt, bool keep_audio_ctts, box_buffer& out) {
    walk_children(s, payload, [&](atom_stream& c, fourcc type, uint64_t size) {
        if (type == rebuilt) rebuild_child(c, type, size, keep_audio_ctts, out);
        else append_box_from_stream(c, size, type, out);
    });
}

void build_movie_box(file_model& m, file_callback_readwrite& file, box_buffer& movie) {
    file.seek(m.moov_offset + m.moov_header_size);
    file_stream fs(file);
    uint64_t payload = m.moov_size - m.moov_header_size;
    if (payload >= 0x80000000u) throw exception("not enough memory");
    atom_stream moov(fs, payload);
    box_buffer user_data;
    box_buffer kept_meta;  // item lists not ours to read, after ours so that readers of the first "meta" find ours
    // The chapter list is written when there are chapters to keep: several
    // rows, a file that had one, or a first row moved away from where the
    // media places it. Otherwise the composition offsets keep that place.
    const bool chapter_list = m.rows.size() >= 2 ||
                              (m.rows.size() == 1 && (!m.chapters.empty() || m.rows[0].start != m.first_row_start));
    walk_children(moov, payload, [&](atom_stream& c, fourcc type, uint64_t size) {
        if (type == box_trak) {
            rebuild_child(c, type, size, !chapter_list, movie);
        } else if (type == box_free || type == box_skip || type == box_moov) {
            // Padding, and what an interrupted commit may have left nested.
        } else if (type == box_udta) {
            walk_children(c, size, [&](atom_stream& u, fourcc utype, uint64_t usize) {
                if (utype == box_meta) {
                    box_buffer meta;
                    append_box_from_stream(u, usize, utype, meta);
                    if (is_foreign_meta(meta.data(), meta.size()))
                        append_foreign_meta(meta.data(), meta.size(), m.ilst_present ? &m.ilst_meta : nullptr,
                                            kept_meta);
                    return;
                }
                if (utype == box_chpl || utype == box_tags || utype == box_indx) return;
                append_box_from_stream(u, usize, utype, user_data);
            });
        } else {
            append_box_from_stream(c, size, type, movie);
        }
    });
    moov.skip_rest();
    if (m.ilst_present) {
        box_buffer meta;
        write_meta_box(m.ilst_meta, m.ilst_cover, m, meta);
        append_box(meta, user_data, box_meta);
    }
    user_data.append_bytes(kept_meta.data(), uint32_t(kept_meta.size()));
    if (chapter_list) {
        box_buffer chpl;
        write_chapter_list(m, chpl);
        append_box(chpl, user_data, box_chpl);
    }
    if (!m.index_map.empty()) {
        box_buffer indx;
        write_index_map(m, indx);
        append_box(indx, user_data, box_indx);
    }
    if (m.td_present) {
        box_buffer tags;
        write_td_tags(m, tags);
        append_box(tags, user_data, box_tags);
    }
    append_box(user_data, movie, box_udta);
}

bool is_free_box(fourcc t) { return t == box_free || t == box_skip; }

// The top-level boxes up to the first one that cannot be read: what lies
// behind them (an appended tag, say) is no box to any reader and is kept.
std::vector<top_box> scan_top_level(file_callback_readwrite& file, uint64_t file_size) {
    std::vector<top_box> boxes;
    top_box b;
    for (uint64_t at = 0; read_top_box(file, at, file_size, b); at += b.size) boxes.push_back(b);
    return boxes;
}

uint64_t file_size_of(file_callback_readwrite& file) {
    file.seek(0);
    return file.skip(~uint64_t(0));
}

std::vector<uint8_t> header_bytes(uint64_t size, fourcc type) {
    return {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size),
            uint8_t(type >> 24), uint8_t(type >> 16), uint8_t(type >> 8), uint8_t(type)};
}

// The trailing bytes are copied, never moved through: up to this many.
constexpr uint64_t max_trailing_bytes = 1u << 24;
// Bytes of other boxes after the movie box that one write may pass over.
constexpr uint64_t max_passed_over = 1u << 24;

// The byte ranges that the tracks' samples take, chunk by chunk, from the
// tables as read. A chunk that no sample reaches still counts from its
// first byte. The tables may claim billions of samples in a few bytes, so
// the work goes by what the file holds: each run is taken whole, samples of
// one size by multiplication and listed sizes entry by entry; a sample past
// the size table has no bytes.
std::vector<std::pair<uint64_t, uint64_t>> media_ranges(const file_model& m) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const auto& t : m.tracks) {
        const uint64_t chunks = t->chunk_offsets.size();
        const uint64_t listed = t->constant_sample_size ? 0 : t->sample_sizes.size();
        // Bytes per chunk, and per chunk the change of what every chunk from
        // it on gets alike (the full chunks of a run of one sample size).
        std::vector<uint64_t> bytes(chunks, 0), step(chunks + 1, 0);
        uint64_t sample = 0;
        const auto& runs = t->sample_to_chunk;
        for (uint32_t i = 0; i < runs.size() && sample < t->sample_count; ++i) {
            const uint64_t first = std::max<uint64_t>(runs[i].first_chunk, 1);
            const uint64_t next = std::min<uint64_t>(i + 1 < runs.size() ? runs[i + 1].first_chunk : chunks + 1, chunks + 1);
            const uint64_t per_chunk = runs[i].samples_per_chunk;
            if (first >= next || per_chunk == 0) continue;
            const uint64_t start = sample, left = t->sample_count - start;
            const uint64_t full = std::min(next - first, left / per_chunk);
            const uint64_t part = full < next - first ? left - full * per_chunk : 0;
            if (t->constant_sample_size) {
                const uint64_t size = t->constant_sample_size;
                step[first - 1] += per_chunk * size;
                step[first - 1 + full] -= per_chunk * size;
                if (part) bytes[first - 1 + full] += part * size;
            } else {
                for (uint64_t c = first - 1; c < first - 1 + full + (part ? 1 : 0) && sample < listed; ++c) {
                    const uint64_t end = std::min(sample + (c < first - 1 + full ? per_chunk : part), listed);
                    for (uint64_t s = sample; s < end; ++s) bytes[c] += t->sample_sizes[static_cast<uint32_t>(s)];
                    sample = end;
                }
            }
            sample = start + full * per_chunk + part;
        }
        uint64_t alike = 0;
        for (uint64_t c = 0; c < chunks; ++c) {
            alike += step[c];
            const uint64_t at = t->chunk_offsets[static_cast<uint32_t>(c)];
            ranges.emplace_back(at, at + std::max<uint64_t>(bytes[c] + alike, 1));
        }
    }
    return ranges;
}

// The media ranges ordered by start, each with the furthest end of those up
// to it, so that whether a span holds media is one search, whatever the
// number of spans asked about.
class media_index {
public:
    explicit media_index(std::vector<std::pair<uint64_t, uint64_t>> ranges) : ranges_(std::move(ranges)) {
        std::sort(ranges_.begin(), ranges_.end());
        uint64_t furthest = 0;
        for (auto& r : ranges_) r.second = furthest = std::max(furthest, r.second);
    }
    // Whether a range starts before `to` and ends after `from`.
    bool overlaps(uint64_t from, uint64_t to) const {
        auto it = std::lower_bound(ranges_.begin(), ranges_.end(), to,
                                   [](const std::pair<uint64_t, uint64_t>& r, uint64_t at) { return r.first < at; });
        return it != ranges_.begin() && std::prev(it)->second > from;
    }
    uint64_t furthest_end() const { return ranges_.empty() ? 0 : ranges_.back().second; }

private:
    std::vector<std::pair<uint64_t, uint64_t>> ranges_;
};

// The writes of one commit. The new movie box is written where no reader
// looks (inside a free box, or behind the end of the file inside a free box
// that runs to that end), and then one write brings it in and retires the
// old box, so every prefix of the writes leaves one movie box, the old or
// the new, that every reader finds alike. No step nests one movie box in
// another (some readers then read both) and no two ever stand side by side.
// The flip is one 8-byte header (the free header in front of the new box
// becomes its own, or the old box's header becomes a free one up to the new
// box) or, with other boxes between the old box and the end of the file,
// one write from the old box's type to the new box's header that puts the
// bytes between back as they are. Each write must reach the system as one
// call (a caller's file layer must not split it). A kill before or after
// that call lands it whole or not at all, and a full disk cannot cut a
// write inside the file; but a kill that arrives while the system is still
// copying a write of several pages may leave the pages copied so far, and a
// power loss may tear even an 8-byte header across a sector boundary. What
// follows the flip only tidies up.
class movie_writer {
public:
    movie_writer(file_model& m, file_callback_readwrite& file, const box_buffer& movie)
        : m_(m), file_(file), movie_(movie), total_(uint64_t(movie.size()) + 8) {}

    void place() {
        size_ = file_size_of(file_);
        boxes_ = scan_top_level(file_, size_);
        moov_ = boxes_.size();
        for (size_t i = 0; i < boxes_.size(); ++i)
            if (boxes_[i].offset == m_.moov_offset && boxes_[i].type == box_moov) moov_ = i;
        if (moov_ == boxes_.size()) throw exception("the file has changed since it was read");
        const top_box& old = boxes_[moov_];
        end_ = boxes_.back().offset + boxes_.back().size;
        media_ = media_index(media_ranges(m_));
        // Trailing bytes are written over once copied: they must hold no media.
        if (media_.furthest_end() > end_ && end_ < size_) throw exception("media data after the last readable box");
        size_t first_free = moov_, after = moov_ + 1;
        free_run(first_free, after);
        const uint64_t before = boxes_[first_free].offset;
        const uint64_t o = old.offset, g = o + old.size;
        const uint64_t free_end = after < boxes_.size() ? boxes_[after].offset : end_;
        if (o - before >= total_ + 8 && g - before <= 0xFFFFFFFFu) {
            into_free_space_before(before, after == boxes_.size());
        } else if (free_end - g >= total_ + 8 && free_end - g <= 0xFFFFFFFFu) {
            into_free_space_after(g, free_end);
        } else if (after == boxes_.size()) {
            appended_after_movie_box();
            reclaim();
        } else if (m_.fragmented) {
            throw exception("no room for the tags before the movie fragments");
        } else {
            appended_behind_last_box();
        }
        // The new box is current; what a failure here leaves undone only tidies up.
        try {
            describe_layout();
        } catch (const std::exception&) {
        }
    }

private:
    // The free boxes on either side of the movie box, widening [first, after)
    // from it. A free box that the tables point into is media data under a
    // wrong name and is never written over.
    void free_run(size_t& first, size_t& after) const {
        auto usable = [&](size_t i) {
            if (!is_free_box(boxes_[i].type)) return false;
            const uint64_t from = boxes_[i].offset, to = from + boxes_[i].size;
            return !media_.overlaps(from, to);
        };
        while (first > 0 && usable(first - 1)) --first;
        while (after < boxes_.size() && usable(after)) ++after;
    }

    // Nothing to write is no write: a caller's layer gets no empty buffer.
    void put(uint64_t at, const void* bytes, size_t n) {
        if (n == 0) return;
        file_.seek(at);
        file_.write(bytes, static_cast<uint32_t>(n));
    }
    void put(uint64_t at, const std::vector<uint8_t>& bytes) { put(at, bytes.data(), bytes.size()); }
    void put_size32(uint64_t at, uint32_t size) {
        const uint8_t b[4] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
        put(at, b, 4);
    }
    std::vector<uint8_t> get(uint64_t at, uint64_t n) {
        std::vector<uint8_t> b(n);
        file_.seek(at);
        if (n && file_.read(b.data(), static_cast<uint32_t>(n)) != n) throw exception("read error");
        return b;
    }
    // The new box with a header of `size` (more than its own when it
    // swallows what follows), then `extra`.
    std::vector<uint8_t> new_box(uint64_t size, const std::vector<uint8_t>& extra = {}) {
        std::vector<uint8_t> b = header_bytes(size, box_moov);
        b.insert(b.end(), movie_.data(), movie_.data() + movie_.size());
        b.insert(b.end(), extra.begin(), extra.end());
        return b;
    }
    // What a box running to the end of the file needs before anything is
    // appended: its own size.
    void close_last_box() {
        const top_box& last = boxes_.back();
        if (!last.open) return;
        if (last.size > 0xFFFFFFFFu) throw exception("last box too big to give it a size");
        put_size32(last.offset, static_cast<uint32_t>(last.size));
    }
    // Where the trailing bytes go when the new box is appended at `x`:
    // behind it, and never over where they are now (`c`), with a free box
    // over any room between; those bytes are returned.
    std::vector<uint8_t> tail_behind(uint64_t x, uint64_t& c, const std::vector<uint8_t>& trailing) {
        c = std::max(x + total_, size_);
        if (c > x + total_ && c - (x + total_) < 8) c = x + total_ + 8;
        std::vector<uint8_t> gap;
        if (c > x + total_) {
            gap = header_bytes(c - x - total_, box_free);
            gap.resize(c - x - total_);
        }
        gap.insert(gap.end(), trailing.begin(), trailing.end());
        return gap;
    }
    // The appended box's writes in an order that keeps the trailing bytes
    // at the end of the file at every step: their copy behind the new box,
    // the free box from `g` to the end that hides it, the new box at `x`
    // (`with_header`: else only its payload, the header coming last).
    void append_hidden(uint64_t g, uint64_t x, bool with_header) {
        uint64_t c = 0;
        const std::vector<uint8_t> tail = tail_behind(x, c, trailing_);
        if (!tail.empty()) put(x + total_, tail);
        put(g, header_bytes(0, box_free));
        if (with_header) put(x, new_box(total_));
        else put(x + 8, movie_.data(), movie_.size());
    }
    // The hidden append, then the flip at `flip_at`; a failure before the
    // flip landed puts back the bytes `kept` from `g` on.
    void append_then_flip(uint64_t g, uint64_t x, bool with_header, uint64_t flip_at,
                          const std::vector<uint8_t>& flip, const std::vector<uint8_t>& kept) {
        try {
            append_hidden(g, x, with_header);
            put(flip_at, flip);
        } catch (...) {
            undo_append(g, kept);
            throw;
        }
    }
    void read_trailing_bytes() {
        if (size_ - end_ > max_trailing_bytes) throw exception("too many unreadable bytes at the end of the file");
        trailing_ = get(end_, size_ - end_);
    }

    // Free boxes [p, o) before the old box hold the new one: written at p
    // with a size that runs over the old box, whose last child is a free box
    // over the rest. Turning the free header at p into its header brings it
    // in with the old box inside it.
    void into_free_space_before(uint64_t p, bool at_end) {
        const top_box& old = boxes_[moov_];
        const uint64_t o = old.offset, g = o + old.size, q = p + total_;
        put(p, header_bytes(o - p, box_free));  // one free box, whatever it was made of
        std::vector<uint8_t> body(movie_.data(), movie_.data() + movie_.size());
        const std::vector<uint8_t> rest = header_bytes(g - q, box_free);
        body.insert(body.end(), rest.begin(), rest.end());
        put(p + 8, body);
        put(p, header_bytes(g - p, box_moov));
        // From here on the new tags stand: what follows only tidies up.
        try {
            put_size32(p, static_cast<uint32_t>(total_));
            if (at_end && end_ == size_) {
                file_.seek(q);
                file_.truncate();
            }
        } catch (const std::exception&) {
        }
    }

    // Free boxes [g, a) after the old box hold the new one at g + 8 (or at
    // their end, when what would be left is too small for a free box); the
    // old box's header, turned into a free one up to it, brings it in.
    void into_free_space_after(uint64_t g, uint64_t a) {
        const uint64_t o = boxes_[moov_].offset, rest = a - g - 8 - total_;
        const uint64_t x = rest > 0 && rest < 8 ? a - total_ : g + 8;
        put(g, header_bytes(a - g, box_free));
        put(x, new_box(total_, x + total_ < a ? header_bytes(a - x - total_, box_free) : std::vector<uint8_t>{}));
        put(o, header_bytes(x - o, box_free));
    }

    // The old box (with free boxes after it) ends the readable file: the new
    // one goes behind it, inside a free box that runs to the end of the
    // file. The old box's header, turned into a free one up to the new box,
    // brings it in. The new box stands far enough behind to come back into
    // the old one's place.
    void appended_after_movie_box() {
        const uint64_t o = boxes_[moov_].offset, g = o + boxes_[moov_].size, x = std::max(g + 8, o + total_ + 8);
        read_trailing_bytes();
        if (size_ - end_ + (end_ - g) > max_trailing_bytes + total_ + 16)
            throw exception("no room for the tags next to the movie box");
        const std::vector<uint8_t> kept = get(g, size_ - g);
        close_last_box();
        append_then_flip(g, x, true, o, header_bytes(x - o, box_free), kept);
    }

    // Other boxes follow the old one and there is no room: the new box is
    // appended at the end inside a free box that runs to the end of the
    // file, and one write from the old box's type to that free box's type
    // retires the one and gives the other its header. The boxes between are
    // written back as they are, so they must be few; past that, the last box
    // must follow the old one (free boxes aside) and takes the write instead.
    void appended_behind_last_box() {
        const top_box& old = boxes_[moov_];
        if (end_ - (old.offset + old.size) > max_passed_over) return last_box_over_free_header();
        read_trailing_bytes();
        const uint64_t x = end_;
        close_last_box();
        std::vector<uint8_t> flip = get(old.offset + 4, x - old.offset - 4);
        for (int i = 0; i < 4; ++i) flip[i] = uint8_t(box_free >> (24 - 8 * i));
        const std::vector<uint8_t> header = header_bytes(total_, box_moov);
        flip.insert(flip.end(), header.begin(), header.end());
        append_then_flip(x, x, false, old.offset + 4, flip, trailing_);
    }

    // The same with a big last box (the media data of a file whose movie box
    // comes first): one write from the old box's type to the last box's size
    // retires the old box and lets the last one run over the free header in
    // front of the new box, which brings it in. The last box then gets its
    // own size back, with that header made an 8-byte free box first.
    void last_box_over_free_header() {
        const top_box& old = boxes_[moov_];
        const top_box last = boxes_.back();
        bool only_free_between = last.offset - (old.offset + old.size) <= max_passed_over;
        for (size_t i = moov_ + 1; i + 1 < boxes_.size(); ++i) only_free_between &= is_free_box(boxes_[i].type);
        if (!only_free_between) throw exception("no room for the tags next to the movie box");
        read_trailing_bytes();
        close_last_box();
        const uint64_t x = end_ + 8, size_field = last.header_size == 16 ? last.offset + 8 : last.offset;
        if (last.header_size == 8 && x - last.offset > 0xFFFFFFFFu)
            throw exception("last box too big to give it a size");
        auto size_bytes = [&](uint64_t size) {
            std::vector<uint8_t> b = header_bytes(last.header_size == 16 ? size >> 32 : size, 0);
            if (last.header_size == 16) {
                const std::vector<uint8_t> low = header_bytes(size, 0);
                std::copy(low.begin(), low.begin() + 4, b.begin() + 4);
            } else {
                b.resize(4);
            }
            return b;
        };
        std::vector<uint8_t> flip = get(old.offset + 4, size_field - old.offset - 4);
        for (int i = 0; i < 4; ++i) flip[i] = uint8_t(box_free >> (24 - 8 * i));
        const std::vector<uint8_t> grown = size_bytes(x - last.offset);
        flip.insert(flip.end(), grown.begin(), grown.end());
        append_then_flip(end_, x, true, old.offset + 4, flip, trailing_);
        try {
            put_size32(end_, 8);
            put(size_field, size_bytes(last.size));
        } catch (const std::exception&) {
        }
    }

    // Back to the file as it was from `at` on; a failure here leaves what
    // no reader sees.
    void undo_append(uint64_t at, const std::vector<uint8_t>& kept) {
        try {
            put(at, kept);
            file_.seek(size_);
            file_.truncate();
        } catch (...) {
        }
    }

    // After a move behind the old box, the space it left takes the new box
    // back when it fits, and the file shrinks again.
    void reclaim() {
        try {
            size_ = file_size_of(file_);
            boxes_ = scan_top_level(file_, size_);
            end_ = boxes_.back().offset + boxes_.back().size;
            moov_ = boxes_.size() - 1;
            while (moov_ > 0 && boxes_[moov_].type != box_moov) --moov_;
            size_t first_free = moov_, after = moov_ + 1;
            free_run(first_free, after);
            const uint64_t before = boxes_[first_free].offset, o = boxes_[moov_].offset;
            if (o - before >= total_ + 8 && o + total_ - before <= 0xFFFFFFFFu)
                into_free_space_before(before, after == boxes_.size());
        } catch (const std::exception&) {
        }
    }

    // The model describes the file as it now is, for the next commit.
    void describe_layout() {
        size_ = file_size_of(file_);
        boxes_ = scan_top_level(file_, size_);
        size_t i = 0;
        while (i < boxes_.size() && boxes_[i].type != box_moov) ++i;
        if (i == boxes_.size()) return;
        size_t first_free = i, after = i + 1;
        while (first_free > 0 && is_free_box(boxes_[first_free - 1].type)) --first_free;
        while (after < boxes_.size() && is_free_box(boxes_[after].type)) ++after;
        m_.moov_offset = boxes_[i].offset;
        m_.moov_size = boxes_[i].size;
        m_.moov_header_size = boxes_[i].header_size;
        m_.free_before_moov = boxes_[first_free].offset;
        m_.free_after_moov = boxes_[after - 1].offset + boxes_[after - 1].size;
        m_.end_of_last_box = boxes_.back().offset + boxes_.back().size;
        m_.last_box_type = boxes_.back().type;
        m_.last_box_offset = boxes_.back().offset;
        m_.last_box_open = boxes_.back().open;
        file_.seek(m_.moov_offset);
    }

    file_model& m_;
    file_callback_readwrite& file_;
    const box_buffer& movie_;
    const uint64_t total_;
    uint64_t size_ = 0, end_ = 0;
    std::vector<top_box> boxes_;
    std::vector<uint8_t> trailing_;  // the bytes after the last readable box
    media_index media_{{}};  // where the samples lie
    size_t moov_ = 0;
};

// What the reader would refuse is refused here, before the model changes.
void check_readable_limits(const file_model& m) {
    if (m.rows.size() > max_chapters) throw exception("invalid chapter count");
    if (m.rows.size() > max_chapter_index + 1) throw exception("invalid chapter number in tshd");
    if (m.index_map.size() > max_index_entries) throw exception("invalid index map");
    for (const index_entry& e : m.index_map)
        if (e.values.size() > max_index_values) throw exception("invalid index map");
}

}  // namespace

void commit(file_model& m, file_callback_readwrite& file) {
    check_readable_limits(m);
    distribute_tags(m);
    box_buffer movie;
    build_movie_box(m, file, movie);
    if (uint64_t(movie.size()) + 8 > 0xFFFFFFFFu) throw exception("not enough memory");
    movie_writer(m, file, movie).place();
}

}  // namespace boxkit
