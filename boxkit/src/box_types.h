// The four-character codes of the boxes the library reads and writes.
#pragma once
#include "boxkit/streams.h"

namespace boxkit {

inline constexpr fourcc box_moov = make_fourcc("moov");
inline constexpr fourcc box_mvhd = make_fourcc("mvhd");
inline constexpr fourcc box_trak = make_fourcc("trak");
inline constexpr fourcc box_udta = make_fourcc("udta");
inline constexpr fourcc box_mdia = make_fourcc("mdia");
inline constexpr fourcc box_mdhd = make_fourcc("mdhd");
inline constexpr fourcc box_minf = make_fourcc("minf");
inline constexpr fourcc box_stbl = make_fourcc("stbl");
inline constexpr fourcc box_stsd = make_fourcc("stsd");
inline constexpr fourcc box_stts = make_fourcc("stts");
inline constexpr fourcc box_stsz = make_fourcc("stsz");
inline constexpr fourcc box_stsc = make_fourcc("stsc");
inline constexpr fourcc box_stco = make_fourcc("stco");
inline constexpr fourcc box_co64 = make_fourcc("co64");
inline constexpr fourcc box_stss = make_fourcc("stss");
inline constexpr fourcc box_ctts = make_fourcc("ctts");
inline constexpr fourcc box_meta = make_fourcc("meta");
inline constexpr fourcc box_chpl = make_fourcc("chpl");
inline constexpr fourcc box_tags = make_fourcc("tags");
inline constexpr fourcc box_indx = make_fourcc("indx");
inline constexpr fourcc box_mp4a = make_fourcc("mp4a");
inline constexpr fourcc box_alac = make_fourcc("alac");
inline constexpr fourcc box_mp4v = make_fourcc("mp4v");
inline constexpr fourcc box_avc1 = make_fourcc("avc1");
inline constexpr fourcc box_esds = make_fourcc("esds");
inline constexpr fourcc box_avcC = make_fourcc("avcC");
inline constexpr fourcc box_free = make_fourcc("free");
inline constexpr fourcc box_skip = make_fourcc("skip");
inline constexpr fourcc box_moof = make_fourcc("moof");
inline constexpr fourcc box_mfra = make_fourcc("mfra");
inline constexpr fourcc box_tshd = make_fourcc("tshd");
inline constexpr fourcc box_tseg = make_fourcc("tseg");
inline constexpr fourcc box_covr = make_fourcc("covr");
inline constexpr fourcc box_data = make_fourcc("data");
inline constexpr fourcc box_name = make_fourcc("name");
inline constexpr fourcc box_ilst = make_fourcc("ilst");
inline constexpr fourcc box_mean = make_fourcc("mean");
inline constexpr fourcc box_hdlr = make_fourcc("hdlr");
inline constexpr fourcc box_keys = make_fourcc("keys");
// The handler of a "meta" whose item list is indexed by a "keys" box.
inline constexpr fourcc handler_mdta = make_fourcc("mdta");
// Whether a child of "meta" (with its handler type when it is the "hdlr")
// marks the item list as indexed by number through a "keys" box.
inline constexpr bool marks_key_index(fourcc child, fourcc handler) {
    return child == box_keys || (child == box_hdlr && handler == handler_mdta);
}

}  // namespace boxkit
