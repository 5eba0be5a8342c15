// The plug-in as the burning application uses it, under Wine: exports,
// enumerator, components and their identities, export and import sessions,
// registry defaults, and repeated loading.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include "host.h"
#include "mp4file/mp4file.h"
#include "test_support/process.h"

using namespace host;

namespace {

// Returns interleaved samples. Channel c carries 440 + 110 x c Hz plus a shared 3000 Hz tone, so
// the channels differ. The peak of 8000 + 3000 stays well inside 16 bits. Two seconds of stereo at
// 44100 Hz are 88200 frames, or 176400 samples.
std::vector<int16_t> Tone(int rate, int channels, double seconds) {
    std::vector<int16_t> pcm(size_t(rate * seconds) * size_t(channels));
    for (size_t i = 0; i < pcm.size() / size_t(channels); ++i)
        for (int c = 0; c < channels; ++c)
            pcm[i * size_t(channels) + size_t(c)] =
                int16_t(8000 * std::sin(2 * M_PI * (440.0 + 110 * c) * double(i) / rate) +
                        3000 * std::sin(2 * M_PI * 3000.0 * double(i) / rate));
    return pcm;
}

// Takes the pointer by reference and clears it, so that the next check for an error cannot be
// satisfied by the previous one.
void ReleaseError(IPluginErrorInfo*& err) {
    if (err) err->Release();
    err = nullptr;
}

// Exports PCM through an encoder session made by the component; true on success.
bool ExportThroughSession(Session& s, const std::string& unixPath, const std::vector<int16_t>& pcm, int channels) {
    // The rate is fixed at 44100 Hz, so callers must pass PCM made for that rate.
    AudioFormatRecord format{44100, 16, channels, {}};
    IUnknown* out = nullptr;
    IPluginErrorInfo* err = nullptr;
    if (!s.encoderFactory()->CreateEncoder(reinterpret_cast<IUnknown**>(&out), &format, &err) || !out) return false;
    // The component hands out the session's IFilePath as a plain IUnknown, so the pointer is
    // reinterpreted and not queried. path therefore owns the reference that CreateEncoder
    // returned.
    auto* path = reinterpret_cast<IFilePath*>(out);
    bool ok = path->SetPath(WinePath(unixPath).c_str(), &err);
    // Each successful query adds a reference, which the loop at the end gives back.
    auto* tags = Query<ITagWriter>(path, IID_ITagWriter);
    auto* number = Query<ITrackNumber>(path, IID_ITrackNumber);
    auto* control = Query<IStreamControl>(path, IID_IStreamControl);
    auto* sink = Query<IPcmSink>(path, IID_IPcmSink);
    // Title, artist and track number are set before Start, and the import test later reads the
    // title from the finished file.
    tags->SetTitle("Host title");
    tags->SetArtist("Host artist");
    number->SetTrackNumber(1);
    ok = ok && control->Start(&err) && control->IsStarted();
    const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
    size_t total = pcm.size() * 2, at = 0;
    // Uneven block sizes split the stream at awkward places. For stereo the first write is 777 x 2
    // = 1554 bytes, which is 388.5 frames of 4 bytes, so the session must carry half a frame into
    // the next write. The last block is cut to what remains.
    for (size_t i = 0; ok && at < total; ++i) {
        size_t n = std::min(total - at, size_t(i % 2 ? 3000 : 777) * size_t(channels));
        ok = sink->Write(bytes + at, int(n), 0, &err);
        at += n;
    }
    // Skipped when an earlier step failed. On success the session must also report that it is no
    // longer started.
    ok = ok && control->Finish(&err) && !control->IsStarted();
    ReleaseError(err);
    // The four queried references go first, and path, which holds the one from CreateEncoder, goes
    // last.
    for (IUnknown* i : {static_cast<IUnknown*>(tags), static_cast<IUnknown*>(number), static_cast<IUnknown*>(control),
                        static_cast<IUnknown*>(sink), static_cast<IUnknown*>(path)})
        i->Release();
    return ok;
}

}  // namespace

