// MP4 (M4A) files: the first AAC track, access unit by access unit, trimmed to
// the durations of its time-to-sample table unless -g is given.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "decode.h"
#include "status.h"
#include "veladec/mp4_reader.h"

namespace veladec {
namespace {

// The result is the number of bytes fread delivered, so a short count is how the reader learns of
// the end of the file or a read error.
uint32_t mp4_read_callback(void* user_data, void* buffer, uint32_t length) {
    return uint32_t(std::fread(buffer, 1, length, static_cast<std::FILE*>(user_data)));
}

// Zero means success, anything else failure. A position above INT64_MAX is refused first, because
// the conversion to the signed off_t could not hold it.
uint32_t mp4_seek_callback(void* user_data, uint64_t position) {
    if (position > uint64_t(INT64_MAX)) return 1;
    return fseeko(static_cast<std::FILE*>(user_data), off_t(position), SEEK_SET) != 0;
}

// Types above 5 share entry 0, so an unlisted type prints as "NULL" instead of indexing past the
// table.
const char* object_type_name(unsigned object_type) {
    static const char* const names[6] = {"NULL", "MAIN AAC", "LC AAC", "SSR AAC", "LTP AAC", "HE AAC"};
    return names[object_type <= 5 ? object_type : 0];
}

// Returns the zero-based index of the first track whose decoder configuration is present and
// parses, or -1. Tracks of other kinds are passed over by that test alone; no handler or codec
// name is looked at.
int find_aac_track(const mp4_reader* reader) {
    int tracks = mp4_reader_track_count(reader);
    for (int i = 0; i < tracks; ++i) {
        std::vector<uint8_t> config;
        aacdlib_audio_specific_config asc{};
        if (mp4_reader_get_decoder_config(reader, i, config) != 0 || config.empty()) continue;
        if (aacdlib_parse_asc(config.data(), uint32_t(config.size()), &asc) == 0) return i;
    }
    return -1;
}

// The leading fields of an AudioSpecificConfig as it states them: the parsed
// record reports mono as 2 (which an ADTS header must not) and a sync extension
// that signals the absence of SBR as object type 5.
struct asc_head {
    unsigned object_type = 0;
    int channel_configuration = 0;
};

// Packs the first eight bytes, most significant first, into one word and takes fields off its top;
// missing bytes read as zero. The longest path uses 5 + 6 + 4 + 24 + 4 = 43 bits, so the word
// suffices. Bytes 12 10 (hex) split into 00010, 0100, 0010: object type 2, rate index 4, channel
// configuration 2.
asc_head read_asc_head(const std::vector<uint8_t>& asc) {
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i) bits = (bits << 8) | (i < asc.size() ? asc[i] : 0);
    int at = 0;
    auto take = [&](int n) {
        uint64_t v = (bits >> (64 - at - n)) & ((uint64_t(1) << n) - 1);
        at += n;
        return unsigned(v);
    };
    asc_head head;
    head.object_type = take(5);
    // Five bits of ones are an escape: the type is 32 plus the next six bits.
    if (head.object_type == 31) head.object_type = 32 + take(6);
    // Rate index 15 says that an explicit 24-bit rate follows; it must be stepped over or the
    // channel field would be read from inside it.
    if (take(4) == 15) take(24);
    head.channel_configuration = int(take(4));
    return head;
}

struct reader_closer {
    void operator()(mp4_reader* r) const { mp4_reader_close(r); }
};

}  // namespace

