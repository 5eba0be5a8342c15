// Two-pass statistics and second-pass budgets.
#include "two_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include "vmath/vmath.h"

namespace {

// Scaled demand = demand x curve[k], k from the demand per channel.
constexpr float kDemandCurve[100] = {
    1,        1,        1,        1.00992,  1.68117,  0.421347, 1.64646,  1.49268,  1.34269,  1.24643,
    1.16622,  1.10553,  1.06703,  1.02533,  0.995347, 0.9744,   0.961293, 0.944749, 0.933492, 0.925332,
    0.917662, 0.911083, 0.906128, 0.900522, 0.894763, 0.889865, 0.885661, 0.881089, 0.876802, 0.87288,
    0.868767, 0.864933, 0.861138, 0.859424, 0.858288, 0.856577, 0.855381, 0.853864, 0.852476, 0.851224,
    0.849887, 0.848308, 0.846519, 0.845109, 0.843391, 0.841782, 0.840212, 0.838494, 0.836804, 0.835052,
    0.833329, 0.831281, 0.829264, 0.827021, 0.824739, 0.822428, 0.82015,  0.817781, 0.81562,  0.813529,
    0.811241, 0.808822, 0.80646,  0.80433,  0.802258, 0.800197, 0.798414, 0.79683,  0.795208, 0.793827,
    0.792586, 0.791348, 0.790021, 0.789026, 0.787778, 0.786687, 0.7857,   0.784668, 0.783712, 0.782611,
    0.781597, 0.780618, 0.779631, 0.778665, 0.777523, 0.776523, 0.775563, 0.774486, 0.773523, 0.77281,
    0.77208,  0.771169, 0.770297, 0.769575, 0.769097, 0.76837,  0.767577, 0.767096, 0.766478, 0.766033};

constexpr int kEightShort = 2;

// Frames over which an overspend is paid back: each frame gives up
// overspend / (kPaybackFrames x the bits of a frame at the rate) of its
// budget. Some 0.75 s at the SBR frame rate: long enough that a passage that
// costs more than its plan says is paid for by what follows as well, not by
// starving that passage alone; short enough that what is still owing when a
// stream ends, about half a span where frames hardly answer their budget
// (steady tones), is a few percent of a 10 s stream.
constexpr double kPaybackFrames = 16.0;

}  // namespace

int aac_core_first_pass_list_create(aac_core_first_pass_list** handle, int sample_rate, int channels,
                                    int frame_length) {
    // Whatever *handle holds is deleted here, so it must be null or an earlier list, not an
    // uninitialised pointer. It is null afterwards, and stays so if the allocation below fails.
    aac_core_first_pass_list_free(handle);
    auto* list = new (std::nothrow) aac_core_first_pass_list();
    if (!list) return -1;
    list->sample_rate = sample_rate;
    list->channels = channels;
    list->frame_length = frame_length;
    *handle = list;
    return 0;
}