TEST(Host, ExportsAndTheEnumerator) {
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded()) << GetLastError();
    // A null output pointer must be refused, not written through.
    EXPECT_FALSE(plugin.getPrimary(nullptr));
    IAudioPluginComponent *a = nullptr, *b = nullptr;
    ASSERT_TRUE(plugin.getPrimary(&a));
    ASSERT_TRUE(plugin.getPrimary(&b));
    // Both calls return the same object, so two references to it are now held.
    EXPECT_EQ(a, b);
    EXPECT_EQ(plugin.readyToFinish(), 0);
    // With two references the plug-in was not ready to finish. One remaining reference to the
    // enumerator does not hold it back.
    b->Release();
    EXPECT_EQ(plugin.readyToFinish(), 1);
    EXPECT_STREQ(a->GetName(), "MP4 Enumerator");
    EXPECT_EQ(a->GetComponentType(), 2);
    HostObject host, other;
    // A deliberately invalid pointer: the check below passes only if Initialize clears the error
    // on success.
    IPluginErrorInfo* err = reinterpret_cast<IPluginErrorInfo*>(1);
    EXPECT_TRUE(a->Initialize(host.Unknown(), &err));
    EXPECT_EQ(err, nullptr);
    auto* list = Query<IAudioComponentList>(a, IID_IAudioComponentList);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetComponentCount(), 2);
    // Preset to a non-null value to show that a refused index clears the output. With two
    // components, 2 and -1 lie just outside the valid range of 0 and 1.
    IAudioPluginComponent* c = reinterpret_cast<IAudioPluginComponent*>(1);
    EXPECT_FALSE(list->GetComponent(2, &c));
    EXPECT_EQ(c, nullptr);
    EXPECT_FALSE(list->GetComponent(-1, &c));
    // Same idea for QueryInterface: an unsupported interface must also set the output to null.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(a->QueryInterface(IID_IPluginObject, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    // A null output gets an error code of its own, different from that of an unsupported
    // interface.
    EXPECT_EQ(a->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
    list->Release();
    // Releasing to 0 never deletes the static object.
    a->Release();
    EXPECT_EQ(plugin.readyToFinish(), 1);
    // The enumerator must still be usable after its count has reached 0.
    ASSERT_TRUE(plugin.getPrimary(&a));
    EXPECT_STREQ(a->GetName(), "MP4 Enumerator");
    a->Release();
}

TEST(Host, ComponentsAndTheirIdentities) {
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    HostObject host;
    {
        // The block ends the session, and with it the session's references, before the last check
        // of the test asks whether the plug-in can finish.
        Session s(host);
        ASSERT_NE(s.reader, nullptr);
        ASSERT_NE(s.encoder, nullptr);
        // One row per component. The reader and the encoder share name and vendor but differ in
        // type and in the file extensions they report.
        struct Expect {
            IAudioPluginComponent* component;
            int type, extensions;
            std::vector<std::string> names;
        } cases[] = {{s.reader, 3, 3, {"mp4", "m4a", "aac"}}, {s.encoder, 4, 1, {"mp4"}}};
        for (const auto& e : cases) {
            EXPECT_STREQ(e.component->GetName(), "Talvia Digital Audio (HE-AAC)");
            EXPECT_EQ(e.component->GetComponentType(), e.type);
            auto* vendor = Query<IPluginVendorInfo>(e.component, IID_IPluginVendorInfo);
            ASSERT_NE(vendor, nullptr);
            EXPECT_STREQ(vendor->GetVendorName(), "Brenmor Software AG");
            EXPECT_FALSE(vendor->ReservedFlag());
            // Queried from the vendor interface, not from the component, so interfaces must be
            // reachable from one another.
            auto* ext = Query<IFileExtensionList>(vendor, IID_IFileExtensionList);
            ASSERT_NE(ext, nullptr);
            EXPECT_EQ(ext->GetExtensionCount(), e.extensions);
            for (int i = 0; i < e.extensions; ++i) EXPECT_EQ(ext->GetExtension(i), e.names[size_t(i)]);
            // One past the last extension must give null.
            EXPECT_EQ(ext->GetExtension(e.extensions), nullptr);
            // Every interface answers for the whole object: IUnknown is one pointer.
            void *u1 = nullptr, *u2 = nullptr;
            // The two pointers are reached by different routes, one through the extension list and
            // one through IPluginObject on the component. COM compares objects by their IUnknown
            // pointer, so they must be equal. Both queries add a reference.
            ASSERT_EQ(ext->QueryInterface(IID_IUnknown, &u1), S_OK);
            ASSERT_EQ(e.component->QueryInterface(IID_IPluginObject, &u2), S_OK);
            EXPECT_EQ(u1, u2);
            static_cast<IUnknown*>(u1)->Release();
            static_cast<IUnknown*>(u2)->Release();
            ext->Release();
            vendor->Release();
        }
        EXPECT_EQ(s.readerFactory()->GetInterfaceVersion(), 0x411F0);
        EXPECT_TRUE(s.encoderFactory()->CanConfigure());
        void* p = nullptr;
        // The reader must not pass for an encoder, since a host tells the two apart by the
        // interfaces they answer to.
        EXPECT_EQ(s.reader->QueryInterface(IID_IAudioEncoderFactory, &p), E_NOINTERFACE);
        EXPECT_EQ(s.encoder->QueryInterface(IID_IEncoderDefaultsDialog, &p), S_OK);
        static_cast<IUnknown*>(p)->Release();
        EXPECT_EQ(plugin.readyToFinish(), 0);  // the session holds references
    }
    EXPECT_EQ(plugin.readyToFinish(), 1);
}

