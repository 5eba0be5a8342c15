/*
 * Carries the host's calls on the encoder and reader objects into an ExportSession or
 * ImportSession, and turns the results into booleans and error objects. Paths and tags arrive in
 * the host's code page and go on as UTF-8; the reader also keeps its tags converted back for the
 * host to read. Objects leave Create with a reference count of zero, so the caller's first AddRef
 * takes ownership and the matching last Release ends in DeleteThis. Streaming runs from Start
 * through Write or Read to Finish.
 */
#include "sessions.h"

#include <cstdio>

#include "os/text.h"
#include "velaplug/paths.h"

#include <cstring>
#include <new>

namespace velaplug {
namespace {

// The encoder library's file version, for the tool tag.
std::string ToolText() {
    DWORD handle = 0;
    // A size of zero means that the library or its version resource was not found; the bare name
    // at the end is then used.
    DWORD size = GetFileVersionInfoSizeA("velastream.dll", &handle);
    if (size) {
        std::string block(size, '\0');
        VS_FIXEDFILEINFO* info = nullptr;
        UINT length = 0;
        // VerQueryValueA returns a pointer into `block`, so the text must be formatted while
        // `block` is still alive.
        if (GetFileVersionInfoA("velastream.dll", 0, size, block.data()) &&
            VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&info), &length) && info) {
            char text[96];
            // Each 32-bit half packs two numbers: an MS value of 0x00020005 prints as 2.5. Four
            // numbers of at most five digits keep the text near 40 characters, well inside the
            // buffer.
            std::snprintf(text, sizeof text, "Talvia AAC Codec %d.%d.%d.%d", HIWORD(info->dwFileVersionMS),
                          LOWORD(info->dwFileVersionMS), HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
            return text;
        }
    }
    return "Talvia AAC Codec";
}

// Rate, bits and channels, and with `all` the six words after them too.
velacom::AudioFormatRecord* CopyFormat(const velaplug::AudioFormatRecord& f, velacom::AudioFormatRecord* out, bool all) {
    if (!out) return out;
    out->sampleRate = f.sampleRate;
    out->bitsPerSample = f.bitsPerSample;
    out->channels = f.channels;
    // Without `all` the caller's reserved words keep whatever they held, which is how GetFormat
    // differs from GetFormatEx.
    if (all) std::memcpy(out->reserved, f.reserved, sizeof out->reserved);
    return out;
}

}  // namespace

// ---- encoder session --------------------------------------------------------

CAacEncoderSession* CAacEncoderSession::Create(const velacom::AudioFormatRecord& format, const EncoderSettingsBlock& defaults,
                                               IAudioPluginComponent* owner) {
    // Returned with a count of zero: a Release without an earlier AddRef would take it to -1 and
    // never delete the object.
    return new (std::nothrow) CAacEncoderSession(format, defaults, owner);
}

// Carries over just the three basic fields; the host record's reserved words do not reach the
// core.
static velaplug::AudioFormatRecord FromRecord(const velacom::AudioFormatRecord& r) {
    velaplug::AudioFormatRecord f;
    f.sampleRate = r.sampleRate;
    f.bitsPerSample = r.bitsPerSample;
    f.channels = r.channels;
    return f;
}

// Flags of 0 leave bit 0 clear, which lets OwnRelease delete the object when its count reaches
// zero.
CAacEncoderSession::CAacEncoderSession(const velacom::AudioFormatRecord& format, const EncoderSettingsBlock& defaults,
                                       IAudioPluginComponent* owner)
    : CPluginObjectBase(0), owner_(owner), core_(FromRecord(format), defaults) {}

// The base destructor is protected and not virtual, so the delete has to be made here, where the
// full type is known.
void CAacEncoderSession::DeleteThis(unsigned flags) {
    if (flags & 1) delete this;
}

// Each interface is a base at its own address, so the casts must stay: a plain `this` stored as
// void* would hand out the wrong vtable. An interface added to the class needs a row here as well,
// or the host cannot query it.
HRESULT CAacEncoderSession::OwnQueryInterface(REFIID iid, void** out) {
    return QueryTable(iid, out,
                      {{&IID_IFilePath, static_cast<IFilePath*>(this)},
                       {&IID_ISessionOwner, static_cast<ISessionOwner*>(this)},
                       {&IID_IStreamControl, static_cast<IStreamControl*>(this)},
                       {&IID_IPcmSink, static_cast<IPcmSink*>(this)},
                       {&IID_IEncoderSessionAccess, static_cast<IEncoderSessionAccess*>(this)},
                       {&IID_ITagWriter, static_cast<ITagWriter*>(this)},
                       {&IID_ITrackNumber, static_cast<ITrackNumber*>(this)},
                       {&IID_IExpectedLength, static_cast<IExpectedLength*>(this)},
                       {&IID_IAudioFormatEx, static_cast<IAudioFormatEx*>(this)}});
}

