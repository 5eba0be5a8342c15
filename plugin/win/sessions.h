// The encoder and reader sessions as the host sees them: the plug-in's
// session logic behind the object model's interfaces.
#pragma once
#include <memory>
#include <string>

#include "object_base.h"
#include "velaplug/export_session.h"
#include "velaplug/import_session.h"

namespace velaplug {

// A forward declaration is enough, because the reader stores just a pointer to the dialog.
class CFileDetailsDialog;

// One object that answers for every encoder-side interface the host may query. The stream, format,
// tag and length calls go to a single ExportSession held by value, which therefore lives exactly
// as long as the object; the path is kept here too, and the cookie only here.
class CAacEncoderSession final : public CPluginObjectBase,
                                 public IFilePath,
                                 public ISessionOwner,
                                 public IStreamControl,
                                 public IPcmSink,
                                 public IEncoderSessionAccess,
                                 public ITagWriter,
                                 public ITrackNumber,
                                 public IExpectedLength,
                                 public IAudioFormatEx {
public:
    // Null when memory runs out.
    static CAacEncoderSession* Create(const velacom::AudioFormatRecord& format, const EncoderSettingsBlock& defaults,
                                      IAudioPluginComponent* owner);
    // Every interface base brings its own IUnknown methods. These overriders send them all to the
    // one count in CPluginObjectBase, or to the outer object when aggregated.
    VELAPLUG_FORWARD_IUNKNOWN
    HRESULT OwnQueryInterface(REFIID iid, void** out) override;
    void DeleteThis(unsigned flags) override;

    bool SetPath(const char* path, IPluginErrorInfo** err) override;
    // The pointer belongs to the session and holds until the next successful SetPath or the
    // session's end.
    const char* GetPath() override { return path_.c_str(); }
    int GetPathKind() override { return 1; }
    // The host receives a counted reference and must release it.
    bool GetOwner(IUnknown** out) override { return owner_.Get(out); }
    int GetCookie() override { return cookie_; }
    // Kept for the host and handed back unchanged; nothing here interprets it.
    void SetCookie(int cookie) override { cookie_ = cookie; }
    bool Start(IPluginErrorInfo** err) override;
    bool Finish(IPluginErrorInfo** err) override;
    bool IsStarted() override { return core_.IsStarted(); }
    // `reserved` is accepted for the interface's sake and ignored.
    bool Write(const void* pcm, int bytes, int reserved, IPluginErrorInfo** err) override;
    // Fills the caller's record and returns the same pointer, so null in gives null out.
    velacom::AudioFormatRecord* GetFormat(velacom::AudioFormatRecord* out) override;
    // The address travels as void*, so it may be cast back to CAacEncoderSession* and to nothing
    // else; a cast to an interface would skip the base offset.
    void* GetSession() override { return this; }
    void SetTitle(const char* text) override { SetTag(&TagSet::title, text); }
    void SetArtist(const char* text) override { SetTag(&TagSet::artist, text); }
    void SetAlbum(const char* text) override { SetTag(&TagSet::album, text); }
    void SetYear(const char* text) override { SetTag(&TagSet::year, text); }
    void SetGenre(const char* text) override { SetTag(&TagSet::genre, text); }
    int GetTrackNumber() override { return core_.Tags().GetTrackNumber(); }
    // A number needs no code page conversion, so it goes straight to the core's tags.
    bool SetTrackNumber(int n) override { return core_.Tags().SetTrackNumber(n); }
    void SetLength(uint32_t samples) override { core_.SetLength(samples); }
    velacom::AudioFormatRecord* GetFormatEx(velacom::AudioFormatRecord* out) override;

    // Direct access skips the conversions and error objects above: texts set through it must
    // already be UTF-8. The reference dies with the session.
    ExportSession& Core() { return core_; }

private:
    CAacEncoderSession(const velacom::AudioFormatRecord& format, const EncoderSettingsBlock& defaults,
                       IAudioPluginComponent* owner);
    // Private, so that the object cannot live on the stack or be deleted from outside; it goes
    // through DeleteThis.
    ~CAacEncoderSession() = default;
    // The host's text (its code page) into the file's UTF-8.
    void SetTag(std::string TagSet::*tag, const char* text);
    // As the host passed it, not the parsed form given to core_.
    std::string path_;
    int cookie_ = 0;
    // Declared before core_, so it is destroyed after it: the component stays referenced until the
    // core is gone.
    OwnerReference owner_;
    ExportSession core_;
};

// The reading counterpart, built around an ImportSession for one file chosen at Create. It serves
// both tag reading and tag writing: setters update the core and then refresh hostTags_, from which
// the getters answer.
class CAacReaderSession final : public CPluginObjectBase,
                                public IFilePath,
                                public IStreamControl,
                                public ISessionOwner,
                                public ISourceInfo,
                                public IPcmSource,
                                public ISeekable,
                                public IFramePosition,
                                public IFileDetails,
                                public ITagReader,
                                public ITagWriter,
                                public ITrackNumber,
                                public IAverageBitRate,
                                public IAudioFormatEx {
public:
    // Probes the file; null when memory runs out.
    static CAacReaderSession* Create(const char* path, IAudioPluginComponent* owner, IPluginErrorInfo** err);
    VELAPLUG_FORWARD_IUNKNOWN
    HRESULT OwnQueryInterface(REFIID iid, void** out) override;
    void DeleteThis(unsigned flags) override;
    // Tests core_ itself, unlike the forwarding methods below, which rely on Create having filled
    // it.
    bool Opened() const { return core_ && core_->Opened(); }

    bool SetPath(const char* path, IPluginErrorInfo** err) override;
    const char* GetPath() override { return path_.c_str(); }
    int GetPathKind() override { return 1; }
    bool Start(IPluginErrorInfo** err) override;
    bool Finish(IPluginErrorInfo** err) override;
    bool IsStarted() override { return core_->IsStarted(); }
    bool GetOwner(IUnknown** out) override { return owner_.Get(out); }
    // The reader's cookie is a constant, and SetCookie has no effect on it.
    int GetCookie() override { return 0x411F0; }
    void SetCookie(int) override {}
    const char* GetDescription() override { return core_->Description(); }
    uint64_t GetDurationMs() override { return core_->DurationMs(); }
    velacom::AudioFormatRecord* GetFormat(velacom::AudioFormatRecord* out) override;
    bool Read(void* buffer, int capacity, int* bytes, int* status, IPluginErrorInfo** err) override;
    uint64_t GetTotalBytes() override { return core_->TotalBytes(); }
    bool Seek(uint64_t frame, IPluginErrorInfo** err) override;
    uint64_t GetPositionFrames() override { return core_->PositionFrames(); }
    uint32_t GetBlockAlign() override { return core_->BlockAlign(); }
    uint64_t GetLengthFrames() override { return core_->LengthFrames(); }
    bool GetDetailsHost(IHostDetailsExtension** out) override;
    // Stored without AddRef, so the host must keep the object alive while it is set here, or pass
    // null before letting it go.
    void SetDetailsHost(IHostDetailsExtension* host) override { detailsHost_ = host; }
    bool ShowDetailsDialog() override;
    bool CloseDetailsDialog() override;
    bool ApplyDetailsDialog() override;
    bool WriteTags() override { return core_->WriteTags(); }
    bool CanEditDetails() override { return true; }
    // Getters return pointers into hostTags_, because a converted temporary would be gone on
    // return. A pointer stays good until that tag is set again or the session ends.
    const char* GetTitle() override { return hostTags_.title.c_str(); }
    const char* GetArtist() override { return hostTags_.artist.c_str(); }
    const char* GetAlbum() override { return hostTags_.album.c_str(); }
    const char* GetYear() override { return hostTags_.year.c_str(); }
    const char* GetGenre() override { return hostTags_.genre.c_str(); }
    void SetTitle(const char* text) override { SetTag(&TagSet::title, text); }
    void SetArtist(const char* text) override { SetTag(&TagSet::artist, text); }
    void SetAlbum(const char* text) override { SetTag(&TagSet::album, text); }
    void SetYear(const char* text) override { SetTag(&TagSet::year, text); }
    void SetGenre(const char* text) override { SetTag(&TagSet::genre, text); }
    int GetTrackNumber() override { return core_->Tags().GetTrackNumber(); }
    // Goes through the ImportSession, as the text tags do, and not directly to its TagSet as in
    // the encoder.
    bool SetTrackNumber(int n) override { return core_->SetTrackNumber(n); }
    int GetAverageBitRate() override { return core_->AverageBitRate(); }
    velacom::AudioFormatRecord* GetFormatEx(velacom::AudioFormatRecord* out) override;

    // Valid on any session that Create returned, even if its file did not open.
    ImportSession& Core() { return *core_; }

private:
    CAacReaderSession(const char* path, IAudioPluginComponent* owner);
    ~CAacReaderSession() = default;
    // The host's text (its code page) into the file's UTF-8, and the stored
    // UTF-8 into the text the host reads.
    void SetTag(std::string TagSet::*tag, const char* text);
    // Must run after each change of a core tag, or the host would go on reading the old text.
    void ShowTag(std::string TagSet::*tag);
    std::string path_;
    OwnerReference owner_;
    // Held by pointer so that Create can build it after the object and report a failed allocation
    // as null.
    std::unique_ptr<ImportSession> core_;
    TagSet hostTags_;  // the texts of core_'s tags in the host's code page
    IHostDetailsExtension* detailsHost_ = nullptr;  // not owned
    CFileDetailsDialog* detailsDialog_ = nullptr;   // while it runs
};

// The encoder component's defaults session.
ExportSession& EncoderDefaults();
// The settings dialog over the items' sessions (or the defaults); true on OK.
bool RunSettingsDialog(IUnknown** items, int count, bool defaultsMode);

}  // namespace velaplug