TEST(Host, ExportAndImportThroughTheSessions) {
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    HostObject host;
    // The name contains a space on purpose of neither side: both the Windows path given to the
    // session and the plain path given to the MP4 library must cope with it.
    std::string mp4 = TempFolder() + "/host export.mp4";
    auto pcm = Tone(44100, 2, 2.0);
    {
        // The session is closed before the file is opened with another reader.
        Session s(host);
        ASSERT_TRUE(ExportThroughSession(s, mp4, pcm, 2));
    }
    EXPECT_EQ(plugin.readyToFinish(), 1);
    MP4FileHandle f = MP4Read(mp4.c_str());
    ASSERT_NE(f, nullptr);
    MP4TrackId t = MP4FindTrackId(f, 0, MP4_AUDIO_TRACK_TYPE);
    EXPECT_EQ(MP4GetTrackTimeScale(f, t), 44100u);
    char* title = nullptr;
    ASSERT_TRUE(MP4GetMetadataName(f, &title));
    EXPECT_STREQ(title, "Host title");
    // The MP4 library allocates the string and the caller frees it.
    std::free(title);
    char* tool = nullptr;
    MP4Close(f);
    (void)tool;
    // This check runs only where ffprobe is installed. The empty error output means that it found
    // nothing to complain about in the file.
    if (test_support::have_program("ffprobe")) {
        auto r = test_support::run({"ffprobe", "-v", "error", "-show_entries", "stream=profile,channels", "-of",
                                    "default=nw=1:nk=1", mp4});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "HE-AAC\n2\n");  // the built-in defaults: HE at 64 kbit/s
    }

    Session s(host);
    IUnknown* out = nullptr;
    IPluginErrorInfo* err = nullptr;
    ASSERT_TRUE(s.readerFactory()->OpenReader(WinePath(mp4).c_str(), &out, 0, 0, &err));
    ASSERT_NE(out, nullptr);
    // All these interfaces belong to one reader object, and each query adds a reference to release
    // later.
    auto* source = Query<IPcmSource>(out, IID_IPcmSource);
    auto* control = Query<IStreamControl>(out, IID_IStreamControl);
    auto* seek = Query<ISeekable>(out, IID_ISeekable);
    auto* position = Query<IFramePosition>(out, IID_IFramePosition);
    auto* reader = Query<ITagReader>(out, IID_ITagReader);
    auto* writer = Query<ITagWriter>(out, IID_ITagWriter);
    auto* path = Query<IFilePath>(out, IID_IFilePath);
    auto* info = Query<ISourceInfo>(out, IID_ISourceInfo);
    ASSERT_TRUE(source && control && seek && position && reader && writer && path && info);
    AudioFormatRecord format{};
    source->GetFormat(&format);
    EXPECT_EQ(format.sampleRate, 44100);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.bitsPerSample, 16);
    EXPECT_STREQ(reader->GetTitle(), "Host title");
    EXPECT_NE(std::string(info->GetDescription()).find("Sample rate: 44100 Hz, Channels: 2"), std::string::npos);
    // AAC works in whole frames and adds encoder delay, so the duration may be off from 2000 ms by
    // up to 120 ms.
    EXPECT_NEAR(double(info->GetDurationMs()), 2000.0, 120.0);
    // A reader's path is fixed by OpenReader, so setting another fails with an error of its own.
    EXPECT_FALSE(path->SetPath("C:\\x.mp4", &err));
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->GetErrorCode(), kErrorReadOnlyPath);
    void* detail = nullptr;
    EXPECT_EQ(err->QueryInterface(IID_IPluginErrorDetail, &detail), E_NOINTERFACE);
    ReleaseError(err);
    int bytes = 0, status = 0;
    std::vector<int16_t> buffer(8192);
    // Reading needs a successful Start first. The null buffer further down is tried after Start,
    // so that its error concerns the arguments.
    EXPECT_FALSE(source->Read(buffer.data(), 100, &bytes, &status, &err));  // not started
    ASSERT_TRUE(control->Start(&err));
    EXPECT_FALSE(source->Read(nullptr, 100, &bytes, &status, &err));
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->GetErrorCode(), kErrorBadArguments);
    ReleaseError(err);
    size_t got = 0;
    while (source->Read(buffer.data(), int(buffer.size() * 2), &bytes, &status, &err)) got += size_t(bytes);
    // The end of the data arrives as a failed Read with status 2 and the error kErrorNoMoreData,
    // not as a successful read of nothing.
    EXPECT_EQ(status, 2);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->GetErrorCode(), kErrorNoMoreData);
    ReleaseError(err);
    EXPECT_GE(got, size_t(source->GetTotalBytes()));
    // Four bytes make one stereo 16-bit frame, so 2 seconds are 88200 frames. The tolerance of
    // 4096 frames is about 93 ms.
    EXPECT_NEAR(double(got) / 4.0, 88200.0, 4096.0);
    // Seeking must also work after the end was reached. The position counts frames, so 44100 is
    // one second in, and the read below must succeed again.
    ASSERT_TRUE(seek->Seek(44100, &err));
    EXPECT_EQ(position->GetPositionFrames(), 44100u);
    EXPECT_EQ(position->GetBlockAlign(), 4u);
    ASSERT_TRUE(source->Read(buffer.data(), 4096, &bytes, &status, &err));
    // The tag is changed through the open reader and looked up only after the reader has been
    // finished and released.
    writer->SetTitle("Edited");
    ASSERT_TRUE(control->Finish(&err));
    for (IUnknown* i : {static_cast<IUnknown*>(source), static_cast<IUnknown*>(control), static_cast<IUnknown*>(seek),
                        static_cast<IUnknown*>(position), static_cast<IUnknown*>(reader), static_cast<IUnknown*>(writer),
                        static_cast<IUnknown*>(path), static_cast<IUnknown*>(info)})
        i->Release();
    // A result of 0 shows that no reference to the reader is left before the file is opened again.
    EXPECT_EQ(out->Release(), 0u);
    f = MP4Read(mp4.c_str());
    ASSERT_TRUE(MP4GetMetadataName(f, &title));
    EXPECT_STREQ(title, "Edited");
    std::free(title);
    MP4Close(f);
    // A file that does not open carries the platform's error.
    EXPECT_FALSE(s.readerFactory()->OpenReader(WinePath(TempFolder() + "/none.m4a").c_str(), &out, 0, 0, &err));
    // out still held the released reader's address, so null here shows that a failed open clears
    // it.
    EXPECT_EQ(out, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_NE(err->GetSystemErrorCode(), 0);
    // A failure of the platform is told by the system error code alone, and the plug-in's own code
    // stays 0.
    EXPECT_EQ(err->GetErrorCode(), 0u);
    ReleaseError(err);
}

