// Two-pass encoding: a first pass that records the core's per-frame
// statistics, a result that carries them with the setup, and second-pass
// encoders opened from that result.
#pragma once
#include <cstdint>
#include <vector>

#include "aacenc_session.h"

namespace velacodec {

class CAACEncoderFirstPassResult : public codec_session {};

class CAACEncoderFirstPassResultImpl : public CAACEncoderFirstPassResult {
public:
    CAACEncoderFirstPassResultImpl(std::vector<uint8_t> setup, std::vector<uint8_t> stats)
        : setup_(std::move(setup)), stats_(std::move(stats)) {}
    // The aacenc_setup_ex bytes exactly as the first pass was opened with.
    const std::vector<uint8_t>& setup_bytes() const { return setup_; }
    // The core's flat statistics block: record count, then the records.
    const std::vector<uint8_t>& stats_bytes() const { return stats_; }

private:
    std::vector<uint8_t> setup_;
    std::vector<uint8_t> stats_;
};

class CAACEncoderFirstPass : public codec_session {
public:
    virtual void open_ex(const aacenc_setup_ex* setup) = 0;
    virtual void open(const aacenc_setup* setup) = 0;
    virtual void add_samples(const float* samples, uint32_t count) = 0;
    virtual CAACEncoderFirstPassResultImpl* finish() = 0;
};

class CAACEncoderFirstPassImpl : public CAACEncoderFirstPass {
public:
    void open_ex(const aacenc_setup_ex* setup) override;
    void open(const aacenc_setup* setup) override;
    void add_samples(const float* samples, uint32_t count) override;
    CAACEncoderFirstPassResultImpl* finish() override;

private:
    void drain();
    CAACEncoderImpl encoder_;
    std::vector<uint8_t> frame_;
};

}  // namespace velacodec
