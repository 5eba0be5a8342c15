// The encoder instance: everything one encoder keeps, allocated once at open.
#pragma once
#include <cstdint>
#include <vector>

#include "aac_core.h"
#include "aac_core_bit_buffer.h"
#include "psy_kernel.h"
#include "qc_main.h"
#include "quantiser.h"
#include "stereo_preprocessing.h"
#include "two_pass.h"

// Values of the tuning record that quantisation and coding read every frame.
struct aac_core_qc_tuning {
    int32_t rate_control;
    float vbr_quality;
    int32_t max_reservoir_bits;
    int32_t reservoir_growth;
    float reservoir_growth_factor;
    int32_t demand_anchors[3];
    float demand_pe[3];
    float scf_tolerance[2];
    int32_t limit_line;
    aac_core_adj_thr_tuning adj;
};

struct aac_core_instance {
    aac_core_config config;
    aac_core_element_info element;
    aac_core_qc_state qc;
    aac_core_qc_tuning qc_tuning;
    aac_core_qc_output qc_out;
    aac_core_qc_buffers qc_buffers;
    aac_core_psy_out_block psy_out;
    aac_core_psy_kernel psy;
    bool psy_created;
    aac_core_psy_buffers psy_buffers[2];
    aac_core_stereo_preproc stereo;
    bool stereo_on;
    aac_core_bit_buffer bit_buffer;
    aac_core_bit_buffer* bit_buffer_handle;
    double total_bits;
    int64_t frames;
    int32_t pass_mode;
    int64_t frame_counter;
    aac_core_first_pass_list* first_pass;
    std::vector<aac_core_first_pass_record> second_pass;
    bool second_pass_pays_back;
    aac_core_second_pass_account second_pass_account;
    aac_core_first_pass_record scratch_record;
    aac_core_quantiser_work quantiser;
    float scratch[1024];
    // Stereo pre-processing mixes a copy, so the caller's samples stay as given.
    float mixed[2 * (aac_core_frame_length + aac_core_input_lookahead)];
};
