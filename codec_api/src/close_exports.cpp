// The one close function behind aacenc_close, mp4dec_close and mp4enc_close:
// any session object of the library can be freed through any of the names.
#include "export_common.h"

VELACODEC_EXPORT void aacenc_close(void* handle) {
    if (!handle) return;
    try {
        delete velacodec::session_of(handle);
    } catch (const std::exception&) {
    }
}

extern "C" __attribute__((visibility("default"), alias("aacenc_close"))) void mp4dec_close(void* handle);
extern "C" __attribute__((visibility("default"), alias("aacenc_close"))) void mp4enc_close(void* handle);