// A refused path changes neither path_ nor the core, so the earlier path stays in force.
bool CAacEncoderSession::SetPath(const char* path, IPluginErrorInfo** err) {
    std::string local;
    if (!ParseLocalFilePath(path, &local) || local.empty()) {
        SetPluginError(err, kErrorNotLocalPath);
        return false;
    }
    // GetPath returns the host's own spelling, while the core gets the parsed local path in UTF-8.
    path_ = path;
    core_.SetPath(os::narrow_to_utf8(local.c_str()));
    return true;
}

// The member pointer selects the field, so one body serves all five setters; SetYear, for
// instance, passes &TagSet::year.
void CAacEncoderSession::SetTag(std::string TagSet::*tag, const char* text) {
    TagSet::Replace(core_.Tags().*tag, os::narrow_to_utf8(text).c_str());
}

bool CAacEncoderSession::Start(IPluginErrorInfo** err) {
    ClearError(err);
    int error = 0;
    switch (core_.Start(&error)) {
    case ExportSession::StartResult::Ok: return true;
    // The core reports an errno, but the error object carries Win32 codes, hence the conversion.
    case ExportSession::StartResult::FileError: SetSystemError(err, SystemCodeFromErrno(error)); return false;
    case ExportSession::StartResult::EncoderError: SetSystemError(err, -1); return false;
    // A second Start fails with `err` left null, so the host must go by the return value and not
    // by the error object.
    case ExportSession::StartResult::AlreadyStarted: return false;
    }
    return false;
}

bool CAacEncoderSession::Finish(IPluginErrorInfo** err) {
    ClearError(err);
    // The version text is looked up at the end of the export. A failure here returns false without
    // an error object.
    return core_.Finish(ToolText());
}

bool CAacEncoderSession::Write(const void* pcm, int bytes, int, IPluginErrorInfo** err) {
    bool bad = false;
    // Before Start the host's `err` is left as it was. The clearing must precede SetPluginError
    // below, or it would wipe out the new error.
    if (core_.IsStarted()) ClearError(err);
    bool ok = core_.Write(pcm, bytes, &bad);
    if (bad) SetPluginError(err, kErrorBadArguments);
    return ok;
}

velacom::AudioFormatRecord* CAacEncoderSession::GetFormat(velacom::AudioFormatRecord* out) {
    return CopyFormat(core_.Format(), out, false);
}

velacom::AudioFormatRecord* CAacEncoderSession::GetFormatEx(velacom::AudioFormatRecord* out) {
    return CopyFormat(core_.Format(), out, true);
}

// ---- reader session -----------------------------------------------------------

CAacReaderSession* CAacReaderSession::Create(const char* path, IAudioPluginComponent* owner, IPluginErrorInfo** err) {
    // `path` must not be null, since the constructor copies it into a std::string.
    auto* s = new (std::nothrow) CAacReaderSession(path, owner);
    if (!s) return nullptr;
    int error = 0;
    s->core_.reset(new (std::nothrow) ImportSession(os::narrow_to_utf8(path), &error));
    if (!s->core_) {
        // Nobody holds a reference yet, so Release would miss the zero test; DeleteThis frees the
        // object directly and its OwnerReference gives the component back.
        s->DeleteThis(1);
        return nullptr;
    }
    // A file that fails to open still yields a session, with `err` set; Opened tells the two cases
    // apart.
    if (error) SetSystemError(err, SystemCodeFromErrno(error));
    for (auto tag : {&TagSet::title, &TagSet::artist, &TagSet::album, &TagSet::year, &TagSet::genre}) s->ShowTag(tag);
    return s;
}

// A text that comes back as the host was shown it keeps the file's own: the
// code page may lack some of its characters, and the details dialog hands
// back every field.
void CAacReaderSession::SetTag(std::string TagSet::*tag, const char* text) {
    // Null and empty texts are ignored, so a setter can replace a tag but not blank it.
    if (!text || !*text) return;
    // A copy is taken in both cases, so the text given to the core does not point into the tag
    // being replaced.
    const std::string utf8 = text == hostTags_.*tag ? core_->Tags().*tag : os::narrow_to_utf8(text);
    core_->SetTag(tag, utf8.c_str());
    // Reading the tag back from the core keeps the getters in step with what was stored. It comes
    // last because `text` may be a pointer obtained from a getter.
    ShowTag(tag);
}

