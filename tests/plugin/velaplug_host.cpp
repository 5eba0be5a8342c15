// velaplug-host: the plug-in tried on one's own files, as the burning
// application drives it.
//   velaplug-host export IN.wav OUT.m4a [--dialog] [TAGS]   (the settings dialog first)
//   velaplug-host import IN.m4a OUT.wav
//   velaplug-host tags IN.m4a [TAGS]   (prints the tags; with TAGS, writes them first)
// TAGS are --title, --artist, --album, --year, --genre, each with its text.
// An export hands over PCM in the format the session reports after Start:
// mixed down to one channel when it asks for one (Downmix); a session that
// asks for another sample rate (the dialog's choice of rate) is refused.
// Paths and tag texts are the system's (its code page); the exit status is 0
// on success.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

using namespace host;

namespace {

// Walks down from the last byte, so the first byte of the file ends up lowest: 44 AC gives 0xAC,
// then 0xAC44, which is 44100. The caller makes sure that `bytes` bytes are there; more than 4
// would push the first ones out of v.
uint32_t Le(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// The counterpart of Le: appends the lowest byte first and drops whatever lies above `bytes`
// bytes, so 44100 in two bytes becomes 44 AC.
void PutLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// 16-bit PCM of a RIFF WAVE file: its format and the bytes of its data chunk.
bool ReadWav(const char* path, AudioFormatRecord& format, std::vector<uint8_t>& data) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::vector<uint8_t> file;
    uint8_t block[65536];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) file.insert(file.end(), block, block + n);
    std::fclose(f);
    // The 12 bytes are "RIFF", a size and "WAVE". The size is not looked at; the chunk walk below
    // is bounded by the bytes really read.
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= file.size();) {
        uint32_t size = Le(&file[at + 4], 4);
        // A chunk that claims more than the file holds is cut at the end of the file: with 600
        // bytes left and a size of 1000, end is file.size(). The loop condition keeps body within
        // the file, so the subtraction cannot wrap, and comparing this way round avoids overflow
        // in body + size.
        size_t body = at + 8, end = size <= file.size() - body ? body + size : file.size();
        // The fields read below reach up to offset 15 of the chunk, hence the 16 bytes.
        if (std::memcmp(&file[at], "fmt ", 4) == 0 && end - body >= 16) {
            uint32_t tag = Le(&file[body], 2);
            // The record takes rate, bits and channels in that order, while the chunk has them at
            // offsets 4, 14 and 2. A format tag of 0 yields 0 channels.
            format = AudioFormatRecord{int32_t(Le(&file[body + 4], 4)), int32_t(Le(&file[body + 14], 2)),
                                       int32_t(Le(&file[body], 2) ? Le(&file[body + 2], 2) : 0), {}};
            // Tag 1 is plain PCM and 0xFFFE the extensible form of the header. Requiring at least
            // one channel here is what lets Export and FitToSession divide by the channel count.
            haveFormat = (tag == 1 || tag == 0xFFFE) && format.bitsPerSample == 16 && format.channels > 0;
        } else if (std::memcmp(&file[at], "data", 4) == 0 && haveFormat) {
            data.assign(file.begin() + long(body), file.begin() + long(end));
            return true;
        }
        // RIFF chunks start at even offsets: a chunk of 5 bytes is followed by one pad byte that
        // its size does not count.
        at = end + (size & 1);
    }
    return false;
}