int aac_core_first_pass_list_append(aac_core_first_pass_list* list) {
    if (!list) return -1;
    try {
        // Growth may move the records, so pointers into them do not survive an append. If it
        // throws, the vector is left as it was.
        list->records.push_back(aac_core_first_pass_record{});
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

void aac_core_first_pass_list_free(aac_core_first_pass_list** handle) {
    if (!handle) return;
    // Deleting null does nothing, and the handle is nulled afterwards, so freeing twice through
    // the same handle is harmless.
    delete *handle;
    *handle = nullptr;
}

int aac_core_first_pass_list_size(const aac_core_first_pass_list* list) {
    // A null list gives 0 but an empty one gives 4, for the count alone; three records give 88.
    return list ? static_cast<int>(list->records.size()) * 28 + 4 : 0;
}

const uint8_t* aac_core_first_pass_list_flatten(aac_core_first_pass_list* list) {
    if (!list) return nullptr;
    const int32_t count = static_cast<int32_t>(list->records.size());
    try {
        // The list owns this buffer: the returned pointer lasts until the next flatten or the
        // free, and later appends do not show in it.
        list->flat.resize(4 + sizeof(aac_core_first_pass_record) * list->records.size());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    std::memcpy(list->flat.data(), &count, 4);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count) std::memcpy(list->flat.data() + 4, list->records.data(), list->records.size() * 28);
    return list->flat.data();
}

bool aac_core_first_pass_list_unflatten(const void* block, size_t bytes,
                                        std::vector<aac_core_first_pass_record>* records) {
    records->clear();
    if (!block || bytes < 4) return false;
    int32_t count;
    std::memcpy(&count, block, 4);
    // The sign is tested before the cast to size_t. The size must match exactly, so two records
    // need 60 bytes, and both a short block and trailing bytes are refused with records left
    // empty.
    if (count < 0 || bytes != 4 + static_cast<size_t>(count) * 28) return false;
    records->resize(static_cast<size_t>(count));
    if (count) std::memcpy(records->data(), static_cast<const uint8_t*>(block) + 4, static_cast<size_t>(count) * 28);
    return true;
}

int aac_core_demand_curve_index(float bits, int channels) {
    // Normalised to a channel pair: 3000 bits give index 30 for two channels but 60 for one. A
    // channel count of zero or less gives index 0, whose factor is 1.
    const float per = channels > 0 ? 2.0f * bits / static_cast<float>(channels) : 0.0f;
    return static_cast<int>(std::min(std::max(per, 0.0f), 9900.0f) / 100.0f);
}

float aac_core_demand_curve(int index) { return kDemandCurve[std::clamp(index, 0, 99)]; }

void aac_core_plan_second_pass(int bit_rate, int group_ms, int steps, int sample_rate, int channels,
                               int frame_length, std::vector<aac_core_first_pass_record>* records) {
    const int count = static_cast<int>(records->size());
    if (count == 0 || sample_rate <= 0 || frame_length <= 0) return;
    // Seconds per frame, e.g. 1024 / 48000 = 0.02133.
    const double d = 1.0 / (static_cast<double>(sample_rate) / frame_length);
    const int total_ms = static_cast<int>(std::floor(d * count * 1000.0));
    group_ms = std::clamp(group_ms, 0, total_ms);
    // With group_ms at 0 the whole stream forms one group.
    int per_group = count;
    if (group_ms > 0) {
        // At least one group, never more groups than frames.
        const int groups = std::clamp(static_cast<int>(count * d / (group_ms * 0.001)), 1, count);
        // Rounded up, so the groups cover every frame: 100 frames of 0.02133 s in 500 ms groups
        // give 4 groups of 25.
        per_group = (count + groups - 1) / groups;
    }
    const double target = std::trunc(per_group * d * bit_rate);
    const float ch = static_cast<float>(channels);
    for (int f = 0; f < count; f += per_group) {
        const int end = std::min(f + per_group, count);
        float h = 1.0f, s = 0.5f;
        double sum = 0.0;
        // Interval halving on h, which starts at 1 and moves by 0.5, 0.25 and so on, staying
        // between 0 and 2. Each step overwrites the group's budgets, so those of the last h tried
        // remain.
        for (int step = 0; step < steps; ++step) {
            sum = 0.0;
            for (int k = f; k < end; ++k) {
                aac_core_first_pass_record& r = (*records)[k];
                float A = ch * h * 5700.0f + 300.0f;
                if (r.block_kind == kEightShort) A *= 1.2f;
                // Demand above 150 bits per channel bends smoothly towards the ceiling A. For two
                // channels and h = 1, A is 11700, and a demand of 11700 becomes about 8911.
                const float v = r.bit_demand > 150.0f * ch && A > 0.0f ? A * vmath::tanh(r.bit_demand / A) : r.bit_demand;
                const float scaled = std::ceil(v * aac_core_demand_curve(aac_core_demand_curve_index(v, channels)));
                r.budget = static_cast<int32_t>(std::min(scaled, ch * 5959.0f));
                sum += r.budget + r.side_bits;
            }
            // A larger h raises the ceilings and so, broadly, the sum; hence the step down when
            // over target.
            if (sum > target) h -= s;
            else h += s;
            s *= 0.5f;
        }
        // Only a shortfall is scaled up. The side bits count in sum but are not scaled, and the
        // budgets are truncated, so the group total does not pass target.
        if (sum > 0.0 && sum < target)
            for (int k = f; k < end; ++k) {
                aac_core_first_pass_record& r = (*records)[k];
                r.budget = static_cast<int32_t>(std::trunc(r.budget * target / sum));
            }
    }
}

void aac_core_second_pass_account_init(const std::vector<aac_core_first_pass_record>& records, int bit_rate,
                                       int sample_rate, int frame_length, aac_core_second_pass_account* account) {
    int64_t planned = 0;
    for (const auto& r : records) planned += static_cast<int64_t>(r.budget) + r.side_bits;
    const double frames = static_cast<double>(records.size());
    const double share =
        sample_rate > 0 && bit_rate > 0 ? frames * frame_length * static_cast<double>(bit_rate) / sample_rate : 0.0;
    account->given = 0.0;
    account->written = 0;
    // Without a rate (or with side bits no first pass writes) the plan is
    // taken as it stands.
    account->scale = share > 0.0 && planned > 0 ? share / static_cast<double>(planned) : 1.0;
    const double per_frame = frames > 0.0 ? (share > 0.0 ? share : static_cast<double>(planned)) / frames : 0.0;
    account->mean_share = std::max(per_frame, 1.0);
}

int aac_core_second_pass_frame_budget(const aac_core_second_pass_account& account, int budget) {
    const double over = static_cast<double>(account.written) - account.given;
    if (!(over > 0.0) || budget <= 0) return budget;
    // A debt of the whole payback span or more gives up all.
    const double span = kPaybackFrames * account.mean_share;
    if (over >= span) return 0;
    return static_cast<int>(budget * (span - over) / span);
}

void aac_core_second_pass_account_add(aac_core_second_pass_account* account,
                                      const aac_core_first_pass_record& record, int bits_written) {
    account->given += (static_cast<double>(record.budget) + record.side_bits) * account->scale;
    account->written += bits_written;
}