void CAacReaderSession::ShowTag(std::string TagSet::*tag) { hostTags_.*tag = os::utf8_to_narrow(core_->Tags().*tag); }

// core_ is still null here; Create fills it before handing the object out.
CAacReaderSession::CAacReaderSession(const char* path, IAudioPluginComponent* owner)
    : CPluginObjectBase(0), path_(path), owner_(owner) {}

void CAacReaderSession::DeleteThis(unsigned flags) {
    if (flags & 1) delete this;
}

HRESULT CAacReaderSession::OwnQueryInterface(REFIID iid, void** out) {
    return QueryTable(iid, out,
                      {{&IID_IFilePath, static_cast<IFilePath*>(this)},
                       {&IID_IStreamControl, static_cast<IStreamControl*>(this)},
                       {&IID_ISessionOwner, static_cast<ISessionOwner*>(this)},
                       {&IID_ISourceInfo, static_cast<ISourceInfo*>(this)},
                       {&IID_IPcmSource, static_cast<IPcmSource*>(this)},
                       {&IID_ISeekable, static_cast<ISeekable*>(this)},
                       {&IID_IFramePosition, static_cast<IFramePosition*>(this)},
                       {&IID_IFileDetails, static_cast<IFileDetails*>(this)},
                       {&IID_ITagReader, static_cast<ITagReader*>(this)},
                       {&IID_ITagWriter, static_cast<ITagWriter*>(this)},
                       {&IID_ITrackNumber, static_cast<ITrackNumber*>(this)},
                       {&IID_IAverageBitRate, static_cast<IAverageBitRate*>(this)},
                       {&IID_IAudioFormatEx, static_cast<IAudioFormatEx*>(this)}});
}

// The path is fixed at Create, so every call is refused with an error.
bool CAacReaderSession::SetPath(const char*, IPluginErrorInfo** err) {
    SetPluginError(err, kErrorReadOnlyPath);
    return false;
}

bool CAacReaderSession::Start(IPluginErrorInfo** err) {
    ClearError(err);
    // The core receives this check as a callback. No host, or a host without the capabilities
    // interface, counts as not allowed.
    return core_->Start([] {
        auto* caps = QueryHost<IHostCapabilities>(g_host, IID_IHostCapabilities);
        if (!caps) return false;
        bool allowed = caps->IsFeatureEnabled(0);
        // QueryInterface returned a counted reference, so it is given back once the answer has
        // been read.
        caps->Release();
        return allowed;
    });
}

bool CAacReaderSession::Finish(IPluginErrorInfo** err) {
    ClearError(err);
    return core_->Finish();
}

velacom::AudioFormatRecord* CAacReaderSession::GetFormat(velacom::AudioFormatRecord* out) {
    return CopyFormat(core_->Format(), out, false);
}

velacom::AudioFormatRecord* CAacReaderSession::GetFormatEx(velacom::AudioFormatRecord* out) {
    return CopyFormat(core_->Format(), out, true);
}

// Of the failures, NotStarted alone leaves `err` untouched. The end of the data is also reported
// as false, with kErrorNoMoreData, so a reading loop must check the code to tell it from bad
// arguments.
bool CAacReaderSession::Read(void* buffer, int capacity, int* bytes, int* status, IPluginErrorInfo** err) {
    switch (core_->Read(buffer, capacity, bytes, status)) {
    case ImportSession::ReadResult::Ok: ClearError(err); return true;
    case ImportSession::ReadResult::NotStarted: return false;
    case ImportSession::ReadResult::BadArguments: SetPluginError(err, kErrorBadArguments); return false;
    case ImportSession::ReadResult::End: SetPluginError(err, kErrorNoMoreData); return false;
    }
    return false;
}

bool CAacReaderSession::Seek(uint64_t frame, IPluginErrorInfo** err) {
    // A Seek before Start leaves `err` alone, and a failed one sets no error object.
    if (core_->IsStarted()) ClearError(err);
    return core_->Seek(frame);
}

bool CAacReaderSession::GetDetailsHost(IHostDetailsExtension** out) {
    if (!out) return false;
    *out = detailsHost_;
    // The session holds no reference of its own, but the caller gets a counted one to release.
    // With no details host set, the result is true and a null pointer.
    if (detailsHost_) detailsHost_->AddRef();
    return true;
}

}  // namespace velaplug