TEST(Host, EncoderSessionRefusals) {
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    HostObject host;
    Session s(host);
    // Each value is out of range. Creation still succeeds, and the session brings them to 8000 Hz,
    // 16 bits and 8 channels.
    AudioFormatRecord format{7000, 8, 9, {}};
    IUnknown* out = nullptr;
    IPluginErrorInfo* err = nullptr;
    ASSERT_TRUE(s.encoderFactory()->CreateEncoder(&out, &format, &err));
    auto* path = reinterpret_cast<IFilePath*>(out);
    auto* sink = Query<IPcmSink>(path, IID_IPcmSink);
    auto* control = Query<IStreamControl>(path, IID_IStreamControl);
    auto* owner = Query<ISessionOwner>(path, IID_ISessionOwner);
    AudioFormatRecord got{};
    sink->GetFormat(&got);
    EXPECT_EQ(got.sampleRate, 8000);
    EXPECT_EQ(got.bitsPerSample, 16);
    EXPECT_EQ(got.channels, 8);
    // Refused by their form alone, so the error carries the plug-in's code and no system error.
    for (const char* bad : {"http://example.com/a.mp4", "relative.mp4", ""}) {
        EXPECT_FALSE(path->SetPath(bad, &err)) << bad;
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->GetErrorCode(), kErrorNotLocalPath);
        EXPECT_EQ(err->GetSystemErrorCode(), 0);
        ReleaseError(err);
    }
    int16_t pcm[16] = {};
    // A write before Start only returns false. Unlike the refused paths above, it makes no error
    // object.
    EXPECT_FALSE(sink->Write(pcm, 32, 0, &err));  // not started
    EXPECT_EQ(err, nullptr);
    EXPECT_FALSE(control->Finish(&err));
    // SetPath accepts a well-formed path even though its folder does not exist. The failure
    // appears in Start, with a system error, and must leave the session not started.
    ASSERT_TRUE(path->SetPath(WinePath(TempFolder() + "/no/folder/x.mp4").c_str(), &err));
    EXPECT_FALSE(control->Start(&err));
    ASSERT_NE(err, nullptr);
    EXPECT_NE(err->GetSystemErrorCode(), 0);
    ReleaseError(err);
    EXPECT_FALSE(control->IsStarted());
    IUnknown* component = nullptr;
    // GetOwner returns the encoder component with a reference added, which is released below.
    ASSERT_TRUE(owner->GetOwner(&component));
    EXPECT_EQ(component, static_cast<IUnknown*>(s.encoder));
    component->Release();
    // The value must come back as it was set.
    owner->SetCookie(42);
    EXPECT_EQ(owner->GetCookie(), 42);
    for (IUnknown* i : {static_cast<IUnknown*>(sink), static_cast<IUnknown*>(control), static_cast<IUnknown*>(owner)})
        i->Release();
    // The last reference: 0 shows that the refused calls above left none behind.
    EXPECT_EQ(path->Release(), 0u);
}

