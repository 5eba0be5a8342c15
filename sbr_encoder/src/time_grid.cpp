// Time grid generator. Time is counted in SBR time slots (two QMF slots); a
// frame spans slots 0 to 16, and the generator plans over 0 to 32 because
// the transient detector already looks into the next frame.
#include "time_grid.h"

#include <cstring>

namespace {

// The values are stored in frame_class and in prev_class. FIXFIX must stay 0, because
// sbr_enc_frame_generator_init relies on clearing the struct to start in that class.
enum { FIXFIX = 0, FIXVAR = 1, VARFIX = 2, VARVAR = 3 };

// A view of an array and its count, both inside the generator, so edits take effect there
// directly. Borders and resolutions are kept in two such lists; freq_res[i] belongs to the
// envelope that starts at borders[i].
struct list {
    int32_t* v;
    int32_t* n;
    int32_t cap;
    // A value that no longer fits is dropped silently.
    void append(int32_t x) {
        if (*n < cap) v[(*n)++] = x;
    }
    // If the room is too small, the first entries of xs are kept and the later ones dropped. A
    // negative count, as from nr - 1 with nothing carried, does nothing.
    void prepend(const int32_t* xs, int32_t count) {
        if (count <= 0) return;
        if (*n + count > cap) count = cap - *n;
        std::memmove(v + count, v, sizeof(int32_t) * static_cast<size_t>(*n));
        std::memcpy(v, xs, sizeof(int32_t) * static_cast<size_t>(count));
        *n += count;
    }
    void drop_first() {
        if (*n <= 0) return;
        std::memmove(v, v + 1, sizeof(int32_t) * static_cast<size_t>(*n - 1));
        --*n;
    }
};

// Gives the largest even number not above span / parts, because SBR codes relative borders as 2,
// 4, 6 or 8 slots. For span 19 in 2 parts, q is 7, fl is 3 and the result is 8.
int32_t even_step(int32_t span, int32_t parts, int32_t limit) {
    // 2 floor((trunc(span / parts) - 2) / 2) + 2, at most `limit`.
    int32_t q = span / parts - 2;
    int32_t fl = q >= 0 ? q / 2 : -((-q + 1) / 2);
    int32_t d = 2 * fl + 2;
    return d < limit ? d : limit;
}

// Cuts a span that ends at anchor so that no part exceeds dmax. The parts next to the anchor have
// the even length d, and the first takes the remainder: a span of 19 ending at 19 gives one border
// at 11, leaving parts of 11 and 8.
void fill_before(struct sbr_enc_frame_generator* g, list& b, list& r, int32_t span, int32_t anchor) {
    if (span <= g->dmax) return;
    int32_t n = 2, d;
    for (;; ++n) {
        d = even_step(span, n, 8);
        // The stop at n = 17 keeps the n - 1 borders within the 16-entry arrays below.
        if (span - (n - 1) * d <= g->dmax || n > 16) break;
    }
    int32_t borders[16], res[16];
    for (int32_t i = 0; i < n - 1; ++i) {
        borders[i] = anchor - (n - 1 - i) * d;
        res[i] = 1;
    }
    b.prepend(borders, n - 1);
    r.prepend(res, n - 1);
}

// Returns the number of parts the rest of the look-ahead was cut into.
int32_t fill_after(struct sbr_enc_frame_generator* g, list& b, list& r, int32_t tmax, int32_t limit) {
    // Cuts the look-ahead from tmax to slot 32 in the same way, but measured forward, with the
    // remainder last. With tmax 10 and limit 6, two parts would leave 16 slots, so three are used
    // and borders 16 and 22 are added.
    const int32_t r0 = 32 - tmax;
    int32_t parts = 1, d = 0;
    if (r0 > g->dmax) {
        int32_t remaining;
        do {
            ++parts;
            d = even_step(r0, parts, limit);
            remaining = r0 - (parts - 1) * d;
        } while (remaining > g->dmax && parts < 16);
        for (int32_t i = 1; i < parts; ++i) {
            b.append(tmax + i * d);
            r.append(1);
        }
    }
    return parts;
}

// Saves the borders from the frame end onward for the next frame, shifted by 16 into that frame's
// own slot count.
void keep_follow(struct sbr_enc_frame_generator* g, int32_t i_fill, int32_t i_tran, int32_t parts) {
    g->num_follow_borders = 0;
    g->num_follow_freq_res = 0;
    for (int32_t i = i_fill; i < g->num_borders && g->num_follow_borders < 5; ++i)
        g->follow_borders[g->num_follow_borders++] = g->borders[i] - 16;
    for (int32_t i = i_fill; i < g->num_freq_res && g->num_follow_freq_res < 5; ++i)
        g->follow_freq_res[g->num_follow_freq_res++] = g->freq_res[i];
    // Negative when the transient started before the border that closes this frame; -99 means
    // there was none.
    g->follow_tran_index = i_tran == -99 ? -99 : i_tran - i_fill;
    // The number of saved borders that belong to the transient, since parts - 1 of the borders at
    // the tail are mere filling.
    g->follow_fill_index = g->num_borders - i_fill - parts + 1;
}

// Counts borders back from the one closing the frame: 1 means the transient starts exactly there.
// It is 0 when the transient starts later and is left to the next frame.
int32_t pointer_of(int32_t i_fill, int32_t i_tran) {
    return (i_tran == -99 || i_fill < i_tran) ? 0 : i_fill - i_tran + 1;
}

// Merges the carried borders in front of the new transient borders; returns m0.
int32_t fill_between(struct sbr_enc_frame_generator* g, list& b, list& r, int32_t tmin) {
    int32_t nf = g->num_follow_borders, nr = g->num_follow_freq_res;
    // The filling borders at the tail were a guess made before this transient was known, so they
    // are left out here and the gap is cut afresh.
    if (g->follow_fill_index >= 1) {
        if (nf > g->follow_fill_index) nf = g->follow_fill_index;
        if (nr > g->follow_fill_index) nr = g->follow_fill_index;
    }
    while (nf > 0 && g->follow_borders[nf - 1] > tmin) --nf;
    if (nr > nf) nr = nf;
    if (nf == 0) {
        // Nothing carried lies before the transient: treat the frame start as the carried border.
        fill_before(g, b, r, tmin, tmin);
        return -1;
    }
    // Index of the last carried border in the merged list, which the caller uses as the number of
    // leading relative borders. Borders filled into the gap come after it and count towards the
    // trailing side.
    int32_t m0 = nf - 1;
    const int32_t gap = tmin - g->follow_borders[nf - 1];
    if (gap > g->dmax) {
        fill_before(g, b, r, gap, tmin);
        b.prepend(g->follow_borders, nf);
        r.prepend(g->follow_freq_res, nr);
    } else if (gap >= g->dmin) {
        b.prepend(g->follow_borders, nf);
        r.prepend(g->follow_freq_res, nr);
    } else if (nf > 1) {
        // The last carried border is closer than dmin to the transient, and since others remain it
        // can be given up.
        b.prepend(g->follow_borders, nf - 1);
        r.prepend(g->follow_freq_res, nr - 1);
        m0 -= 1;
    } else {
        // The one carried border is where the previous frame ended, so it has to stay. The
        // transient's first border goes instead: carried 3 with a transient at 4, 6 and 10 becomes
        // 3, 6 and 10.
        b.drop_first();
        r.drop_first();
        b.prepend(g->follow_borders, nf);
        r.prepend(g->follow_freq_res, nr);
    }
    return m0;
}

// Expands the coded grid into absolute borders, using the fields the payload carries rather than
// the generator's working lists.
void frame_info_from_grid(struct sbr_enc_frame_generator* g) {
    const sbr_enc_grid& gr = g->grid;
    sbr_enc_frame_info& fi = g->frame_info;
    std::memset(&fi, 0, sizeof fi);
    int32_t e;
    switch (gr.frame_class) {
        case FIXFIX: {
            e = gr.num_env == 4 ? 4 : gr.num_env == 2 ? 2 : 1;
            fi.num_env = e;
            for (int32_t k = 0; k <= e; ++k) fi.borders[k] = 16 * k / e;
            for (int32_t k = 0; k < e; ++k) fi.freq_res[k] = g->freq_res_allowed ? 1 : 0;
            fi.short_env = 0;
            fi.num_noise_env = e == 1 ? 1 : 2;
            fi.noise_borders[0] = 0;
            fi.noise_borders[1] = e == 1 ? 16 : 8;
            fi.noise_borders[2] = e == 1 ? 0 : 16;
            return;
        }
        case FIXVAR:
            e = gr.num_rel + 1;
            fi.borders[0] = 0;
            fi.borders[e] = gr.abs_bord;
            // Relative borders are stored from the end of the frame backwards. With abs_bord 16
            // and steps 6, 4 and 2, the borders come out as 0, 4, 6, 10 and 16; the first envelope
            // simply starts at 0.
            for (int32_t k = 0; k <= e - 2; ++k) fi.borders[e - 1 - k] = fi.borders[e - k] - gr.rel_bord[k];
            for (int32_t k = 0; k < e; ++k) fi.freq_res[e - 1 - k] = gr.freq_res_fv[k];
            // Turns the backward count into the index of the envelope that starts at the
            // transient: for four envelopes and pointer 4 that is envelope 1.
            fi.short_env = gr.pointer == 0 ? 0 : e - gr.pointer + 1;
            break;
        case VARFIX:
            e = gr.num_rel + 1;
            fi.borders[0] = gr.abs_bord;
            for (int32_t k = 0; k < e - 1; ++k) fi.borders[k + 1] = fi.borders[k] + gr.rel_bord[k];
            fi.borders[e] = 16;
            for (int32_t k = 0; k < e; ++k) fi.freq_res[k] = gr.freq_res_fv[k];
            fi.short_env = gr.pointer <= 1 ? 0 : gr.pointer - 1;
            break;
        // VARVAR is built from both ends. The envelope between the leading and trailing groups has
        // no coded length; it is what remains.
        default:
            e = gr.num_rel_0 + gr.num_rel_1 + 1;
            fi.borders[0] = gr.abs_bord_0;
            for (int32_t k = 0; k < gr.num_rel_0; ++k) fi.borders[k + 1] = fi.borders[k] + gr.rel_bord_0[k];
            fi.borders[e] = gr.abs_bord_1;
            for (int32_t k = 0; k < gr.num_rel_1; ++k) fi.borders[e - 1 - k] = fi.borders[e - k] - gr.rel_bord_1[k];
            for (int32_t k = 0; k < e; ++k) fi.freq_res[k] = gr.freq_res_vv[k];
            fi.short_env = gr.pointer == 0 ? 0 : e - gr.pointer + 1;
            break;
    }
    fi.num_env = e;
    fi.noise_borders[0] = fi.borders[0];
    if (e == 1) {
        fi.num_noise_env = 1;
        fi.noise_borders[1] = fi.borders[1];
        return;
    }
    fi.num_noise_env = 2;
    int32_t m;
    // The two noise floors meet at the transient when the pointer names an envelope inside the
    // frame. Otherwise the last inner border is used, or for VARFIX with pointer 0 the first, so
    // neither part is empty.
    if (gr.frame_class == VARFIX)
        m = gr.pointer == 0 ? fi.borders[1] : gr.pointer == 1 ? fi.borders[e - 1] : fi.borders[fi.short_env];
    else
        m = gr.pointer <= 1 ? fi.borders[e - 1] : fi.borders[fi.short_env];
    fi.noise_borders[1] = m;
    fi.noise_borders[2] = fi.borders[e];
}

int32_t first_at_least(const int32_t* v, int32_t n, int32_t x) {
    for (int32_t i = 0; i < n; ++i)
        if (v[i] >= x) return i;
    return -99;
}

}  // namespace

