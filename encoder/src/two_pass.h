// Two-pass statistics: the first pass records each frame's bit demand and side
// bits; the second pass spends a budget per frame planned over groups of
// frames so that each group adds up to its share of the bit rate.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct aac_core_first_pass_record {
    float bit_demand;
    float pe_correction;
    int32_t bits_used;    // static side information + END + ancillary + dynamic
    int32_t reserved;
    int32_t side_bits;    // static side information + END + ancillary
    int32_t block_kind;   // 2: eight short windows in at least half the channels
    int32_t budget;       // second-pass budget, written by the plan
};
static_assert(sizeof(aac_core_first_pass_record) == 28);

struct aac_core_first_pass_list {
    int32_t sample_rate;
    int32_t channels;
    int32_t frame_length;
    std::vector<aac_core_first_pass_record> records;
    // The block handed out: record count, then the records.
    std::vector<uint8_t> flat;
};

// 0, or -1 when the allocation fails; an existing list is freed first.
int aac_core_first_pass_list_create(aac_core_first_pass_list** handle, int sample_rate, int channels,
                                    int frame_length);
// Grows the list by one zeroed record; 0, or -1 when the allocation fails.
int aac_core_first_pass_list_append(aac_core_first_pass_list* list);
void aac_core_first_pass_list_free(aac_core_first_pass_list** handle);
// 28 x record count + 4.
int aac_core_first_pass_list_size(const aac_core_first_pass_list* list);
// Builds the flat block (count, then records) and returns it.
const uint8_t* aac_core_first_pass_list_flatten(aac_core_first_pass_list* list);
// Reads a flat block into `records`; false when the size does not match the
// count it holds.
bool aac_core_first_pass_list_unflatten(const void* block, size_t bytes,
                                        std::vector<aac_core_first_pass_record>* records);

// Demand scaling curve index and value for a demand of `bits` over `channels`.
int aac_core_demand_curve_index(float bits, int channels);
float aac_core_demand_curve(int index);

// Writes every record's budget.
void aac_core_plan_second_pass(int bit_rate, int group_ms, int steps, int sample_rate, int channels,
                               int frame_length, std::vector<aac_core_first_pass_record>* records);

// A second pass's account of the rate: the bits the frames so far were given
// against the bits they were written with. Each frame is given its planned
// bits (budget and side bits) scaled so that the whole plan adds up to the
// rate's share of the recording: the plan keeps short of the share when its
// final scaling leaves the side bits out.
struct aac_core_second_pass_account {
    double given;
    int64_t written;
    double scale;       // share of the rate over the planned bits
    double mean_share;  // bits per frame at the rate, at least 1
};

// Opens the account over a planned list.
void aac_core_second_pass_account_init(const std::vector<aac_core_first_pass_record>& records, int bit_rate,
                                       int sample_rate, int frame_length, aac_core_second_pass_account* account);
// The budget a frame spends: the planned one, lowered in proportion while the
// frames so far were written with more bits than they were given.
int aac_core_second_pass_frame_budget(const aac_core_second_pass_account& account, int budget);
// Books one frame: what the plan gives it and the bits it was written with.
void aac_core_second_pass_account_add(aac_core_second_pass_account* account,
                                      const aac_core_first_pass_record& record, int bits_written);
