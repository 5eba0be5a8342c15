// ISMA compliance: an iods that carries the profile levels and, inline, the
// OD and scene streams, and the movie SDP lines that announce them.
#include <cstdio>

#include "file_model.h"
#include "os/files.h"

using namespace mp4file;

namespace {

constexpr uint8_t od_tag = 0x01;         // object descriptor, and the OD update command
constexpr uint8_t iod_tag = 0x02;        // initial object descriptor in a stream
constexpr uint8_t es_tag = 0x03;
constexpr uint8_t decoder_config_tag = 0x04;
constexpr uint8_t decoder_specific_tag = 0x05;
constexpr uint8_t sl_config_tag = 0x06;
constexpr uint8_t file_iod_tag = 0x10;   // initial object descriptor in the iods box

constexpr uint16_t audio_od_id = 10;
constexpr uint16_t video_od_id = 20;
constexpr uint16_t scene_es_id = 101;
constexpr uint16_t od_es_id = 201;

bytes decoder_config(uint8_t object_type, uint8_t stream_type, const bytes& specific, uint32_t buffer = 0,
                     uint32_t max_rate = 0, uint32_t avg_rate = 0) {
    bytes b;
    put8(b, object_type);
    put8(b, uint32_t(stream_type) << 2 | 1);
    put24(b, buffer);
    put32(b, max_rate);
    put32(b, avg_rate);
    if (!specific.empty()) put_descriptor(b, decoder_specific_tag, specific);
    return b;
}

// An ES descriptor of a track, as the OD stream lists it.
bytes track_es(const track& t) {
    bytes es;
    put16(es, t.id);
    put8(es, 0);
    put_descriptor(es, decoder_config_tag,
                   decoder_config(t.es.object_type, t.es.stream_type, t.es.decoder_specific, t.es.buffer_size,
                                  t.es.max_bitrate, t.es.avg_bitrate));
    put_descriptor(es, sl_config_tag, bytes{2});
    return es;
}

// An ES descriptor whose stream is carried inline as a data URL.
bytes inline_es(uint16_t id, const std::string& url, uint8_t stream_type, const bytes& specific) {
    if (url.size() > 255) throw mp4_error("inline stream too long");
    bytes es;
    put16(es, id);
    put8(es, 0x40);  // URL flag
    put8(es, uint32_t(url.size()));
    put_bytes(es, url.data(), url.size());
    put_descriptor(es, decoder_config_tag, decoder_config(0x01, stream_type, specific));
    put_descriptor(es, sl_config_tag, bytes{2});
    return es;
}

bytes object_descriptor(uint16_t od_id, const track& t) {
    bytes od;
    put16(od, uint32_t(od_id) << 6 | 0x1F);
    put_descriptor(od, es_tag, track_es(t));
    bytes out;
    put_descriptor(out, od_tag, od);
    return out;
}

// The initial object descriptor's body: profile levels and the two inline streams.
bytes iod_body(uint8_t audio_profile, uint8_t visual_profile, const bytes& od_es, const bytes& scene_es) {
    bytes b;
    put16(b, 0x004F);  // object descriptor id 1, no URL, no inline profiles
    put8(b, 0xFF);     // OD profile: none required
    put8(b, 0xFF);     // scene profile: none required
    put8(b, audio_profile);
    put8(b, visual_profile);
    put8(b, 0xFF);     // graphics profile: none required
    put_descriptor(b, es_tag, od_es);
    put_descriptor(b, es_tag, scene_es);
    return b;
}

void discard(MP4FileHandle f) {
    if (f->file) std::fclose(f->file);
    os::remove_file(f->work_path);
    delete f;
}

}  // namespace

bool MP4MakeIsmaCompliant(const char* path, uint32_t verbosity, bool add_isma_compliance_sdp) {
    MP4FileHandle f = MP4Modify(path, verbosity);
    if (!f) return false;
    bool ok = guarded(false, [&] {
        const track* audio = nullptr;
        const track* video = nullptr;
        for (const auto& t : f->tracks) {
            if (!audio && t.handler == fourcc("soun") && t.has_es) audio = &t;
            if (!video && t.handler == fourcc("vide") && t.has_es) video = &t;
        }
        if (!audio && !video) return false;

        // OD stream: one access unit, an update command with each track's descriptor.
        bytes ods;
        if (audio) {
            bytes d = object_descriptor(audio_od_id, *audio);
            ods.insert(ods.end(), d.begin(), d.end());
        }
        if (video) {
            bytes d = object_descriptor(video_od_id, *video);
            ods.insert(ods.end(), d.begin(), d.end());
        }
        bytes od_update;
        put_descriptor(od_update, od_tag, ods);

        // Scene stream: one command replacing the scene with an empty Group
        // node (BIFS v1, 3-bit node and route ids, command stream, pixel metric).
        const bytes bifs_config = {0x18, 0xF0};
        const bytes scene_replace = {0xC0, 0x12, 0x00};

        bytes od_es = inline_es(od_es_id, "data:application/mpeg4-od-au;base64," + base64(od_update), 1, {});
        bytes scene_es = inline_es(scene_es_id, "data:application/mpeg4-bifs-au;base64," + base64(scene_replace), 3, bifs_config);
        uint8_t visual = video ? 0xFE : 0xFF;  // a video track: visual profile unspecified
        uint8_t audio_profile = audio ? (f->audio_profile == 0xFF ? 0xFE : f->audio_profile) : 0xFF;
        bytes body = iod_body(audio_profile, visual, od_es, scene_es);

        bytes iods(4, 0);
        put_descriptor(iods, file_iod_tag, body);
        if (box* old = f->moov.child(fourcc("iods"))) {
            old->data = iods;
        } else {
            f->moov.children.insert(f->moov.children.begin() + 1, leaf(fourcc("iods"), iods));
            if (f->trak_position >= 1) ++f->trak_position;
        }
        f->iods_changed = false;

        // Movie SDP: earlier lines of the same kinds give way to the new ones.
        bytes stream_iod;
        put_descriptor(stream_iod, iod_tag, body);
        std::string sdp;
        box& rtp = f->moov.make({fourcc("udta"), fourcc("hnti")});
        box* old_sdp = rtp.child(fourcc("rtp "));
        if (old_sdp && old_sdp->data.size() >= 4) {
            std::string text(old_sdp->data.begin() + 4, old_sdp->data.end());
            size_t at = 0;
            while (at < text.size()) {
                size_t end = text.find('\n', at);
                end = end == std::string::npos ? text.size() : end + 1;
                std::string line = text.substr(at, end - at);
                if (line.rfind("a=isma-compliance", 0) != 0 && line.rfind("a=mpeg4-iod", 0) != 0) sdp += line;
                at = end;
            }
        }
        if (add_isma_compliance_sdp) sdp += "a=isma-compliance:1,1.0,1\r\n";
        sdp += "a=mpeg4-iod: \"data:application/mpeg4-iod;base64," + base64(stream_iod) + "\"\r\n";
        bytes payload;
        put32(payload, fourcc("sdp "));
        put_bytes(payload, sdp.data(), sdp.size());
        if (old_sdp) old_sdp->data = payload;
        else rtp.children.push_back(leaf(fourcc("rtp "), payload));
        return true;
    });
    if (!ok) {
        discard(f);
        return false;
    }
    return MP4Close(f);
}