// Clearing leaves prev_class at FIXFIX, so the first frame starts at a fixed border with nothing
// carried. An index of 0 would name a real border, hence the -99.
void sbr_enc_frame_generator_init(struct sbr_enc_frame_generator* g, int32_t allow_spread, int32_t static_num_env,
                                  int32_t static_framing, int32_t freq_res_allowed) {
    std::memset(g, 0, sizeof(struct sbr_enc_frame_generator));
    g->allow_spread = allow_spread;
    g->static_num_env = static_num_env;
    g->static_framing = static_framing;
    g->freq_res_allowed = freq_res_allowed;
    g->dmin = 4;
    g->dmax = 12;
    g->follow_tran_index = -99;
}

const sbr_enc_frame_info* sbr_enc_frame_generator(struct sbr_enc_frame_generator* g, const sbr_enc_transient_info*,
                                                  const sbr_enc_transient_info* current, const int32_t*) {
    sbr_enc_grid& gr = g->grid;
    // The clamp to 0..15 bounds the border arithmetic below; the choice of limit and the array
    // sizes depend on it.
    const int32_t p = current->position < 0 ? 0 : current->position > 15 ? 15 : current->position;
    const int32_t f = current->flag ? 1 : 0;
    // Static framing ignores the detector. Resetting prev_class keeps borders carried from an
    // earlier variable frame from being used later.
    if (g->static_framing == 1) {
        std::memset(&gr, 0, sizeof gr);
        gr.frame_class = FIXFIX;
        gr.num_env = g->static_num_env;
        g->prev_class = FIXFIX;
        frame_info_from_grid(g);
        return &g->frame_info;
    }
    int32_t cls;
    // A frame that ended at a variable border (FIXVAR or VARVAR) must be followed by one that
    // starts at that same border, so the previous class fixes how this frame begins and the
    // transient flag how it ends.
    if (g->prev_class == FIXFIX || g->prev_class == VARFIX) {
        cls = f ? FIXVAR : FIXFIX;
    } else {
        cls = f ? VARVAR : VARFIX;
        if (f) g->spread_pending = 0;
    }
    g->prev_class = cls;

    list b{g->borders, &g->num_borders, 11};
    list r{g->freq_res, &g->num_freq_res, 11};
    int32_t t = 0, tmax = 0, limit = 8;
    if (f) {
        // The limit makes the first border at or after slot 16 fall within 16 to 19, the range
        // open to the closing border. For position 4 the transient ends at 14: a step of 4 gives
        // 18, while 8 would give 22.
        limit = p < 4 ? 6 : p < 6 ? 4 : 8;
        // The envelope starts four slots after the detector's position, up to slot 19, which is
        // already in the next frame. The tonality code adds the same 4 and must change together
        // with this.
        t = p + 4;
        g->num_borders = g->num_freq_res = 0;
        b.append(t);
        b.append(t + 2);
        r.append(0);
        b.append(t + 6);
        r.append(0);
        r.append(1);
        tmax = t + 6;
    }

    switch (cls) {
        case FIXFIX:
            std::memset(&gr, 0, sizeof gr);
            gr.frame_class = FIXFIX;
            // Without a transient, the position carries the frame splitter's decision, and nonzero
            // splits the frame into two equal envelopes.
            gr.num_env = p != 0 ? 2 : 1;
            break;
        case FIXVAR:
        case VARVAR: {
            int32_t m0 = 0;
            if (cls == FIXVAR)
                fill_before(g, b, r, t, t);
            else
                m0 = fill_between(g, b, r, t);
            const int32_t parts = fill_after(g, b, r, tmax, limit);
            const int32_t i_fill = first_at_least(g->borders, g->num_borders, 16);
            const int32_t i_tran = first_at_least(g->borders, g->num_borders, t);
            // Has to come after fill_between, which still reads the borders carried from the
            // previous frame that this call overwrites.
            keep_follow(g, i_fill < 0 ? g->num_borders : i_fill, i_tran, parts);
            std::memset(&gr, 0, sizeof gr);
            gr.frame_class = cls;
            gr.pointer = pointer_of(i_fill, i_tran);
            if (cls == FIXVAR) {
                gr.abs_bord = g->borders[i_fill];
                gr.num_rel = i_fill;
                for (int32_t k = 0; k < i_fill && k < 3; ++k) {
                    gr.rel_bord[k] = g->borders[i_fill - k] - g->borders[i_fill - k - 1];
                    gr.freq_res_fv[k] = g->freq_res[i_fill - 1 - k];
                }
                // The envelope that begins at slot 0 has no entry in the resolution list, because
                // the list starts at the first border after it. It gets resolution 1.
                gr.freq_res_fv[i_fill < 3 ? i_fill : 3] = 1;
            } else {
                if (m0 < 0) m0 = 0;
                gr.abs_bord_0 = g->borders[0];
                gr.abs_bord_1 = g->borders[i_fill];
                gr.num_rel_0 = m0;
                for (int32_t k = 1; k <= m0 && k <= 3; ++k) gr.rel_bord_0[k - 1] = g->borders[k] - g->borders[k - 1];
                // Borders m0 and m0 + 1 enclose the uncoded middle envelope, so just the steps
                // beyond m0 + 1 count as trailing ones.
                gr.num_rel_1 = i_fill - m0 - 1;
                for (int32_t k = i_fill, j = 0; k >= m0 + 2 && j < 3; --k, ++j)
                    gr.rel_bord_1[j] = g->borders[k] - g->borders[k - 1];
                for (int32_t k = 0; k < i_fill && k < 5; ++k) gr.freq_res_vv[k] = g->freq_res[k];
            }
            break;
        }
        default: {  // VARFIX from the carried borders
            std::memset(&gr, 0, sizeof gr);
            gr.frame_class = VARFIX;
            const int32_t nf = g->num_follow_borders;
            gr.abs_bord = nf > 0 ? g->follow_borders[0] : 0;
            gr.num_rel = nf > 0 ? nf - 1 : 0;
            for (int32_t k = 1; k < nf && k <= 3; ++k)
                gr.rel_bord[k - 1] = g->follow_borders[k] - g->follow_borders[k - 1];
            for (int32_t k = 0; k < g->num_follow_freq_res && k < 4; ++k) gr.freq_res_fv[k] = g->follow_freq_res[k];
            // A transient that began before this frame has a negative index and gets pointer 0.
            // With carried borders 0, 2 and 6 and index 0, the pointer is 1, and the expansion
            // yields borders 0, 2, 6 and 16.
            gr.pointer = g->follow_tran_index < 0 ? 0 : g->follow_tran_index + 1;
            break;
        }
    }
    frame_info_from_grid(g);
    return &g->frame_info;
}
