#include "block_switching.h"

#include <algorithm>
#include <cstring>

#include "psy_output.h"
#include "x86/bandpass_feedback_sse2.h"

namespace {

// Compared with filtered energy summed over 128 samples: 1000000 / 128 = 7812.5 mean square, an
// RMS of about 88. Frames whose loudest filtered block stays below this cannot start an attack.
constexpr float kAttackFloor = 1000000.0f;

// Recursive part of the band-pass, a_1 .. a_20.
constexpr float kBandpassFeedback[20] = {
    3.5751097f,   -6.3813348f,  8.363698f,    -10.264215f,  11.597691f,    -11.068522f,  9.1808233f,
    -7.1736088f,  5.1811934f,   -3.26401f,    1.828506f,    -0.96340305f,  0.45867729f,  -0.18477115f,
    0.064914934f, -0.021194521f, 0.0056992103f, -0.001099306f, 0.0001616691f, -0.0000213231f};

// The attack test of block k against the running average of the blocks before it.
int block_attack(const float (*energies)[8], int k, float inverse_ratio, float* smoothed, int32_t* attack_block,
                 float* peak) {
    // Block 0 follows on from the last block of the frame before, so the average crosses the frame
    // border without a gap.
    const float previous = k == 0 ? energies[0][7] : energies[1][k - 1];
    *smoothed = 0.7f * *smoothed + 0.3f * previous;
    *peak = std::max(*peak, energies[1][k]);
    // Same as energy > ratio * average: with a ratio of 10 and an average of 200000 the block must
    // exceed 2000000. An inverse ratio of 0 makes the left side 0 and turns the test off. When
    // several blocks pass, the last one leaves its index.
    if (energies[1][k] * inverse_ratio > *smoothed) {
        *attack_block = k;
        return 1;
    }
    return 0;
}

// Group count 1 with a single window: what every frame without eight short windows carries.
void single_group(aac_core_block_switch_state* s) {
    s->group_count = 1;
    s->group_lengths[0] = 1;
    for (int i = 1; i < 8; ++i) s->group_lengths[i] = 0;
}

}  // namespace

int aac_core_block_switch_init(aac_core_block_switch_state* s, int mode, float ratio_1, float ratio_2) {
    // Zeroed state means silent filter histories, a long window now and next, and averages of 0,
    // so in the first frame mostly the energy floor holds back an attack.
    std::memset(s, 0, sizeof *s);
    s->mode = mode;
    // A ratio of 0 is stored as inverse 0, which disables that detector instead of dividing by
    // zero.
    s->inverse_ratio_1 = ratio_1 != 0.0f ? 1.0f / ratio_1 : 0.0f;
    s->inverse_ratio_2 = ratio_2 != 0.0f ? 1.0f / ratio_2 : 0.0f;
    return 1;
}

namespace {

// One output of the band-pass: its non-recursive part from the scaled input n
// that u points at (with the twenty inputs before it), then the feedback of
// the twenty outputs before it, `past`, oldest first.
inline float bandpass_fir(const float* u) {
    // The weights 1, -10, 45, -120, 210, -252 are those of (1 - z^-2)^10, so a constant input and
    // one alternating in sign at every sample both cancel to zero. The symmetry lets each pair of
    // inputs share one multiplication.
    return u[0] + u[-20] - 10.0f * (u[-2] + u[-18]) + 45.0f * (u[-4] + u[-16]) - 120.0f * (u[-6] + u[-14]) +
           210.0f * (u[-8] + u[-12]) - 252.0f * u[-10];
}

inline float bandpass_feedback(float out, const float* past) {
    // oldest outputs first: only the last addition waits for the previous output
    for (int k = 20; k >= 1; --k) out += kBandpassFeedback[k - 1] * past[20 - k];
    return out;
}

constexpr float kBandpassInputScale = 0.001974381f;

}  // namespace