namespace {

// Must build the same key as the plug-in does from the host's company and product. A product name
// of its own therefore gives a test its own defaults.
std::string DefaultsKey(const HostObject& h) {
    return "Software\\" + h.company + "\\" + h.product + "\\Talvia Digital Audio (HE-AAC)\\";
}

// Returns false for a missing key, a missing value or a value of another type, so callers can also
// use it to show that nothing was saved.
bool ReadWord(const std::string& key, const char* name, DWORD* value) {
    HKEY k = nullptr;
    if (RegOpenKeyA(HKEY_CURRENT_USER, key.c_str(), &k) != ERROR_SUCCESS) return false;
    DWORD size = sizeof *value, type = 0;
    bool ok = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
              type == REG_DWORD;
    RegCloseKey(k);
    return ok;
}

}  // namespace

TEST(Host, RegistryDefaultsPerKeyAndAcrossReloads) {
    HostObject first, second;
    // The tick count keeps the product names of separate runs apart. It can repeat, so the first
    // key is deleted as well.
    first.product = "Registry Burner " + std::to_string(GetTickCount());
    second.product = first.product + " Two";
    RegDeleteKeyA(HKEY_CURRENT_USER, DefaultsKey(first).c_str());
    {
        Plugin plugin;
        ASSERT_TRUE(plugin.Loaded());
        // Opening and closing a session is enough to have the defaults saved.
        Session s(first);
    }
    // Saving made the key with the built-in defaults.
    DWORD v = 0;
    ASSERT_TRUE(ReadWord(DefaultsKey(first), "DefBitRate", &v));
    EXPECT_EQ(v, 64u);
    ASSERT_TRUE(ReadWord(DefaultsKey(first), "DefVbrMode", &v));
    EXPECT_EQ(v, 6u);
    ASSERT_TRUE(ReadWord(DefaultsKey(first), "DefExportAAC", &v));
    EXPECT_EQ(v, 0u);
    // Changed values are loaded after a reload and saved back under their own key only.
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, DefaultsKey(first).c_str(), &k), ERROR_SUCCESS);
    // The new values differ from the built-in ones: 128 instead of 64 for the rate, 0 instead of 6
    // for the VBR mode, and profile 4, which is LC.
    DWORD rate = 128, mode = 0, profile = 4;
    RegSetValueExA(k, "DefBitRate", 0, REG_DWORD, reinterpret_cast<BYTE*>(&rate), 4);
    RegSetValueExA(k, "DefVbrMode", 0, REG_DWORD, reinterpret_cast<BYTE*>(&mode), 4);
    RegSetValueExA(k, "DefAacProfile", 0, REG_DWORD, reinterpret_cast<BYTE*>(&profile), 4);
    RegCloseKey(k);
    std::string mp4 = TempFolder() + "/defaults.mp4";
    {
        // A fresh load, so the values can only come from the registry.
        Plugin plugin;
        ASSERT_TRUE(plugin.Loaded());
        Session s(first);
        ASSERT_TRUE(ExportThroughSession(s, mp4, Tone(44100, 2, 3.0), 2));
    }
    MP4FileHandle f = MP4Read(mp4.c_str());
    ASSERT_NE(f, nullptr);
    MP4TrackId t = MP4FindTrackId(f, 0, MP4_AUDIO_TRACK_TYPE);
    // MPEG-4 audio type 2 is AAC LC, the result of the profile value 4 stored above.
    EXPECT_EQ(MP4GetTrackAudioMpeg4Type(f, t), 2);
    EXPECT_NEAR(double(MP4GetTrackBitRate(f, t)), 128000.0, 16000.0);
    MP4Close(f);
    // Saving must write back the loaded 128 and not the built-in 64.
    ASSERT_TRUE(ReadWord(DefaultsKey(first), "DefBitRate", &v));
    EXPECT_EQ(v, 128u);
    {
        Plugin plugin;
        // The second product has no saved values, so it gets the built-in 64 and not the first
        // product's 128.
        Session s(second);
    }
    ASSERT_TRUE(ReadWord(DefaultsKey(second), "DefBitRate", &v));
    EXPECT_EQ(v, 64u);
}