decode_status decode_mp4_file(const decode_options& o, float& song_length) {
    // Declared ahead of the MP4 reader, and so closed after it: the reader's callbacks hold this
    // raw pointer for as long as the reader lives.
    std::unique_ptr<std::FILE, file_closer> input(std::fopen(o.input_name.c_str(), "rb"));
    if (!input) {
        status_printf(stderr, "Error opening file: %s\n", o.input_name.c_str());
        return decode_status::failed;
    }
    mp4_reader_callbacks callbacks{};
    callbacks.read = mp4_read_callback;
    callbacks.seek = mp4_seek_callback;
    callbacks.user_data = input.get();

    std::unique_ptr<aacdlib_decoder, decoder_closer> decoder(aacdlib_open());
    if (!decoder) {
        status_printf(stderr, "Memory allocation error\n");
        return decode_status::failed;
    }
    aacdlib_configuration* config = aacdlib_get_configuration(decoder.get());
    config->output_format = uint8_t(o.output_format);
    config->down_matrix = o.down_matrix;
    aacdlib_set_configuration(decoder.get(), config);

    // From here on, each early return runs the destructor of `out`, which closes the outputs and
    // removes an ADTS file that was created here but got no frame.
    decode_outputs out(o);
    if (o.adts_output && !out.open_adts()) return decode_status::output_failed;
    std::unique_ptr<mp4_reader, reader_closer> reader(mp4_reader_open(&callbacks));
    if (!reader) {
        status_printf(stderr, "Error opening file: %s\n", o.input_name.c_str());
        return decode_status::failed;
    }
    int track = find_aac_track(reader.get());
    if (track < 0) {
        status_printf(stderr, "Unable to find correct AAC sound track in the MP4 file.\n");
        return decode_status::failed;
    }
    std::vector<uint8_t> asc_bytes;
    mp4_reader_get_decoder_config(reader.get(), track, asc_bytes);
    uint32_t sample_rate = 0;
    uint8_t channels = 0;
    int8_t init = aacdlib_init_from_asc(decoder.get(), asc_bytes.data(), uint32_t(asc_bytes.size()), &sample_rate,
                                        &channels);
    if (init < 0) {
        status_printf(stderr, "Error initializing decoder library.\n");
        return decode_status::failed;
    }
    uint32_t time_scale = mp4_reader_time_scale(reader.get(), track);
    aacdlib_audio_specific_config asc{};
    // Samples per channel that a full unit should give: 1024, or 960 with the short frame flag,
    // doubled under SBR (960 becomes 1920). The gapless code below uses it to tell a shortened
    // leading unit.
    uint32_t frame_size = 1024;
    const bool parsed = aacdlib_parse_asc(asc_bytes.data(), uint32_t(asc_bytes.size()), &asc) == 0;
    if (parsed) {
        if (asc.frame_length_flag == 1) frame_size = 960;
        if (asc.sbr_present == 1) frame_size *= 2;
    }
    const asc_head head = read_asc_head(asc_bytes);
    if (o.adts_output && parsed) {
        // A copy under a header that misnames the stream decodes nowhere.
        if (const char* why = adts_cannot_carry(asc.object_type, asc.frame_length_flag == 1)) {
            status_printf(stderr, "Error: %s (object type %d).\n", why, int(asc.object_type));
            return decode_status::failed;
        }
    }
    // An ADTS header of configuration 0 leaves the layout to a program config
    // element in the frame; the track states it once, in its configuration.
    const std::vector<uint8_t> pce = head.channel_configuration == 0 && o.adts_output
                                         ? program_config_element_from_asc(asc_bytes.data(), asc_bytes.size())
                                         : std::vector<uint8_t>{};
    // Named HE exactly when SBR is signalled, whichever of the two signalling forms the stream uses.
    unsigned shown_type = asc.sbr_present == 1 ? 5 : asc.object_type == 5 ? head.object_type : asc.object_type;

    uint64_t sample_count = mp4_reader_sample_count(reader.get(), track);
    status_printf(stderr, "%s file info:\n\n", o.input_name.c_str());
    // One sample less per access unit than the frame holds, as the length has always been shown.
    // Up-sampled LC (implicit SBR at 24 kHz and below) decodes to 2048 output samples per unit too.
    double f = asc.sbr_present == 1 || asc.force_upsampling == 1 ? 2048.0 : 1024.0;
    // 431 units at 44100 Hz without SBR give 1023 * 431 / 44100, about 9.998 seconds. A rate of
    // zero yields length 0 instead of a division by zero.
    song_length = asc.sample_rate ? float((f - 1.0) * double(sample_count) / double(asc.sample_rate)) : 0.0f;
    status_printf(stderr, "%s\t%.3f secs, %d ch, %d Hz\n\n", object_type_name(shown_type), song_length,
                  asc.channels_configuration, int(asc.sample_rate));

    int tags = mp4_reader_tag_count(reader.get());
    for (int i = 0; i < tags; ++i) {
        std::string name, value;
        if (mp4_reader_get_tag(reader.get(), i, name, value) && !name.empty() && !value.empty())
            status_printf(stderr, "%s: %s\n", name.c_str(), value.c_str());
    }
    if (tags > 0) status_printf(stderr, "\n");
    if (o.info_only) {
        // No frame was written, so without this the destructor would remove a newly created ADTS
        // file.
        out.keep();
        return decode_status::ok;
    }

    bool first_frame = true, decoder_counts = false, leading = true, read_failed = false;
    int last_percent = -1;
    uint8_t last_error = 0;
    std::vector<uint8_t> sample;
    aacdlib_frame_info frame{};
    for (uint64_t i = 0; i < sample_count; ++i) {
        uint32_t skip = 0;
        int64_t duration = mp4_reader_sample_duration(reader.get(), track, i);
        // Size 0 stands for a failed read. It ends the loop, but what was decoded so far is still
        // closed properly before the failure is returned.
        uint32_t size = mp4_reader_read_sample(reader.get(), track, i, sample);
        status_printf(stderr, "%d\n", int(size * 8));
        if (size == 0) {
            status_printf(stderr, "Reading from MP4 file failed.\n");
            read_failed = true;
            break;
        }
        void* samples = out.decode(decoder.get(), frame, sample.data(), size);
        // Overwritten by each unit, so only the error of the last one decoded decides the status;
        // an earlier bad unit just prints its warning.
        last_error = frame.error;
        // Must be asked before open_writer below, which may switch the decoder to WAV order: the
        // frame already decoded is still in the old order.
        const bool wav_ordered = out.wav_ordered(frame);
        uint32_t consumed = std::min(frame.bytes_consumed, size);
        // A unit that failed to decode leaves no frame to describe: it is not copied.
        if (o.adts_output && consumed > 0 && frame.error == 0) {
            uint8_t h[7];
            // The length covers the program config element too, since write_adts puts it between
            // the header and the unit's bytes.
            make_adts_header(h, frame, head.channel_configuration, uint32_t(pce.size()) + consumed);
            out.write_adts(h, sample.data(), consumed, pce);
        }

        // Counts here are interleaved values over all channels, not samples per channel.
        uint64_t decoded = samples ? frame.samples : 0;
        uint64_t count = decoded;
        uint64_t stated = decoded;
        if (!o.no_gapless) {
            // The first unit is taken to have no duration, so when the time scale matches the
            // output rate none of it is written.
            if (i == 0) duration = 0;
            if (!decoder_counts && time_scale == frame.sample_rate) {
                // Durations are in time scale units, and equal samples only because the two rates
                // match; a negative one counts as zero.
                count = uint64_t(std::max<int64_t>(duration, 0)) * frame.channels;
                if (leading) {
                    // Surplus in a leading unit is cut from its front. A stereo unit of duration
                    // 624 that decodes to 2048 values has count 1248 and skip 800.
                    if (count < uint64_t(frame.channels) * frame_size && decoded > count)
                        skip = uint32_t(decoded - count);
                } else if (i < sample_count / 2 && count != decoded) {
                    // A mismatch in the first half discredits the table, and the remaining units
                    // are written as decoded. In the second half it is taken as end trimming: a
                    // stereo duration of 500 keeps the first 1000 of 2048 values.
                    status_printf(stderr, "MP4 seems to have incorrect frame duration, using values from AAC data.\n");
                    decoder_counts = true;
                    count = decoded;
                }
            } else {
                count = decoded;
            }
            // A stated duration never makes more output than the frame decoded.
            stated = count;
            // The subtraction cannot wrap, as skip is either 0 or decoded - count.
            count = std::min(count, decoded - skip);
        }

        // Runs even if trimming leaves nothing of this frame to write, because the writer takes
        // its format from the first clean frame.
        if (first_frame && frame.error == 0 && samples) {
            print_channel_info(frame);
            if (!o.adts_output && !out.open_writer(frame, decoder.get())) return decode_status::output_failed;
            first_frame = false;
        }
        // Tests the stated length, not the written one: a unit with a duration ends the leading
        // stretch even when the decoder returned nothing for it.
        if (stated > 0) leading = false;
        show_progress(i, sample_count, last_percent);
        if (frame.error == 0 && count > 0) out.write_pcm(frame, samples, uint32_t(count), skip, wav_ordered);
        if (frame.error) status_printf(stderr, "Warning: %s\n", aacdlib_get_error_message(frame.error));
        if (out.failed()) break;
    }
    // Closing comes first because it can uncover late write errors, and an output failure takes
    // precedence over a decoding one. A format change does not affect its result, hence the
    // separate test after it.
    if (!out.close()) return decode_status::output_failed;
    if (read_failed || last_error || out.format_changed()) return decode_status::failed;
    out.keep();
    return decode_status::ok;
}

}  // namespace veladec