// The history holds the last twenty scaled inputs (oldest first) and then the
// last twenty outputs (oldest first).
float aac_core_bandpass_sample(aac_core_block_switch_state* s, float x) {
    float u[21], y[21];
    std::memcpy(u, s->bandpass_history, 20 * sizeof(float));
    std::memcpy(y, s->bandpass_history + 21, 20 * sizeof(float));
    u[20] = kBandpassInputScale * x;
    y[20] = bandpass_feedback(bandpass_fir(u + 20), y);
    std::memcpy(s->bandpass_history, u + 1, 20 * sizeof(float));
    std::memcpy(s->bandpass_history + 21, y + 1, 20 * sizeof(float));
    return y[20];
}

namespace {

// The frame's 1024 samples of one or two channels in one pass over
// contiguous histories.
void bandpass_frames(aac_core_block_switch_state* const* states, const float* const* inputs, int channels,
                     int stride) {
    float u[2][20 + 1024], y[2][20 + 1024];
    for (int c = 0; c < channels; ++c) {
        aac_core_block_switch_state* s = states[c];
        const float* input = inputs[c];
        std::memcpy(u[c], s->bandpass_history, 20 * sizeof(float));
        std::memcpy(y[c], s->bandpass_history + 21, 20 * sizeof(float));
        for (int i = 0; i < 1024; ++i) u[c][20 + i] = kBandpassInputScale * input[static_cast<size_t>(i) * stride];
        // The non-recursive part has no dependence between samples and runs as
        // one vector loop; the feedback then adds in the order of bandpass_feedback.
        float* fir = s->bandpass_output;
        for (int i = 0; i < 1024; ++i) fir[i] = bandpass_fir(u[c] + 20 + i);
    }
#if defined(__SSE2__)
    const float* firs[2] = {states[0]->bandpass_output, states[channels - 1]->bandpass_output};
    float* outs[2] = {y[0] + 20, y[1] + 20};
    aac_core_x86::bandpass_feedback_x4(firs, outs, channels, 1024, kBandpassFeedback);
#else
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < 1024; ++i) y[c][20 + i] = bandpass_feedback(states[c]->bandpass_output[i], y[c] + i);
#endif
    for (int c = 0; c < channels; ++c) {
        aac_core_block_switch_state* s = states[c];
        std::memcpy(s->bandpass_output, y[c] + 20, 1024 * sizeof(float));
        std::memcpy(s->bandpass_history, u[c] + 1024, 20 * sizeof(float));
        std::memcpy(s->bandpass_history + 21, y[c] + 1024, 20 * sizeof(float));
    }
}

// A frame's decision in three steps: what the previous frame's energies give,
// this frame's block energies, and the attack test on them.
void begin_frame(aac_core_block_switch_state* s);
void block_energies(aac_core_block_switch_state* const* states, const float* const* inputs, int channels, int stride);
int decide(aac_core_block_switch_state* s);

const float* lookahead(const float* input, int stride) { return input + static_cast<size_t>(10) * stride; }

}  // namespace

int aac_core_block_switch(aac_core_block_switch_state* s, const float* input, int stride) {
    // Must run before block_energies, which overwrites the newest row that this step evaluates and
    // saves.
    begin_frame(s);
    if (s->mode == 1) {
        const float* from = lookahead(input, stride);
        bandpass_frames(&s, &from, 1, stride);
    }
    block_energies(&s, &input, 1, stride);
    return decide(s);
}

int aac_core_block_switch_pair(aac_core_block_switch_state* a, aac_core_block_switch_state* b, const float* input_a,
                               const float* input_b, int stride) {
    aac_core_block_switch_state* states[2] = {a, b};
    const float* inputs[2] = {input_a, input_b};
    begin_frame(a);
    begin_frame(b);
    // Filtering the two together needs the band-pass on in both channels; otherwise each channel
    // that uses it is filtered alone, with the same histories.
    if (a->mode == 1 && b->mode == 1) {
        const float* ahead[2] = {lookahead(input_a, stride), lookahead(input_b, stride)};
        bandpass_frames(states, ahead, 2, stride);
    } else {
        for (int c = 0; c < 2; ++c)
            if (states[c]->mode == 1) {
                const float* from = lookahead(inputs[c], stride);
                bandpass_frames(&states[c], &from, 1, stride);
            }
    }
    block_energies(states, inputs, 2, stride);
    decide(a);
    return decide(b);
}