// A component keeps the host of its first Initialize: the encoder saves its
// defaults under that host's key, never under a later one's. ConfigureItems
// refuses, without a dialog, any list with an item that is no encoder session.
TEST(Host, ComponentsKeepTheFirstHostAndOnlySessionsAreConfigured) {
    HostObject first, later;
    first.product = "First Burner " + std::to_string(GetTickCount());
    later.product = first.product + " Later";
    // Both keys are removed first, so a value found at the end was written by this test.
    for (const HostObject* h : {&first, &later}) RegDeleteKeyA(HKEY_CURRENT_USER, DefaultsKey(*h).c_str());
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    {
        Session s(first);
        ASSERT_NE(s.encoder, nullptr);
        // A second Initialize reports success but must not change the host. The registry checks at
        // the end show which one was kept.
        EXPECT_TRUE(s.encoder->Initialize(later.Unknown(), nullptr));
        EXPECT_TRUE(s.reader->Initialize(later.Unknown(), nullptr));
        AudioFormatRecord format{44100, 16, 2, {}};
        IUnknown* session = nullptr;
        ASSERT_TRUE(s.encoderFactory()->CreateEncoder(&session, &format, nullptr));
        // The host object serves as an item that is certainly no encoder session.
        IUnknown* stranger = later.Unknown();
        IUnknown* mixed[] = {session, stranger};
        EXPECT_FALSE(s.encoderFactory()->ConfigureItems(&stranger, 1));
        // A valid session in first place must not save the list. No dialog handler is waiting in
        // this test, so a dialog that opened would have nothing to close it.
        EXPECT_FALSE(s.encoderFactory()->ConfigureItems(mixed, 2));
        EXPECT_FALSE(s.encoderFactory()->ConfigureItems(nullptr, 1));
        EXPECT_FALSE(s.encoderFactory()->ConfigureItems(mixed, 0));
        // The refused calls must not have kept a reference to the session.
        EXPECT_EQ(session->Release(), 0u);
    }
    DWORD v = 0;
    // Read after the session has closed, by which time the defaults are saved: under the first
    // host's key and not under the later one's.
    EXPECT_TRUE(ReadWord(DefaultsKey(first), "DefBitRate", &v));
    EXPECT_FALSE(ReadWord(DefaultsKey(later), "DefBitRate", &v));
    EXPECT_EQ(plugin.readyToFinish(), 1);
}

