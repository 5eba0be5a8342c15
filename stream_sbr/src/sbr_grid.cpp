// Frame grid: the SBR frame class and the envelope and noise-floor borders
// of each frame, as control values and as the borders a decoder derives.
#include <algorithm>
#include <cstring>

#include "sbr_internal.h"

namespace {

// Both marks lie far outside the range of real border indices, so they can share a field with
// them.
constexpr int kNoTransient = -999;
constexpr int kNoFollow = -4711;
// Indexed by the average segment length, capped at 11; gives the even length that gridFillBefore
// uses.
constexpr int kSegmentSize[12] = {0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 8, 8};
// [spread][previous class][transient]
constexpr int kClassTransition[2][4][2] = {
    {{FIXFIX, FIXVAR}, {VARFIX, VARVAR}, {FIXFIX, FIXVAR}, {VARFIX, VARVAR}},
    {{FIXFIX, FIXVAR}, {VARFIX, VARVAR}, {FIXFIX, FIXVAR}, {VARVAR, VARVAR}}};
// Bounds the border lists and also the part counters of the fill loops.
constexpr int kCapacity = 11;

void append(SbrBorderList& l, int v, int r) {
    // A full list drops the new border silently, so the count can stay lower than the number of
    // calls.
    if (l.count >= kCapacity) return;
    l.value[l.count] = v;
    l.res[l.count] = r;
    ++l.count;
}

void prependOne(SbrBorderList& l, int v, int r) {
    if (l.count >= kCapacity) return;
    std::memmove(l.value + 1, l.value, sizeof(int) * l.count);
    std::memmove(l.res + 1, l.res, sizeof(int) * l.count);
    l.value[0] = v;
    l.res[0] = r;
    ++l.count;
}

// Puts the first n entries of src in front of dst.
void prepend(SbrBorderList& dst, const SbrBorderList& src, int n) {
    // Runs backwards because each entry goes to the very front; this keeps the order of src.
    for (int i = std::min(n, src.count) - 1; i >= 0; --i) prependOne(dst, src.value[i], src.res[i]);
}

void removeFirst(SbrBorderList& l, int k) {
    k = std::min(k, l.count);
    std::memmove(l.value, l.value + k, sizeof(int) * (l.count - k));
    std::memmove(l.res, l.res + k, sizeof(int) * (l.count - k));
    l.count -= k;
}

// Rounds towards minus infinity for positive b, where plain division rounds towards zero: -1 by 2
// gives -1, not 0.
int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

void gridFillBefore(SbrBorderList& list, int bmin, int rest) {
    int parts = 1, d = rest, s = 0;
    // Adds parts until the piece left at the start is at most 8 slots. For rest = 20, two parts
    // leave 12, three parts of length 6 leave 8; with bmin = 20 the new borders are 14 and 8.
    while (d > 8 && parts < kCapacity) {
        ++parts;
        s = kSegmentSize[std::min(rest / parts, 11)];
        d = rest - (parts - 1) * s;
    }
    int b = bmin;
    // One border fewer than parts, since the start of the earliest piece is the frame start or a
    // carried border that already exists.
    for (int i = 0; i < parts - 1; ++i) {
        b -= s;
        prependOne(list, b, 1);
    }
}

void gridFillAfter(SbrBorderList& list, int bmax, int fmax, int* partsOut, int* dOut) {
    // The list runs over this frame and the next, 16 slots each, so the fill ends at slot 32.
    const int rest = 32 - bmax;
    int d = rest, parts = 1, s = 0;
    if (rest <= 0) {
        // The last border has reached the end of the two frames and is taken off again.
        if (list.count > 0) --list.count;
    } else {
        while (d > 12 && parts < kCapacity) {
            ++parts;
            // The average length rounded down to even and capped by fmax. For bmax = 12 and fmax =
            // 6, rest is 20; three parts of 6 leave 8, with new borders at 18 and 24.
            s = std::min(fmax, 2 * floorDiv(rest / parts - 2, 2) + 2);
            d = rest - (parts - 1) * s;
        }
        for (int i = 0; i < parts - 1; ++i) {
            bmax += s;
            append(list, bmax, 1);
        }
    }
    *partsOut = parts;
    *dOut = d;
}

void spreadRule(SbrGridState* g, int* parts, int d) {
    // Nothing was filled and fewer than 4 slots remain, so one more border goes 8 slots after the
    // last. The flag makes the next frame choose its class from the spread row of the table.
    if (*parts == 1 && d < 4 && g->list.count > 0) {
        g->spreadFlag = 1;
        append(g->list, g->list.value[g->list.count - 1] + 8, 1);
        *parts = 2;
    }
}

int gridJoinCarried(SbrGridState* g, int bmin) {
    SbrBorderList& c = g->carried;
    // Cuts the carried list back to the borders that were not mere filling. A count of zero or the
    // kNoFollow mark leaves it whole.
    if (g->carriedFillCount >= 1) c.count = std::min(c.count, g->carriedFillCount);
    while (c.count > 0 && bmin - c.value[c.count - 1] < 0) --c.count;
    if (c.count == 0) return 0;
    int nL = c.count - 1;
    // The gap between the last carried border and the first new one decides how they join: above
    // 12 slots it is filled, from 4 to 12 it stays, and below 4 one of the two borders goes.
    const int middle = bmin - c.value[c.count - 1];
    if (middle > 12) {
        gridFillBefore(g->list, bmin, middle);
        prepend(g->list, c, c.count);
    } else if (middle >= 4) {
        prepend(g->list, c, c.count);
    } else if (c.count > 1) {
        // Carried borders 2, 8 before new ones 10, 12, 16 leave a gap of 2, so 8 is dropped and
        // the list becomes 2, 10, 12, 16.
        prepend(g->list, c, c.count - 1);
        nL -= 1;
    } else {
        // A sole carried border is where the previous frame ended and must stay, so the first new
        // border gives way.
        removeFirst(g->list, 1);
        prepend(g->list, c, c.count);
    }
    return nL;
}

void gridKeepCarried(SbrGridState* g, int tran, int parts, int* commonIndex, int* tranIndex) {
    const SbrBorderList& l = g->list;
    // ci becomes the first border at or past slot 16. It ends this frame and starts the next, so
    // it is both used here and carried over, less 16.
    int ci = 0;
    while (ci < l.count && l.value[ci] < 16) ++ci;
    int ti = 0;
    while (ti < l.count && l.value[ti] < tran) ++ti;
    g->carried.count = 0;
    for (int i = ci; i < l.count; ++i) append(g->carried, l.value[i] - 16, l.res[i]);
    g->carriedTranIndex = ti == kNoTransient ? kNoTransient : ti - ci;
    // The carried borders without the parts - 1 fill borders at the end; gridJoinCarried trims to
    // this count.
    g->carriedFillCount = l.count - (parts - 1) - ci;
    *commonIndex = ci;
    *tranIndex = ti;
}

void buildFixVar(SbrGrid& gr, const SbrBorderList& l, int ci, int ti) {
    gr.frameClass = FIXVAR;
    // At most three relative borders are coded, and the index must stay inside the list.
    ci = std::min(ci, std::min(l.count - 1, 3));
    gr.absBorder = l.value[ci];
    gr.n = ci;
    // Distances run backwards from the end border. With the list 8, 10, 14, 18, 22 and ci = 3,
    // absBorder is 18 and the distances are 4, 4, 2; a transient at index 0 gives pointer 4.
    for (int j = 0, i = ci; i >= 1; --i, ++j) gr.rel[j] = l.value[i] - l.value[i - 1];
    for (int j = 0; j < ci; ++j) gr.freqRes[j] = l.res[ci - 1 - j];
    // The first envelope starts at slot 0, which has no list entry, so its resolution is set here.
    gr.freqRes[ci] = 1;
    gr.numRes = ci + 1;
    gr.pointer = (ci >= ti && ti != kNoTransient) ? ci - ti + 1 : 0;
}

void buildVarFix(SbrGrid& gr, const SbrBorderList& l, int ti) {
    gr.frameClass = VARFIX;
    // At most four borders are kept; the end at slot 16 is implied and not stored. Carried borders
    // 2, 6 give envelopes 2 to 6 and 6 to 16.
    const int L = std::min(l.count, 4);
    gr.absBorder = l.value[0];
    gr.n = L - 1;
    for (int i = 1; i < L; ++i) gr.rel[i - 1] = l.value[i] - l.value[i - 1];
    for (int i = 0; i < L; ++i) gr.freqRes[i] = l.res[i];
    gr.numRes = L;
    gr.pointer = (ti >= 0 && ti != kNoTransient) ? ti + 1 : 0;
}

void buildVarVar(SbrGrid& gr, const SbrBorderList& l, int L, int nL, int pointer) {
    gr.frameClass = VARVAR;
    gr.aL = l.value[0];
    gr.aR = l.value[L - 1];
    gr.nL = nL;
    // L borders enclose L - 1 envelopes, which gridToFrameInfo counts as nL + nR + 1.
    gr.nR = L - 2 - nL;
    for (int i = 1; i <= gr.nL; ++i) gr.relL[i - 1] = l.value[i] - l.value[i - 1];
    for (int j = 0, i = L - 1; j < gr.nR; --i, ++j) gr.relR[j] = l.value[i] - l.value[i - 1];
    for (int i = 0; i < L - 1; ++i) gr.freqRes[i] = l.res[i];
    gr.numRes = L - 1;
    gr.pointer = pointer;
}

}  // namespace

