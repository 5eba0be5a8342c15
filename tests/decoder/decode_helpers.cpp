/*
 * Feeds whole streams to the decoder and collects the output as interleaved floats, and repackages
 * ADTS streams for the decoder's other entry paths. Each decode function opens its own handle,
 * sets the output format before initialising, then loops over frames and hands every result to
 * append, which converts it with to_float and extends one decoded record. A negative init result
 * ends the run early with no frames. adts_to_adif relies on split_adts for parsing, so it accepts
 * only what that function accepts.
 */
#include "decode_helpers.h"

#include "bit_writer.h"

#include <cstring>

namespace decoder_test {

// The count covers all channels together, and the buffer must hold that many elements of the type
// the format selects. Format 2 is 24-bit data in 32-bit integers, so 4194304 becomes 0.5. Format 3
// divides in double because a float cannot hold every 32-bit integer exactly.
std::vector<float> to_float(const void* buffer, uint32_t count, uint8_t format) {
    std::vector<float> out(count);
    for (uint32_t i = 0; i < count; ++i) {
        switch (format) {
            case 1: out[i] = static_cast<const int16_t*>(buffer)[i] / 32768.0f; break;
            case 2: out[i] = static_cast<const int32_t*>(buffer)[i] / 8388608.0f; break;
            case 3: out[i] = float(static_cast<const int32_t*>(buffer)[i] / 2147483648.0); break;
            case 4: out[i] = static_cast<const float*>(buffer)[i]; break;
            default: out[i] = float(static_cast<const double*>(buffer)[i]); break;
        }
    }
    return out;
}

static void append(decoded& d, const aacdlib_frame_info& info, void* buf, uint8_t format, bool keep_first,
                   uint32_t frame_length = 1024) {
    // The frame record is kept even when there is no buffer, so frames can have more entries than
    // there are blocks of audio.
    d.frames.push_back(info);
    if (!buf) return;
    d.channels = info.channels;
    d.rate = info.sample_rate;
    // The fallback below also counts over all channels: a stereo frame with sbr 1 and length 1024
    // gives 2 * 1024 * 2 = 4096 values. Without keep_first a count of 0 adds nothing.
    uint32_t count = info.samples;
    // The first frame reports 0 samples although its buffer holds the start-up output.
    if (count == 0 && keep_first) count = (info.sbr == 1 || info.sbr == 3 ? 2 : 1) * frame_length * info.channels;
    auto f = to_float(buf, count, format);
    d.samples.insert(d.samples.end(), f.begin(), f.end());
}

decoded decode_stream(const std::vector<uint8_t>& bytes, uint8_t format, bool keep_first,
                      void (*configure)(aacdlib_configuration*)) {
    decoded d;
    aacdlib_decoder* dec = aacdlib_open();
    aacdlib_configuration* c = aacdlib_get_configuration(dec);
    c->output_format = format;
    // The hook runs last and could change output_format, but the samples are still converted by
    // the format argument, so it must leave that field alone.
    if (configure) configure(c);
    aacdlib_set_configuration(dec, c);
    uint32_t rate = 0;
    uint8_t ch = 0;
    d.init_result = aacdlib_init(dec, bytes.data(), uint32_t(bytes.size()), &rate, &ch);
    if (d.init_result < 0) {
        aacdlib_close(dec);
        return d;
    }
    size_t pos = size_t(d.init_result);
    while (pos < bytes.size()) {
        aacdlib_frame_info info;
        void* buf = aacdlib_decode(dec, &info, bytes.data() + pos, uint32_t(bytes.size() - pos));
        if (info.error && !d.first_error) d.first_error = info.error;
        append(d, info, buf, format, keep_first);
        // Without this stop a frame that consumes nothing would be decoded again forever. An error
        // alone does not end the loop.
        if (info.bytes_consumed == 0) break;
        pos += info.bytes_consumed;
        if (!buf && info.error == 0) break;
    }
    aacdlib_close(dec);
    return d;
}

decoded decode_access_units(const std::vector<uint8_t>& asc, const std::vector<std::vector<uint8_t>>& units,
                            uint8_t format) {
    decoded d;
    aacdlib_decoder* dec = aacdlib_open();
    aacdlib_get_configuration(dec)->output_format = format;
    uint32_t rate = 0;
    uint8_t ch = 0;
    d.init_result = aacdlib_init_from_asc(dec, asc.data(), uint32_t(asc.size()), &rate, &ch);
    if (d.init_result < 0) {
        aacdlib_close(dec);
        return d;
    }
    for (const auto& u : units) {
        aacdlib_frame_info info;
        void* buf = aacdlib_decode(dec, &info, u.data(), uint32_t(u.size()));
        if (info.error && !d.first_error) d.first_error = info.error;
        // In a 2-byte config the object type, rate index and channel fields take 13 bits, so mask
        // 0x04 of the second byte is the frame length flag that selects 960.
        append(d, info, buf, format, true, asc.size() > 1 && (asc[1] & 0x04) ? 960 : 1024);
    }
    aacdlib_close(dec);
    return d;
}

// Blocks are appended to units without clearing it, and those found before a bad header stay there
// when the result is false. Fewer than 7 trailing bytes are ignored; empty input gives false.
bool split_adts(const std::vector<uint8_t>& a, std::vector<uint8_t>* asc, std::vector<std::vector<uint8_t>>* units) {
    size_t pos = 0;
    bool first = true;
    while (pos + 7 <= a.size()) {
        if (a[pos] != 0xFF || (a[pos + 1] & 0xF0) != 0xF0) return false;
        const bool protection_absent = a[pos + 1] & 1;
        const unsigned profile = a[pos + 2] >> 6;
        const unsigned sf = (a[pos + 2] >> 2) & 15;
        const unsigned cc = ((a[pos + 2] & 1) << 2) | (a[pos + 3] >> 6);
        // The 13-bit length includes the header. Fields of 0, 0x20 and 0 give 256, which leaves
        // 249 payload bytes after a 7-byte header.
        const size_t len = ((a[pos + 3] & 3u) << 11) | (unsigned(a[pos + 4]) << 3) | (a[pos + 5] >> 5);
        const size_t header = protection_absent ? 7 : 9;
        if (len < header || pos + len > a.size()) return false;
        if (first) {
            const unsigned ot = profile + 1;
            // Only the first header sets the config. Profile 1, rate index 4 and 2 channels give
            // the bytes 0x12 0x10.
            asc->assign({uint8_t((ot << 3) | (sf >> 1)), uint8_t(((sf & 1) << 7) | (cc << 3))});
            first = false;
        }
        units->emplace_back(a.begin() + long(pos + header), a.begin() + long(pos + len));
        pos += len;
    }
    return !first;
}


std::vector<uint8_t> adts_to_adif(const std::vector<uint8_t>& adts) {
    std::vector<uint8_t> asc;
    std::vector<std::vector<uint8_t>> units;
    if (!split_adts(adts, &asc, &units)) return {};
    const unsigned ot = asc[0] >> 3, sf = ((asc[0] & 7) << 1) | (asc[1] >> 7), cc = (asc[1] >> 3) & 15;
    bit_writer w;
    for (char c : std::string("ADIF")) w.put(uint8_t(c), 8);
    w.put(0, 1);        // copyright_id_present
    w.put(0, 1);        // original_copy
    w.put(0, 1);        // home
    w.put(1, 1);        // bitstream_type: variable rate
    w.put(128000, 23);  // bitrate
    w.put(0, 4);        // one PCE
    // program_config_element describing the channel configuration
    unsigned front_sce = 0, front_cpe = 0, back_cpe = 0, lfe = 0;
    switch (cc) {
        case 1: front_sce = 1; break;
        case 2: front_cpe = 1; break;
        case 6: front_sce = 1; front_cpe = 1; back_cpe = 1; lfe = 1; break;
        default: front_cpe = 1; break;
    }
    w.put(0, 4);
    w.put(ot - 1, 2);
    w.put(sf, 4);
    w.put(front_sce + front_cpe, 4);
    w.put(0, 4);
    w.put(back_cpe, 4);
    w.put(lfe, 2);
    w.put(0, 3);
    w.put(0, 4);
    w.put(0, 1);
    w.put(0, 1);
    w.put(0, 1);
    for (unsigned i = 0; i < front_sce; ++i) { w.put(0, 1); w.put(0, 4); }
    for (unsigned i = 0; i < front_cpe; ++i) { w.put(1, 1); w.put(0, 4); }
    // The back pair takes tag 1 because the front pair already uses tag 0.
    for (unsigned i = 0; i < back_cpe; ++i) { w.put(1, 1); w.put(1, 4); }
    for (unsigned i = 0; i < lfe; ++i) w.put(0, 4);
    w.align();
    w.put(0, 8);  // comment_field_bytes
    w.align();
    // The blocks go straight into the byte vector, which leaves the writer's bit count behind, so
    // no put or align may follow.
    for (const auto& u : units) w.b.insert(w.b.end(), u.begin(), u.end());
    return w.b;
}

}  // namespace decoder_test