namespace {

void begin_frame(aac_core_block_switch_state* s) {
    for (int i = 0; i < 8; ++i) s->group_lengths[i] = 0;
    const float* prev = s->block_energies[1];
    float ratio = 0.0f;
    for (int k = 1; k < 8; ++k) {
        const float lo = std::min(prev[k - 1], prev[k]), hi = std::max(prev[k - 1], prev[k]);
        // Pairs whose quieter block is at most 1 are skipped, which avoids huge ratios near
        // silence. Blocks of 50 and 400 give 8 whichever comes first.
        if (lo > 1.0f) ratio = std::max(ratio, hi / lo);
    }
    s->peak_ratio = ratio;
    // Covers eight blocks in a row: the last of the older row and the first seven of the newer
    // one. It has to read row 0 before the copy below replaces it.
    float peak = std::max(0.0f, s->block_energies[0][7]);
    for (int k = 0; k < 7; ++k) peak = std::max(peak, prev[k]);
    s->peak_energy = peak;
    s->last_attack_block = s->attack_block;
    // The groups come from the energies of the call before, because the window sequence that
    // decide is about to apply was also prepared then.
    s->group_count = aac_core_choose_window_groups(prev, s->group_lengths);
    std::memcpy(s->block_energies[0], s->block_energies[1], sizeof s->block_energies[0]);
    std::memcpy(s->highpass_energies[0], s->highpass_energies[1], sizeof s->highpass_energies[0]);
    std::memcpy(s->bandpass_energies[0], s->bandpass_energies[1], sizeof s->bandpass_energies[0]);
}

// Block energies of the input, of its high-pass and of its band-pass, for one
// or two channels; a pair's high-pass recursions run side by side.
template <int channels>
void block_energies_of(aac_core_block_switch_state* const* states, const float* const* inputs, int stride) {
    float x1[channels], y1[channels];
    for (int c = 0; c < channels; ++c) {
        // The recursion runs on local copies, written back after the last block, so the high-pass
        // continues across blocks and frames.
        x1[c] = states[c]->highpass_state[0];
        y1[c] = states[c]->highpass_state[1];
    }
    // Without the band-pass detector its energies are sums of zeros.
    static constexpr float kNoBandpass[1024] = {};
    const float* bandpass[channels];
    for (int c = 0; c < channels; ++c) bandpass[c] = states[c]->mode == 1 ? states[c]->bandpass_output : kNoBandpass;
    for (int k = 0; k < 8; ++k) {
        float e[channels], h[channels], b[channels];
        for (int c = 0; c < channels; ++c) e[c] = h[c] = b[c] = 0.0f;
        // the band-pass sums run beside the high-pass recursion instead of after it
        for (int n = 0; n < 128; ++n) {
            for (int c = 0; c < channels; ++c) {
                const float x = inputs[c][static_cast<size_t>(128 * k + n) * stride];
                // First-order high-pass: a constant input fades to 0, while one alternating in
                // sign settles at a gain of 2 * 0.7548 / 1.5095, about 1.
                const float y = 0.7548f * (x - x1[c]) + 0.5095f * y1[c];
                x1[c] = x;
                y1[c] = y;
                e[c] += x * x;
                h[c] += y * y;
                const float v = bandpass[c][128 * k + n];
                b[c] += v * v;
            }
        }
        for (int c = 0; c < channels; ++c) {
            aac_core_block_switch_state* s = states[c];
            s->block_energies[1][k] = e[c];
            s->highpass_energies[1][k] = h[c];
            s->bandpass_energies[1][k] = b[c];
        }
    }
    for (int c = 0; c < channels; ++c) {
        states[c]->highpass_state[0] = x1[c];
        states[c]->highpass_state[1] = y1[c];
    }
}

void block_energies(aac_core_block_switch_state* const* states, const float* const* inputs, int channels, int stride) {
    if (channels == 2)
        block_energies_of<2>(states, inputs, stride);
    else
        block_energies_of<1>(states, inputs, stride);
}

int decide(aac_core_block_switch_state* s) {
    // Both detectors run for all eight blocks even after a hit, because each test also advances
    // its running average.
    int attack = 0;
    float p = 0.0f;
    for (int k = 0; k < 8; ++k) {
        attack |= block_attack(s->highpass_energies, k, s->inverse_ratio_1, &s->smoothed_highpass, &s->attack_block, &p);
        if (s->mode == 1)
            attack |= block_attack(s->bandpass_energies, k, s->inverse_ratio_2, &s->smoothed_bandpass,
                                   &s->attack_block, &p);
    }
    // p is the largest filtered energy of the frame. Below the floor a hit is dropped, though the
    // averages and attack_block keep their updates.
    if (p < kAttackFloor) attack = 0;
    // An attack in the last block of the frame before is extended by one frame, as its energy may
    // spill over the border. Clearing last_attack limits this to a single extension.
    if (!attack && s->last_attack) {
        if (s->last_attack_block == 7) attack = 1;
        s->last_attack = 0;
    } else {
        s->last_attack = attack;
    }
    s->attack = attack;

    // The sequence prepared by the last call becomes current. A lone attack without extension
    // gives 1, 2, 3 and then 0 over four calls: start, eight short, stop, long.
    s->window_sequence = s->next_sequence;
    s->next_sequence = attack ? 2 : 0;
    if (attack) {
        if (s->window_sequence == 0) {
            s->window_sequence = 1;
        } else if (s->window_sequence == 3) {
            // A stop window cannot lead into short windows, so the frame goes short itself. Its
            // fixed groups of 3, 3 and 2 cover the eight windows.
            s->window_sequence = 2;
            s->group_count = 3;
            s->group_lengths[0] = 3;
            s->group_lengths[1] = 3;
            s->group_lengths[2] = 2;
            for (int i = 3; i < 8; ++i) s->group_lengths[i] = 0;
        }
    } else if (s->window_sequence == 2) {
        // Short windows need a stop window before the long ones return.
        s->next_sequence = 3;
    }
    return 1;
}

}  // namespace