// Loading the plug-in appends the shared folder to PATH: the registry's
// "Lib" value, else the plug-in's own folder.
TEST(Host, LoadingExtendsPathWithTheSharedFolder) {
    auto path = [] {
        // Called without a buffer, the function returns the size needed. The extra byte also
        // leaves a valid empty string when PATH does not exist and the result is 0.
        std::vector<char> text(GetEnvironmentVariableA("PATH", nullptr, 0) + 1, '\0');
        GetEnvironmentVariableA("PATH", text.data(), DWORD(text.size()));
        return std::string(text.data());
    };
    const std::string before = path();
    {
        Plugin plugin;
        ASSERT_TRUE(plugin.Loaded());
        char file[MAX_PATH] = {};
        GetModuleFileNameA(plugin.module_, file, MAX_PATH);
        std::string folder(file);
        // Cuts the path at its last backslash, leaving the folder without a trailing separator,
        // which is the form expected in PATH.
        folder.resize(folder.find_last_of('\\'));
        EXPECT_EQ(path(), before + ";" + folder);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brenmor\\Shared", &key), ERROR_SUCCESS);
    const char shared[] = "C:\\vela shared test";
    // sizeof includes the terminating zero, as a REG_SZ value needs.
    RegSetValueExA(key, "Lib", 0, REG_SZ, reinterpret_cast<const BYTE*>(shared), sizeof shared);
    // Puts PATH back to its starting text, so the second load is also compared against before
    // alone.
    SetEnvironmentVariableA("PATH", before.c_str());
    {
        Plugin plugin;
        ASSERT_TRUE(plugin.Loaded());
        EXPECT_EQ(path(), before + ";" + shared);
    }
    // The value is machine-wide and outlives the test. Left in place, it would replace the
    // plug-in's own folder in later loads.
    RegDeleteValueA(key, "Lib");
    RegCloseKey(key);
    SetEnvironmentVariableA("PATH", before.c_str());
}

TEST(Host, RepeatedLoadingLeavesNothingHeld) {
    HostObject host;
    for (int i = 0; i < 20; ++i) {
        Plugin plugin;
        ASSERT_TRUE(plugin.Loaded()) << i;
        {
            // The block releases the session before the plug-in is asked whether it can finish.
            Session s(host);
            ASSERT_NE(s.encoder, nullptr);
        }
        EXPECT_EQ(plugin.readyToFinish(), 1) << i;
    }
    // Checked after the last round, so a reference to the host kept by each load would have added
    // up.
    EXPECT_EQ(host.count, 1);
}

namespace {

// Creates the key if needed, so defaults can be prepared before the plug-in first runs for this
// host. A failed ASSERT leaves only this helper and does not stop the calling test.
void SetDefault(const HostObject& h, const char* name, DWORD value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, DefaultsKey(h).c_str(), &k), ERROR_SUCCESS);
    RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4);
    RegCloseKey(k);
}