void gridToFrameInfo(const SbrGrid& gr, SbrFrameInfo* fi) {
    std::memset(fi, 0, sizeof(*fi));
    int p = 0;
    switch (gr.frameClass) {
    case FIXFIX: {
        fi->numEnv = gr.numEnv;
        // Splits the 16 slots evenly: four envelopes give 0, 4, 8, 12, 16.
        for (int e = 0; e <= gr.numEnv; ++e) fi->borders[e] = 16 * e / gr.numEnv;
        for (int e = 0; e < gr.numEnv; ++e) fi->freqRes[e] = 1;
        break;
    }
    case FIXVAR: {
        fi->numEnv = gr.n + 1;
        int b = gr.absBorder;
        fi->borders[fi->numEnv] = b;
        for (int j = 0; j < gr.n; ++j) {
            b -= gr.rel[j];
            fi->borders[fi->numEnv - 1 - j] = b;
        }
        fi->borders[0] = 0;
        // FIXVAR resolutions are stored last envelope first, so they are turned round here.
        for (int e = 0; e < fi->numEnv; ++e) fi->freqRes[e] = gr.freqRes[fi->numEnv - 1 - e];
        p = gr.pointer;
        // The pointer counts back from the end border. For borders 0, 8, 10, 14, 18 and pointer 4,
        // tranEnv is 1, the envelope starting at the transient border 8.
        fi->tranEnv = p ? fi->numEnv + 1 - p : 0;
        break;
    }
    case VARFIX: {
        fi->numEnv = gr.n + 1;
        int b = gr.absBorder;
        fi->borders[0] = b;
        for (int j = 0; j < gr.n; ++j) {
            b += gr.rel[j];
            fi->borders[j + 1] = b;
        }
        fi->borders[fi->numEnv] = 16;
        for (int e = 0; e < fi->numEnv; ++e) fi->freqRes[e] = gr.freqRes[e];
        p = gr.pointer;
        // Here the pointer counts from the front, and both 0 and 1 yield 0.
        fi->tranEnv = p > 1 ? p - 1 : 0;
        break;
    }
    default: {
        fi->numEnv = gr.nL + gr.nR + 1;
        int b = gr.aL;
        fi->borders[0] = b;
        for (int j = 0; j < gr.nL; ++j) {
            b += gr.relL[j];
            fi->borders[j + 1] = b;
        }
        b = gr.aR;
        fi->borders[fi->numEnv] = b;
        for (int j = 0; j < gr.nR; ++j) {
            b -= gr.relR[j];
            fi->borders[fi->numEnv - 1 - j] = b;
        }
        for (int e = 0; e < fi->numEnv; ++e) fi->freqRes[e] = gr.freqRes[e];
        p = gr.pointer;
        fi->tranEnv = p ? fi->numEnv + 1 - p : 0;
        break;
    }
    }
    const int L = fi->numEnv;
    fi->noiseBorders[0] = fi->borders[0];
    // One envelope has one noise floor; more envelopes share two, which meet at a middle border.
    if (L == 1) {
        fi->numNoise = 1;
        fi->noiseBorders[1] = fi->borders[1];
        return;
    }
    fi->numNoise = 2;
    int middle;
    if (gr.frameClass == VARFIX) {
        middle = p == 0 ? 1 : p == 1 ? L - 1 : p - 1;
    } else if (gr.frameClass == FIXFIX) {
        middle = L / 2;
    } else {
        // For a pointer above 1 this equals tranEnv, so the second noise floor starts with the
        // transient.
        middle = p <= 1 ? L - 1 : L + 1 - p;
    }
    // Keeps the middle border strictly inside the frame, so neither noise floor gets the same
    // border index twice.
    middle = std::clamp(middle, 1, L - 1);
    fi->noiseBorders[1] = fi->borders[middle];
    fi->noiseBorders[2] = fi->borders[L];
}