int aac_core_sync_block_switch(aac_core_block_switch_state* a, aac_core_block_switch_state* b, int channel_count) {
    // Indexed by the sequences of both channels. Long with start gives start, but start with stop
    // gives eight short, since no long shape suits both neighbours.
    static constexpr int32_t pair_table[4][4] = {{0, 1, 2, 3}, {1, 1, 2, 2}, {2, 2, 2, 2}, {3, 2, 2, 3}};
    if (channel_count != 2) {
        if (a->window_sequence != 2) single_group(a);
        return 1;
    }
    const int ws = pair_table[a->window_sequence & 3][b->window_sequence & 3];
    // next_sequence is left alone. If only b has an attack, it runs 1, 2, 3 while a stays at 0,
    // and the table still turns each step into a common 1, 2, 3.
    a->window_sequence = b->window_sequence = ws;
    if (ws == 2) {
        // The channel with the higher peak passes on its groups; on a tie it is b. Its groups are
        // usable even if its own sequence was not short, since begin_frame chooses them every
        // frame.
        aac_core_block_switch_state* from = a->peak_energy > b->peak_energy ? a : b;
        aac_core_block_switch_state* to = from == a ? b : a;
        to->group_count = from->group_count;
        std::memcpy(to->group_lengths, from->group_lengths, sizeof to->group_lengths);
    } else {
        // begin_frame also leaves groups for short windows in long frames, so they are reset here.
        single_group(a);
        single_group(b);
    }
    return 1;
}
