// The plug-in's interfaces as the host and the plug-in both see them:
// abstract classes in slot order. Slots 0 to 2 are the platform's IUnknown
// (COM calling convention); later slots are plain member functions. The two
// factory interfaces have no IUnknown slots.
#pragma once
#include <windows.h>
#include <unknwn.h>

#include <cstdint>

namespace velacom {

// The host's audio format record: rate, bits, channels and six unused words.
struct AudioFormatRecord {
    int32_t sampleRate;
    int32_t bitsPerSample;
    int32_t channels;
    // Part of the record's fixed layout: nine 32-bit fields, 36 bytes. Dropping these words would
    // change the size that both sides rely on.
    int32_t reserved[6];
};

// Error codes carried by error objects.
enum : uint32_t {
    // The values do not fit a signed 32-bit integer, hence the unsigned underlying type. Compare
    // them as uint32_t.
    kErrorBadArguments = 0x80000001,
    kErrorNotLocalPath = 0x80000003,
    kErrorReadOnlyPath = 0x80000005,
    kErrorNoMoreData = 0x80000006,
};

// Takes a GUID in the five groups of its usual text form. The last two groups are stored as single
// bytes, highest first: 0x95CF and 0x5DFF4620E279 become 95 CF 5D FF 46 20 E2 79. The top 16 bits
// of e are not used.
constexpr GUID MakeGuid(uint32_t a, uint16_t b, uint16_t c, uint16_t d, uint64_t e) {
    return GUID{a, b, c,
                {uint8_t(d >> 8), uint8_t(d), uint8_t(e >> 40), uint8_t(e >> 32), uint8_t(e >> 24), uint8_t(e >> 16),
                 uint8_t(e >> 8), uint8_t(e)}};
}

// The ids are a binary contract: QueryInterface compares them by value, so a changed digit makes
// an interface impossible to find. Being inline constexpr, they can sit in a header included by
// several sources.
inline constexpr GUID IID_IPluginObject = MakeGuid(0xBD8395AF, 0x39ED, 0x4DDC, 0x95CF, 0x5DFF4620E279);
inline constexpr GUID IID_IAudioPluginComponent = MakeGuid(0x0D7EA5C4, 0xDAF9, 0x4738, 0xBB57, 0xEEFDE39CFF8C);
inline constexpr GUID IID_IAudioComponentList = MakeGuid(0xFC2E77B1, 0x6278, 0x452B, 0x9756, 0x7AC24E807778);
inline constexpr GUID IID_IPluginVendorInfo = MakeGuid(0x1446D8C0, 0x3989, 0x4143, 0x86B4, 0xD585A96EF8AE);
inline constexpr GUID IID_IAudioReaderFactory = MakeGuid(0xC69677F6, 0x15F4, 0x4555, 0xB55E, 0x4FF3E0EE8477);
inline constexpr GUID IID_IAudioEncoderFactory = MakeGuid(0xBB980E93, 0x637F, 0x4373, 0x8F7D, 0xA8AA103CA732);
inline constexpr GUID IID_IFileExtensionList = MakeGuid(0x243C1749, 0x490A, 0x492E, 0x8F84, 0x01C302D1252D);
inline constexpr GUID IID_IEncoderDefaultsDialog = MakeGuid(0xF50907A0, 0xC032, 0x4935, 0xA3E0, 0x832003E44F06);
inline constexpr GUID IID_IFilePath = MakeGuid(0xFA6A3CF1, 0xE837, 0x42C2, 0xADDC, 0x8B5044D6848E);
inline constexpr GUID IID_ISessionOwner = MakeGuid(0xB7381FAD, 0x0B9C, 0x4CBB, 0x9EB6, 0x7ED73D8BF8F9);
inline constexpr GUID IID_IStreamControl = MakeGuid(0xB388F5E3, 0x94B2, 0x40FF, 0xBCE9, 0x0AC8DBF551CB);
inline constexpr GUID IID_IPcmSink = MakeGuid(0xB011FB4D, 0x3A88, 0x4A32, 0xBCD6, 0xDBF0DDBFCFC0);
inline constexpr GUID IID_ITagWriter = MakeGuid(0xFB863BAF, 0xAB38, 0x4851, 0x8B61, 0x1402B27D2FA4);
inline constexpr GUID IID_ITrackNumber = MakeGuid(0xB6062833, 0xECE6, 0x4716, 0xA6EC, 0xF96A085AAC14);
inline constexpr GUID IID_IExpectedLength = MakeGuid(0x39A4F833, 0xE01E, 0x4758, 0xADB2, 0x602304289AB8);
inline constexpr GUID IID_IAudioFormatEx = MakeGuid(0x916607FB, 0xCE58, 0x41FC, 0x983A, 0x66114A6DC454);
inline constexpr GUID IID_ISourceInfo = MakeGuid(0x97419CAA, 0x38E4, 0x4A93, 0x9895, 0xE03FB96F253E);
inline constexpr GUID IID_IPcmSource = MakeGuid(0x3F1BCD1C, 0x90E7, 0x467B, 0x9F75, 0xE8D8E5D61BDA);
inline constexpr GUID IID_ISeekable = MakeGuid(0xBEC79707, 0x7BAC, 0x415B, 0x9F90, 0x48F9D875B40C);
inline constexpr GUID IID_IFramePosition = MakeGuid(0xC29CD009, 0x7187, 0x498F, 0x8F07, 0x30E22FEE392B);
inline constexpr GUID IID_IFileDetails = MakeGuid(0xD3787698, 0xF154, 0x4C09, 0x9F19, 0xEE43D0F1F4BE);
inline constexpr GUID IID_ITagReader = MakeGuid(0xD5741427, 0x89F9, 0x409B, 0x9349, 0x5B82E520571F);
inline constexpr GUID IID_IAverageBitRate = MakeGuid(0x65DBC9B4, 0x8A5E, 0x4192, 0xA309, 0xECDC94CE0364);
inline constexpr GUID IID_IPluginErrorInfo = MakeGuid(0xC6D81A4A, 0xA3CB, 0x4D32, 0x9BB9, 0xB370BC4EDE6C);
inline constexpr GUID IID_IPluginErrorDetail = MakeGuid(0x3CCD01A1, 0x474C, 0x4517, 0xA9C4, 0xD1E30D62922B);
// Between the plug-in's own objects only.
inline constexpr GUID IID_IEncoderSessionAccess = MakeGuid(0x6B1F0C2E, 0x5A47, 0x4E1D, 0x9C3B, 0x2D8E7F406A15);
// Host services.
inline constexpr GUID IID_IHostApplicationInfo = MakeGuid(0xC86F7224, 0x343C, 0x4577, 0xBF6D, 0x12FA517A0AA2);
inline constexpr GUID IID_IHostCapabilities = MakeGuid(0x6860492D, 0xA637, 0x4932, 0xB9DF, 0xD575E81D1E32);
inline constexpr GUID IID_IHostLanguage = MakeGuid(0xFEFB0CDF, 0xC033, 0x4BBC, 0x8A0A, 0x9F113188DB71);

// Adding, removing or reordering a method moves the slots behind it and breaks callers built
// against the old order; this holds for each interface here. Extend with a new interface and a new
// id instead.
struct IPluginErrorInfo : IUnknown {
    virtual const char* GetText() = 0;
    virtual uint32_t GetErrorCode() = 0;
    virtual int32_t GetSystemErrorCode() = 0;
};
// A separate interface with its own id, so a caller has to ask an error object for it and be ready
// for a refusal.
struct IPluginErrorDetail : IUnknown {
    virtual int32_t GetDetail() = 0;
};

// The primary interface of components and sessions. Slot 8 deletes the
// object (argument bit 0: free the memory); it is not a C++ destructor, which
// would take two slots.
struct IPluginObject : IUnknown {
    // These methods follow COM aggregation: an aggregated object passes its ordinary IUnknown
    // calls to the outer object, while the outer object needs the Own calls to reach the inner
    // object's own interfaces and reference count.
    virtual bool SetOuter(IUnknown* outer) = 0;
    virtual bool GetOuter(IUnknown** out) = 0;
    virtual HRESULT OwnQueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG OwnAddRef() = 0;
    virtual ULONG OwnRelease() = 0;
    // Slot 8, counted from QueryInterface as slot 0. As an ordinary virtual method it takes
    // exactly one slot.
    virtual void DeleteThis(unsigned flags) = 0;
};

struct IAudioPluginComponent : IUnknown {
    virtual const char* GetName() = 0;
    virtual int GetComponentType() = 0;
    // The host arrives as a plain IUnknown, so services such as IHostLanguage have to be requested
    // from it by their ids.
    virtual bool Initialize(IUnknown* host, IPluginErrorInfo** err) = 0;
    virtual bool Shutdown() = 0;
};
struct IAudioComponentList : IUnknown {
    virtual int GetComponentCount() = 0;
    virtual bool GetComponent(int index, IAudioPluginComponent** out) = 0;
};
struct IPluginVendorInfo : IUnknown {
    virtual const char* GetVendorName() = 0;
    // Keeps slot 4 occupied, as ReservedAction does with slot 5.
    virtual bool ReservedFlag() = 0;
    virtual void ReservedAction() = 0;
};
struct IFileExtensionList : IUnknown {
    virtual int GetExtensionCount() = 0;
    virtual const char* GetExtension(int index) = 0;
};
// Its first method sits in slot 0. Calling QueryInterface or Release through a pointer cast to
// IUnknown would run one of these methods instead, so the object's lifetime must be managed
// through another interface.
struct IAudioReaderFactory {
    virtual int GetInterfaceVersion() = 0;
    // The two unnamed integers belong to the signature; leaving them out would shift the arguments
    // after them.
    virtual bool OpenReader(const char* path, IUnknown** out, int, int, IPluginErrorInfo** err) = 0;
};
struct IAudioEncoderFactory {
    // Takes an array of items and its length, the same form in which RunSettingsDialog expects
    // them.
    virtual bool ConfigureItems(IUnknown** items, int count) = 0;
    virtual bool CanConfigure() = 0;
    // The new object comes back as IUnknown; the caller queries it for the interfaces it needs.
    virtual bool CreateEncoder(IUnknown** out, const AudioFormatRecord* format, IPluginErrorInfo** err) = 0;
};
struct IEncoderDefaultsDialog : IUnknown {
    virtual bool ShowDefaultsDialog() = 0;
};

struct IFilePath : IUnknown {
    virtual bool SetPath(const char* path, IPluginErrorInfo** err) = 0;
    virtual const char* GetPath() = 0;
    virtual int GetPathKind() = 0;
};
struct ISessionOwner : IUnknown {
    virtual bool GetOwner(IUnknown** out) = 0;
    virtual int GetCookie() = 0;
    virtual void SetCookie(int cookie) = 0;
};
struct IStreamControl : IUnknown {
    virtual bool Start(IPluginErrorInfo** err) = 0;
    virtual bool Finish(IPluginErrorInfo** err) = 0;
    virtual bool IsStarted() = 0;
};
// An export session's PCM: 16-bit interleaved, in the host's channel order.
// Start may change the session's format from the one it was created with
// (Downmix makes it one channel; the target sample rate, which the settings
// dialog's OK may lower or raise, becomes its rate): after Start the host asks
// GetFormat and hands over PCM in that format, converting it itself.
struct IPcmSink : IUnknown {
    // The length is in bytes, not frames: a 16-bit stereo frame takes 4 bytes, so 1000 frames are
    // 4000.
    virtual bool Write(const void* pcm, int bytes, int reserved, IPluginErrorInfo** err) = 0;
    // The caller supplies the record that receives the format.
    virtual AudioFormatRecord* GetFormat(AudioFormatRecord* out) = 0;
};
struct IEncoderSessionAccess : IUnknown {
    // Untyped, so the compiler cannot check it: RunSettingsDialog casts the result straight to
    // CAacEncoderSession*. An implementation must return a pointer of exactly that type, since a
    // pointer to one of its bases may have a different address.
    virtual void* GetSession() = 0;
};
// The five texts come in the same order as in ITagReader; all share one signature, so a swapped
// pair would compile and mix up the tags.
struct ITagWriter : IUnknown {
    virtual void SetTitle(const char* text) = 0;
    virtual void SetArtist(const char* text) = 0;
    virtual void SetAlbum(const char* text) = 0;
    virtual void SetYear(const char* text) = 0;
    virtual void SetGenre(const char* text) = 0;
};
struct ITrackNumber : IUnknown {
    virtual int GetTrackNumber() = 0;
    virtual bool SetTrackNumber(int n) = 0;
};
struct IExpectedLength : IUnknown {
    // At 44100 samples a second a 32-bit count is full after about 27 hours.
    virtual void SetLength(uint32_t samples) = 0;
};
struct IAudioFormatEx : IUnknown {
    virtual AudioFormatRecord* GetFormatEx(AudioFormatRecord* out) = 0;
};
struct ISourceInfo : IUnknown {
    virtual const char* GetDescription() = 0;
    virtual uint64_t GetDurationMs() = 0;
};
struct IPcmSource : IUnknown {
    virtual AudioFormatRecord* GetFormat(AudioFormatRecord* out) = 0;
    // The byte count and the status are delivered through pointers, apart from the bool result and
    // the error object.
    virtual bool Read(void* buffer, int capacity, int* bytes, int* status, IPluginErrorInfo** err) = 0;
    virtual uint64_t GetTotalBytes() = 0;
};
struct ISeekable : IUnknown {
    // Counts in frames, while GetTotalBytes of IPcmSource counts in bytes; convert with the block
    // size.
    virtual bool Seek(uint64_t frame, IPluginErrorInfo** err) = 0;
};
struct IFramePosition : IUnknown {
    virtual uint64_t GetPositionFrames() = 0;
    // Bytes per frame over all channels: with 4, frame 1000 starts at byte 4000.
    virtual uint32_t GetBlockAlign() = 0;
    virtual uint64_t GetLengthFrames() = 0;
};
// Declared ahead because IFileDetails uses pointers to it before its definition further down.
struct IHostDetailsExtension;
struct IFileDetails : IUnknown {
    virtual bool GetDetailsHost(IHostDetailsExtension** out) = 0;
    virtual void SetDetailsHost(IHostDetailsExtension* host) = 0;
    virtual bool ShowDetailsDialog() = 0;
    virtual bool CloseDetailsDialog() = 0;
    virtual bool ApplyDetailsDialog() = 0;
    virtual bool WriteTags() = 0;
    virtual bool CanEditDetails() = 0;
};
struct ITagReader : IUnknown {
    virtual const char* GetTitle() = 0;
    virtual const char* GetArtist() = 0;
    virtual const char* GetAlbum() = 0;
    virtual const char* GetYear() = 0;
    virtual const char* GetGenre() = 0;
};
struct IAverageBitRate : IUnknown {
    virtual int GetAverageBitRate() = 0;
};

// Host services (slots the plug-in does not call are reserved).
struct IHostApplicationInfo : IUnknown {
    // Holds slot 3, so that GetCompanyName stays in slot 4.
    virtual const char* ReservedInfo3() = 0;
    virtual const char* GetCompanyName() = 0;
    // Holds slot 5 in front of GetProductName in slot 6.
    virtual const char* ReservedInfo5() = 0;
    virtual const char* GetProductName() = 0;
};
struct IHostCapabilities : IUnknown {
    virtual bool IsFeatureEnabled(int feature) = 0;
};
struct IHostLanguage : IUnknown {
    // Holds slot 3; without it a call to GetLanguageId would land one slot too early.
    virtual int ReservedLanguage3() = 0;
    virtual int GetLanguageId() = 0;
};
struct IHostDetailsButton : IUnknown {
    virtual const char* GetWindowClass() = 0;
    virtual const char* GetCaption() = 0;
    virtual int GetIndex() = 0;
};
// The host's part of the file-details dialog: its own buttons and the
// notifications of edits.
struct IHostDetailsExtension : IUnknown {
    // Implemented by the host and called by the plug-in, so the order here has to match the host's
    // table.
    virtual int GetButtonCount() = 0;
    virtual bool GetButton(int index, IHostDetailsButton** out) = 0;
    virtual void OnModifiedChanged(bool modified) = 0;
    virtual void OnButtonClicked(int index) = 0;
    virtual bool CanSave() = 0;
};

using GetPrimaryAudioObjectFunction = bool(WINAPI*)(IAudioPluginComponent** out);
using ReadyToFinishFunction = int(WINAPI*)();

}  // namespace velacom