bool WriteWav(const char* path, const AudioFormatRecord& format, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> head;
    // Bytes of one frame, two for each channel's sample: stereo gives 4, and at 44100 Hz the byte
    // rate below becomes 176400.
    uint32_t align = uint32_t(format.channels * 2);
    head.insert(head.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts everything after itself: 4 bytes of "WAVE", 8 + 16 of the format chunk
    // and 8 of the data chunk's header make the 36.
    PutLe(head, uint32_t(36 + data.size()), 4);
    head.insert(head.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLe(head, 16, 4);
    PutLe(head, 1, 2);
    PutLe(head, uint32_t(format.channels), 2);
    PutLe(head, uint32_t(format.sampleRate), 4);
    PutLe(head, uint32_t(format.sampleRate) * align, 4);
    PutLe(head, align, 2);
    PutLe(head, 16, 2);
    head.insert(head.end(), {'d', 'a', 't', 'a'});
    PutLe(head, uint32_t(data.size()), 4);
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size() &&
              std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // too, because buffered bytes may only fail to reach the disk here.
    return std::fclose(f) == 0 && ok;
}

// Takes the pointer by reference: the error object is released and the caller's variable set back
// to null, so the same variable can be handed to the next call. Without an error object only the
// name of the step is printed.
void Report(const char* what, IPluginErrorInfo*& err) {
    if (err) {
        std::fprintf(stderr, "%s failed (plug-in code 0x%08X, system code %d)\n", what, unsigned(err->GetErrorCode()),
                     int(err->GetSystemErrorCode()));
        err->Release();
        err = nullptr;
    } else {
        std::fprintf(stderr, "%s failed\n", what);
    }
}

// The PCM of `format` as the session asks for it after Start (`want`): fewer
// channels are mixed down to one (the average of all), any other change is
// refused with a message; this host converts no sample rates.
bool FitToSession(const AudioFormatRecord& format, const AudioFormatRecord& want, std::vector<uint8_t>& pcm) {
    if (want.sampleRate != format.sampleRate) {
        std::fprintf(stderr,
                     "the export takes %d Hz PCM and the source is %d Hz: velaplug-host does not convert sample rates\n",
                     want.sampleRate, format.sampleRate);
        return false;
    }
    // Lets through the same channel count or a single channel. From 6 channels, 6 and 1 pass while
    // 2 is refused; from mono, 2 is refused as well.
    if (want.bitsPerSample != 16 || want.channels > format.channels ||
        (want.channels != format.channels && want.channels != 1)) {
        std::fprintf(stderr,
                     "the export takes %d-bit PCM of %d channels, which velaplug-host does not make from %d channels\n",
                     want.bitsPerSample, want.channels, format.channels);
        return false;
    }
    if (want.channels == format.channels) return true;
    // The division drops an incomplete last frame: 10 bytes of stereo are 2 frames.
    const size_t channels = size_t(format.channels), frames = pcm.size() / (2 * channels);
    // Works in place. Frame f is summed completely before its result is written at f * 2, which is
    // never beyond the frame's own first sample, so no unread sample is overwritten.
    for (size_t f = 0; f < frames; ++f) {
        // 32 bits are enough: a WAVE header can name at most 65535 channels, and 65535 times
        // -32768 still fits.
        int32_t sum = 0;
        for (size_t c = 0; c < channels; ++c)
            sum += int16_t(uint16_t(pcm[(f * channels + c) * 2] | pcm[(f * channels + c) * 2 + 1] << 8));
        // The quotient of 16-bit samples is itself in 16-bit range. Division truncates toward
        // zero: 100 and -50 give 25, -1 and -2 give -1.
        auto mono = uint16_t(int16_t(sum / int32_t(channels)));
        pcm[f * 2] = uint8_t(mono);
        pcm[f * 2 + 1] = uint8_t(mono >> 8);
    }
    pcm.resize(frames * 2);
    return true;
}

// The tag options of a command line, in the writer's slot order.
struct TagTexts {
    const char* texts[5] = {};
    bool any = false;
    void SetOn(ITagWriter* w) const {
        void (ITagWriter::*setters[5])(const char*) = {&ITagWriter::SetTitle, &ITagWriter::SetArtist,
                                                        &ITagWriter::SetAlbum, &ITagWriter::SetYear,
                                                        &ITagWriter::SetGenre};
        for (int i = 0; i < 5; ++i)
            if (texts[i]) (w->*setters[i])(texts[i]);
    }
};
const char* const kTagNames[5] = {"title", "artist", "album", "year", "genre"};

// True when every argument from `first` on is a tag option with its text.
bool ParseTags(int argc, char** argv, int first, TagTexts& tags) {
    for (int i = first; i < argc; i += 2) {
        int found = -1;
        // The "--" test must come first: it guarantees that argv[i] + 2 is still inside the
        // string.
        for (int t = 0; t < 5; ++t)
            if (std::strncmp(argv[i], "--", 2) == 0 && std::strcmp(argv[i] + 2, kTagNames[t]) == 0) found = t;
        if (found < 0 || i + 1 >= argc) return false;
        tags.texts[found] = argv[i + 1];
        tags.any = true;
    }
    return true;
}

bool FileExists(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

int Export(Session& s, const char* in, const char* out, bool dialog, const TagTexts& tags) {
    AudioFormatRecord format{};
    std::vector<uint8_t> pcm;
    if (!ReadWav(in, format, pcm)) {
        std::fprintf(stderr, "%s: not a 16-bit PCM WAVE file\n", in);
        return 1;
    }
    IUnknown* session = nullptr;
    IPluginErrorInfo* err = nullptr;
    if (!s.encoderFactory()->CreateEncoder(&session, &format, &err) || !session) {
        Report("CreateEncoder", err);
        return 1;
    }
    // The length is counted in frames, not bytes: 400 bytes of 16-bit stereo are 100. A session
    // without this interface is simply not told.
    auto* length = Query<IExpectedLength>(session, IID_IExpectedLength);
    if (length) {
        length->SetLength(uint32_t(pcm.size() / size_t(format.channels * 2)));
        length->Release();
    }
    if (auto* writer = Query<ITagWriter>(session, IID_ITagWriter)) {
        tags.SetOn(writer);
        writer->Release();
    }
    int status = 1;
    // The cast adds no reference, so path->Release() at the end gives up the one CreateEncoder
    // returned. The session therefore has no Release of its own.
    auto* path = reinterpret_cast<IFilePath*>(session);
    auto* control = Query<IStreamControl>(session, IID_IStreamControl);
    auto* sink = Query<IPcmSink>(session, IID_IPcmSink);
    // The steps run as one chain, and the first that fails skips the rest and leaves status at 1.
    // The dialog comes before Start because its choices can change the format that the session
    // reports afterwards.
    if (dialog && !s.encoderFactory()->ConfigureItems(&session, 1)) {
        std::fprintf(stderr, "settings dialog cancelled\n");
    } else if (!path->SetPath(out, &err)) {
        Report("SetPath", err);
    } else if (bool existed = FileExists(out); !control->Start(&err)) {
        Report("Start", err);
    } else if (AudioFormatRecord want{}; !FitToSession(format, *sink->GetFormat(&want), pcm)) {
        // Nothing is exported: the session ends unfinished, and a file it made goes.
        sink->Release();
        // The interfaces are released before the file is removed, since Windows does not normally
        // delete a file that is still open.
        control->Release();
        path->Release();
        if (!existed) std::remove(out);
        return 1;
    } else {
        bool ok = true;
        // Hands over blocks of at most 65536 bytes, so 150000 bytes go as 65536, 65536 and 18928.
        // The first failed Write ends the loop.
        for (size_t at = 0; ok && at < pcm.size(); at += 65536)
            ok = sink->Write(pcm.data() + at, int(std::min<size_t>(65536, pcm.size() - at)), 0, &err);
        if (!ok) Report("Write", err);
        // Finish is called even after a failed Write. Report has set err back to null by then, so
        // an error shown here is Finish's own.
        if (!control->Finish(&err)) {
            Report("Finish", err);
            ok = false;
        }
        status = ok ? 0 : 1;
    }
    sink->Release();
    control->Release();
    path->Release();
    return status;
}

// A reader session of the file, or null after saying why.
IUnknown* OpenReader(Session& s, const char* in) {
    IUnknown* session = nullptr;
    IPluginErrorInfo* err = nullptr;
    if (!s.readerFactory()->OpenReader(in, &session, 0, 0, &err) || !session) {
        Report("OpenReader", err);
        return nullptr;
    }
    return session;
}

int Import(Session& s, const char* in, const char* out) {
    IUnknown* session = OpenReader(s, in);
    if (!session) return 1;
    IPluginErrorInfo* err = nullptr;
    auto* source = Query<IPcmSource>(session, IID_IPcmSource);
    auto* control = Query<IStreamControl>(session, IID_IStreamControl);
    AudioFormatRecord format{};
    source->GetFormat(&format);
    std::vector<uint8_t> pcm, buffer(65536);
    int status = 1;
    if (!control->Start(&err)) {
        Report("Start", err);
    } else {
        int bytes = 0, end = 0;
        // Only the first `bytes` bytes of the buffer are new in each round; the rest is left from
        // earlier ones.
        while (source->Read(buffer.data(), int(buffer.size()), &bytes, &end, &err))
            pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + bytes);
        if (err) err->Release();
        // The pointer is cleared after its release, otherwise the check after Finish could release
        // the same object again.
        err = nullptr;
        control->Finish(&err);
        if (err) err->Release();
        status = WriteWav(out, format, pcm) ? 0 : 1;
        if (status) std::fprintf(stderr, "%s: cannot be written\n", out);
    }
    source->Release();
    control->Release();
    session->Release();
    return status;
}

// The reader's tags, one "name=text" line each, as the host gets them.
int Tags(Session& s, const char* in, const TagTexts& tags) {
    IUnknown* session = OpenReader(s, in);
    if (!session) return 1;
    auto* reader = Query<ITagReader>(session, IID_ITagReader);
    auto* writer = Query<ITagWriter>(session, IID_ITagWriter);
    auto* details = Query<IFileDetails>(session, IID_IFileDetails);
    int status = 0;
    if (tags.any) {
        tags.SetOn(writer);
        // The setters only hand over the texts; WriteTags is the step that asks for them to be
        // written. The tags are printed even when it fails, and the status is then 1.
        if (!details->WriteTags()) {
            std::fprintf(stderr, "WriteTags failed\n");
            status = 1;
        }
    }
    const char* texts[5] = {reader->GetTitle(), reader->GetArtist(), reader->GetAlbum(), reader->GetYear(),
                            reader->GetGenre()};
    for (int i = 0; i < 5; ++i) std::printf("%s=%s\n", kTagNames[i], texts[i]);
    // Released only after printing, so the texts need not outlive the reader that returned them.
    reader->Release();
    writer->Release();
    details->Release();
    session->Release();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // With fewer than 3 arguments the command is empty and matches none of the three, so argv[2]
    // exists wherever it is used below.
    const char* command = argc >= 3 ? argv[1] : "";
    bool dialog = argc >= 5 && std::strcmp(argv[4], "--dialog") == 0;
    TagTexts tags;
    // The tag options start behind "--dialog" when it is there. ParseTags runs only for the
    // command that was given, so tags is filled at most once.
    bool exporting = argc >= 4 && std::strcmp(command, "export") == 0 && ParseTags(argc, argv, dialog ? 5 : 4, tags);
    bool importing = argc == 4 && std::strcmp(command, "import") == 0;
    bool tagging = std::strcmp(command, "tags") == 0 && ParseTags(argc, argv, 3, tags);
    if (!exporting && !importing && !tagging) {
        std::fprintf(stderr, "usage: velaplug-host export IN.wav OUT.m4a [--dialog] [TAGS]\n"
                             "       velaplug-host import IN.m4a OUT.wav\n"
                             "       velaplug-host tags IN.m4a [TAGS]\n"
                             "TAGS: --title, --artist, --album, --year, --genre TEXT\n");
        return 2;
    }
    // Declared before the host object and the session, and so destroyed after both of them.
    Plugin plugin;
    if (!plugin.Loaded()) {
        std::fprintf(stderr, "velaplug.dll does not load (error %lu)\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    HostObject hostObject;
    int status;
    {
        Session s(hostObject);
        if (!s.encoder || !s.reader) {
            std::fprintf(stderr, "the plug-in offers no components\n");
            return 1;
        }
        status = exporting ? Export(s, argv[2], argv[3], dialog, tags)
                 : importing ? Import(s, argv[2], argv[3])
                             : Tags(s, argv[2], tags);
    }
    // Only a message: the exit status stays that of the command.
    if (plugin.readyToFinish() != 1) std::fprintf(stderr, "the plug-in still holds references\n");
    return status;
}
