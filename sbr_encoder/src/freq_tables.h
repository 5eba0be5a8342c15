// SBR frequency band tables of the encoder: start/stop channels, master,
// high- and low-resolution tables and the crossover frequency.
#pragma once
#include <cstdint>

struct sbr_enc_band_tables {
    uint8_t master_table[65];
    uint8_t high_table[65];
    uint8_t low_table[33];
    int32_t num_master_bands;
    int32_t num_high_bands;
    int32_t num_low_bands;
    int32_t crossover_hz;
};

int32_t sbr_enc_start_channel(int32_t start_freq, int32_t sbr_rate);
int32_t sbr_enc_stop_channel(int32_t stop_freq, int32_t sbr_rate);
int32_t sbr_enc_start_stop(int32_t sbr_rate, int32_t start_freq, int32_t stop_freq, int32_t* k0, int32_t* k2);
// 0, or 1 when a zero width or fewer than one band arises.
int32_t sbr_enc_master_freq_table(uint8_t* table, int32_t* num_bands, int32_t k0, int32_t k2, int32_t freq_scale,
                                  int32_t alter_scale);
int32_t sbr_enc_high_res_table(uint8_t* table, int32_t* num_bands, const uint8_t* master, int32_t num_master,
                               int32_t* xover_band, int32_t halve, int32_t qmf_channels);
void sbr_enc_low_res_table(uint8_t* table, int32_t* num_bands, const uint8_t* high, int32_t num_high);
void sbr_enc_log_widths(int32_t* widths, int32_t a, int32_t b, int32_t n);
void sbr_enc_cumulate(uint8_t* table, const int32_t* widths, int32_t n, int32_t start);
void sbr_enc_sort_int(int32_t* values, int32_t count);
int32_t sbr_enc_start_freq_hz(uint32_t start_freq, int32_t qmf_channels, int32_t sbr_rate);
// Builds all tables from the header values; 0, or 1 when the master table fails.
int32_t sbr_enc_freq_tables_init(sbr_enc_band_tables* t, int32_t start_freq, int32_t stop_freq, int32_t freq_scale,
                                 int32_t alter_scale, int32_t* xover_band, int32_t qmf_channels, int32_t sbr_rate);