// Looks the file up through its Windows path. A folder counts as existing too.
bool Exists(const std::string& unixPath) {
    return GetFileAttributesA(WinePath(unixPath).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

TEST(Host, AdtsOnlyExportAndHintTrackFromTheDefaults) {
    HostObject host;
    // A product name of its own keeps these settings away from the defaults the other tests use.
    host.product = "Adts Burner " + std::to_string(GetTickCount());
    SetDefault(host, "DefExportAAC", 1);
    SetDefault(host, "DefAacProfile", 4);
    SetDefault(host, "DefVbrMode", 0);
    SetDefault(host, "DefBitRate", 128);
    // The second dot is there to show that only the last extension is replaced: adts.only.mp4
    // becomes adts.only.aac.
    std::string mp4 = TempFolder() + "/adts.only.mp4";
    {
        Plugin plugin;
        ASSERT_TRUE(plugin.Loaded());
        Session s(host);
        ASSERT_TRUE(ExportThroughSession(s, mp4, Tone(44100, 2, 1.0), 2));
    }
    // The ADTS copy takes the file name's extension; the MP4 this export made is gone.
    EXPECT_FALSE(Exists(mp4));
    ASSERT_TRUE(Exists(TempFolder() + "/adts.only.aac"));
    if (test_support::have_program("ffprobe")) {
        auto r = test_support::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,profile", "-of",
                                    "default=nw=1:nk=1", TempFolder() + "/adts.only.aac"});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "aac\nLC\n");
    }
    // Changed while no plug-in is loaded, so the next load picks it up. The ADTS-only setting must
    // be off again, or no MP4 would remain to look for the hint track in.
    SetDefault(host, "DefExportAAC", 0);
    SetDefault(host, "DefHintForStreaming", 1);
    {
        Plugin plugin;
        Session s(host);
        ASSERT_TRUE(ExportThroughSession(s, mp4, Tone(44100, 2, 1.0), 2));
    }
    MP4FileHandle f = MP4Read(mp4.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(MP4GetNumberOfTracks(f, MP4_HINT_TRACK_TYPE), 1u);
    MP4Close(f);
}

TEST(Host, SurroundImportNeedsTheHostsPermission) {
    if (!test_support::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    std::string m4a = TempFolder() + "/six.m4a";
    // ffmpeg makes the source: one second of a 440 Hz tone in six channels, since the file must
    // have more than two.
    auto made = test_support::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=1", "-ac", "6", "-c:a",
                                   "aac", "-y", m4a});
    ASSERT_EQ(made.status, 0) << made.err;
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    for (bool allowed : {false, true}) {
        // A new host for each round, so its count of queries starts afresh.
        HostObject host;
        host.multichannel = allowed;
        Session s(host);
        IUnknown* out = nullptr;
        // Opening succeeds with or without permission, and the format already reports six
        // channels. Only Start is refused.
        ASSERT_TRUE(s.readerFactory()->OpenReader(WinePath(m4a).c_str(), &out, 0, 0, nullptr));
        auto* control = Query<IStreamControl>(out, IID_IStreamControl);
        auto* source = Query<IPcmSource>(out, IID_IPcmSource);
        AudioFormatRecord format{};
        source->GetFormat(&format);
        EXPECT_EQ(format.channels, 6);
        EXPECT_EQ(control->Start(nullptr), allowed);
        // The host is asked exactly once over opening and starting, whatever it answers.
        EXPECT_EQ(host.featureQueries, 1);
        if (allowed) {
            std::vector<int16_t> buffer(6 * 4096);
            int bytes = 0, status = 0;
            EXPECT_TRUE(source->Read(buffer.data(), int(buffer.size() * 2), &bytes, &status, nullptr));
            // Six channels of 16 bits make 12 bytes a frame, so a read must return whole frames
            // only.
            EXPECT_EQ(bytes % 12, 0);
            EXPECT_TRUE(control->Finish(nullptr));
        }
        control->Release();
        source->Release();
        // Also reached after a refused Start, which must not leave a reference behind.
        EXPECT_EQ(out->Release(), 0u);
    }
}