void sbrBuildFrameGrid(SbrGridState* g, int tranPos, int tranFlag, float levelChange) {
    const int prev = g->prevFrameClass;
    const int newClass = kClassTransition[g->spreadFlag ? 1 : 0][prev][tranFlag ? 1 : 0];
    // Cleared after the class is chosen but before the switch, so the VARVAR branch builds from
    // the new transient and not from the carried borders.
    if (prev == VARVAR && tranFlag) g->spreadFlag = 0;
    g->prevFrameClass = newClass;

    int fmax = 0, bmin = 0, bmax = 0, tran = 0;
    if (tranFlag) {
        fmax = tranPos <= 3 ? 6 : tranPos <= 5 ? 4 : 8;
        g->list.count = 0;
        // A transient gets two short envelopes of 2 and 4 slots, starting 4 slots after tranPos.
        append(g->list, tranPos + 4, 0);
        append(g->list, tranPos + 6, 0);
        append(g->list, tranPos + 10, 1);
        bmin = tranPos + 4;
        bmax = tranPos + 10;
        tran = tranPos + 4;
    }
    SbrGrid& gr = g->grid;
    std::memset(&gr, 0, sizeof(gr));
    int ci = 0, ti = 0, parts = 2, d = 0;
    switch (newClass) {
    case FIXFIX:
        gr.frameClass = FIXFIX;
        gr.numEnv = levelChange > 15.0f ? 4 : tranPos != 0 ? 2 : 1;
        gr.freqRes[0] = 1;
        gr.numRes = 1;
        break;
    case FIXVAR:
        if (tranPos > 8) gridFillBefore(g->list, bmin, bmin);
        // When no fill follows, parts stays 2 and gridKeepCarried counts the last border as
        // filling.
        parts = 2;
        if (tranPos < 10) {
            gridFillAfter(g->list, bmax, fmax, &parts, &d);
            spreadRule(g, &parts, d);
        }
        gridKeepCarried(g, tran, parts, &ci, &ti);
        buildFixVar(gr, g->list, ci, ti);
        break;
    case VARFIX:
        // Everything comes from the carried list; g->list may still hold an older frame here.
        buildVarFix(gr, g->carried, g->carriedTranIndex);
        break;
    default:
        if (!g->spreadFlag) {
            const int nL = gridJoinCarried(g, bmin);
            gridFillAfter(g->list, bmax, fmax, &parts, &d);
            spreadRule(g, &parts, d);
            gridKeepCarried(g, tran, parts, &ci, &ti);
            // Ends at the common border, or at the last one if the list stops before it.
            const int L = std::min(ci + 1, g->list.count);
            buildVarVar(gr, g->list, L, std::min(nL, L - 2),
                        (ci >= ti && ti != kNoTransient) ? ci - ti + 1 : 0);
        } else {
            const SbrBorderList& c = g->carried;
            const int L = c.count;
            const int ntot = L - 2;
            const int nL = ntot > 2 ? 2 : ntot;
            const int ti2 = g->carriedTranIndex;
            // L - ti2 makes gridToFrameInfo recover ti2 as the transient envelope, since it
            // computes L minus the pointer.
            buildVarVar(gr, c, L, nL, (ti2 > 0 && ti2 != kNoTransient && ti2 != kNoFollow) ? L - ti2 : 0);
            g->spreadFlag = 0;
            g->carried.count = 0;
            // The spread is used up, so the next frame inherits just the end border of this one.
            append(g->carried, gr.aR - 16, 1);
            g->carriedTranIndex = g->carriedFillCount = kNoFollow;
        }
        break;
    }
    gridToFrameInfo(gr, &g->info);
}

int sbrGridBitCount(const SbrGrid& gr) {
    switch (gr.frameClass) {
    case FIXFIX: return 5;
    case FIXVAR:
    // Two bits per relative border, one per envelope resolution, and a pointer wide enough for n +
    // 2 values: n = 3 takes 6 + 6 + 3 + 4 = 19 bits.
    case VARFIX: return 6 + 2 * gr.n + sbrCeilLog2(gr.n + 2) + gr.n + 1;
    default: return 10 + 2 * gr.nL + 2 * gr.nR + sbrCeilLog2(gr.nL + gr.nR + 2) + gr.nL + gr.nR + 1;
    }
}
