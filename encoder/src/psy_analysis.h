// Long- and short-window threshold analysis of one channel and of the mid
// and side signals of a pair.
#pragma once
#include "psy_kernel.h"

int aac_core_psy_analyse_long(aac_core_psy_channel* ch, aac_core_psy_config* cfg, aac_core_psy_output* out,
                              aac_core_psy_channel* first_channel, int channel_index, float* scratch);
// The long analysis in two steps around the TNS detection (which a pair can
// run for both channels at once): aac_core_psy_analyse_long is begin, detect, end.
void aac_core_psy_analyse_long_begin(aac_core_psy_channel* ch, aac_core_psy_config* cfg);
void aac_core_psy_analyse_long_end(aac_core_psy_channel* ch, aac_core_psy_config* cfg, aac_core_psy_output* out,
                                   aac_core_psy_channel* first_channel, int channel_index, float* scratch);
int aac_core_psy_analyse_long_pair(aac_core_psy_channel* first, aac_core_psy_channel* second,
                                   const aac_core_psy_config* cfg);
int aac_core_psy_analyse_short(aac_core_psy_output* out, const aac_core_psy_config* cfg, aac_core_psy_channel* ch,
                               aac_core_psy_channel* first_channel, int channel_index, float* scratch);
int aac_core_psy_analyse_short_pair(const aac_core_psy_config* cfg, aac_core_psy_channel* first,
                                    aac_core_psy_channel* second);
int aac_core_weight_thresholds(int count, const float* weights, const float* energies, float* thresholds);
