// The plug-in's dialogs: the file details (4003) of a reader session.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "framework/app.h"
#include "framework/translate.h"
#include "mfc/mfc.h"
#include "nls_translator.h"
#include "resource.h"
#include "sessions.h"
#include "velaplug/details_text.h"

namespace velaplug {

// Shows a session's file data and tags, lets the user edit the tags, and adds buttons supplied by
// the host. Edits stay in the controls until Save, which has the session take them over through
// ApplyToSession and then writes the tags. The object lives on the stack of ShowDetailsDialog for
// one modal run.
class CFileDetailsDialog : public CDialog {
public:
    explicit CFileDetailsDialog(CAacReaderSession* session) : CDialog(IDD_FILE_DETAILS), session_(session) {
        void* p = nullptr;
        // The query hands over a reference, which the destructor releases. If it fails, details_
        // stays null and OnInitDialog cancels the dialog.
        if (session_ && SUCCEEDED(session_->QueryInterface(IID_IFileDetails, &p))) details_ = static_cast<IFileDetails*>(p);
    }
    ~CFileDetailsDialog() override {
        if (details_) details_->Release();
    }
    BOOL OnInitDialog() override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;
    bool OnDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    bool ApplyToSession();

private:
    void SetModified(bool modified);
    void AddHostButtons();
    // Text beyond 1023 characters is cut off.
    std::string Field(int id) const {
        char text[1024] = {};
        GetDlgItemTextA(m_hWnd, id, text, sizeof text);
        return text;
    }
    // A returned host carries a reference that the caller must release; null means that there is
    // no host.
    IHostDetailsExtension* Host() const {
        IHostDetailsExtension* host = nullptr;
        if (details_ && details_->GetDetailsHost(&host)) return host;
        return nullptr;
    }

    CAacReaderSession* session_;
    IFileDetails* details_ = nullptr;
    // The number the host reported, used as the range of command ids. It can exceed the number of
    // windows in buttons_, since some buttons may be skipped.
    int hostButtons_ = 0;
    bool modified_ = false;
    std::vector<HWND> buttons_;
    std::unique_ptr<CNlsDialogTranslator> translator_;
};

BOOL CFileDetailsDialog::OnInitDialog() {
    TranslateWindow(m_hWnd);
    CDialog::OnInitDialog();
    if (!session_ || !details_) {
        EndDialog(IDCANCEL);
        return TRUE;
    }
    translator_ = CreateHostDialogTranslator();
    if (translator_) translator_->Apply(m_hWnd);
    ImportSession& core = session_->Core();
    SetDlgItemTextA(m_hWnd, IDC_DETAILS_PATH, session_->GetPath());
    SetDlgItemTextA(m_hWnd, IDC_DETAILS_SIZE, GroupedFileSize(core.FileSize()).c_str());
    SetDlgItemTextA(m_hWnd, IDC_DETAILS_DATE, LocalDateText(core.LastWriteTime()).c_str());
    SetDlgItemTextA(m_hWnd, IDC_DETAILS_TITLE, session_->GetTitle());
    SetDlgItemTextA(m_hWnd, IDC_DETAILS_ARTIST, session_->GetArtist());
    SetDlgItemTextA(m_hWnd, IDC_DETAILS_ALBUM, session_->GetAlbum());
    SetDlgItemTextA(m_hWnd, IDC_DETAILS_YEAR, session_->GetYear());
    SetDlgItemTextA(m_hWnd, IDC_DETAILS_GENRE, session_->GetGenre());
    int track = session_->GetTrackNumber();
    char trackText[16] = "";
    // Track numbers count from zero in the session and from one on screen. A negative number means
    // none and leaves the field empty.
    if (track >= 0) std::snprintf(trackText, sizeof trackText, "%d", track + 1);
    SetDlgItemTextA(m_hWnd, IDC_DETAILS_TRACK, trackText);
    SendDlgItemMessageA(m_hWnd, IDC_DETAILS_YEAR, EM_LIMITTEXT, 4, 0);
    int tab = 80;
    SendDlgItemMessageA(m_hWnd, IDC_DETAILS_FORMAT, EM_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&tab));
    const auto& f = core.Format();
    SetDlgItemTextA(m_hWnd, IDC_DETAILS_FORMAT,
                    DataFormatText(f.sampleRate, f.channels, f.bitsPerSample, core.AverageBitRate()).c_str());
    AddHostButtons();
    // This comes last because setting the edit fields above sends EN_CHANGE, which marks the
    // dialog as modified.
    SetModified(false);
    return TRUE;
}

// Continues the column formed by the Close and Save buttons downwards, copying their size, style
// and font, and then enlarges the dialog if the new buttons need room.
void CFileDetailsDialog::AddHostButtons() {
    IHostDetailsExtension* host = Host();
    if (!host) return;
    hostButtons_ = host->GetButtonCount();
    HWND close = GetDlgItem(m_hWnd, IDOK), save = GetDlgItem(m_hWnd, IDC_DETAILS_SAVE);
    RECT closeRect, saveRect;
    GetWindowRect(close, &closeRect);
    GetWindowRect(save, &saveRect);
    // Window rectangles are in screen coordinates, while child windows are placed in client
    // coordinates.
    MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&closeRect), 2);
    MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&saveRect), 2);
    int step = saveRect.top - closeRect.top;
    // Save may be disabled at this moment, and the copies must not inherit that.
    LONG style = GetWindowLongA(save, GWL_STYLE) & ~WS_DISABLED;
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(close, WM_GETFONT, 0, 0));
    int bottom = saveRect.bottom;
    for (int i = 0; i < hostButtons_; ++i) {
        IHostDetailsButton* b = nullptr;
        if (!host->GetButton(i, &b) || !b) continue;
        const char* cls = b->GetWindowClass();
        if (cls && lstrcmpiA(cls, "BUTTON") == 0) {
            // The position follows the loop index, so a skipped button leaves a gap. With Close at
            // 10 and Save at 34 the step is 24, and the first two host buttons stand at 58 and 82.
            int top = saveRect.top + (i + 1) * step;
            HWND w = CreateWindowExA(0, "BUTTON", b->GetCaption(), DWORD(style), closeRect.left, top,
                                     closeRect.right - closeRect.left, saveRect.bottom - saveRect.top, m_hWnd,
                                     reinterpret_cast<HMENU>(INT_PTR(ID_HOST_BUTTON_FIRST + b->GetIndex())),
                                     AfxGetInstanceHandle(), nullptr);
            if (w) {
                SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
                ShowWindow(w, SW_SHOW);
                buttons_.push_back(w);
                bottom = top + (saveRect.bottom - saveRect.top);
            }
        }
        b->Release();
    }
    RECT client;
    GetClientRect(m_hWnd, &client);
    // The margin below Save is kept below the last added button.
    int gap = client.bottom - saveRect.bottom;
    if (bottom + gap > client.bottom) {
        // Only the client height is known, so it is converted to an outer height with frame and
        // caption; the width stays as it is.
        RECT want{0, 0, client.right, bottom + gap}, window;
        AdjustWindowRectEx(&want, DWORD(GetWindowLongA(m_hWnd, GWL_STYLE)), FALSE,
                           DWORD(GetWindowLongA(m_hWnd, GWL_EXSTYLE)));
        GetWindowRect(m_hWnd, &window);
        SetWindowPos(m_hWnd, nullptr, 0, 0, window.right - window.left, want.bottom - want.top,
                     SWP_NOMOVE | SWP_NOZORDER);
    }
    host->Release();
}

// Keeps the flag, the Save button and the host in step, so changes should go through here and not
// to modified_ directly.
void CFileDetailsDialog::SetModified(bool modified) {
    modified_ = modified;
    EnableWindow(GetDlgItem(m_hWnd, IDC_DETAILS_SAVE), modified);
    if (IHostDetailsExtension* host = Host()) {
        host->OnModifiedChanged(modified);
        host->Release();
    }
}

// Copies the fields into the session without writing the file. Both interfaces are obtained before
// the first value is set, so a failed query changes nothing.
bool CFileDetailsDialog::ApplyToSession() {
    if (!m_hWnd || !session_) return false;
    void *w = nullptr, *n = nullptr;
    if (FAILED(session_->QueryInterface(IID_ITagWriter, &w))) return false;
    if (FAILED(session_->QueryInterface(IID_ITrackNumber, &n))) {
        static_cast<IUnknown*>(w)->Release();
        return false;
    }
    auto* writer = static_cast<ITagWriter*>(w);
    auto* number = static_cast<ITrackNumber*>(n);
    writer->SetArtist(Field(IDC_DETAILS_ARTIST).c_str());
    writer->SetTitle(Field(IDC_DETAILS_TITLE).c_str());
    writer->SetAlbum(Field(IDC_DETAILS_ALBUM).c_str());
    writer->SetYear(Field(IDC_DETAILS_YEAR).c_str());
    writer->SetGenre(Field(IDC_DETAILS_GENRE).c_str());
    std::string track = Field(IDC_DETAILS_TRACK);
    // "3" is stored as 2. An empty field gives -1, and so does "0" or text without a leading
    // number, because atoi returns 0.
    number->SetTrackNumber(track.empty() ? -1 : std::atoi(track.c_str()) - 1);
    writer->Release();
    number->Release();
    return true;
}

// Returns true for commands handled here and false for the rest, such as the standard buttons.
bool CFileDetailsDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    int id = LOWORD(wParam), code = HIWORD(wParam);
    if (id >= ID_HOST_BUTTON_FIRST && id - ID_HOST_BUTTON_FIRST < hostButtons_) {
        if (IHostDetailsExtension* host = Host()) {
            host->OnButtonClicked(id - ID_HOST_BUTTON_FIRST);
            host->Release();
        }
        return true;
    }
    if (code == EN_CHANGE) {
        switch (id) {
        case IDC_DETAILS_TITLE:
        case IDC_DETAILS_ARTIST:
        case IDC_DETAILS_ALBUM:
        case IDC_DETAILS_TRACK:
        case IDC_DETAILS_YEAR:
        case IDC_DETAILS_GENRE: SetModified(true); return true;
        default: break;
        }
    }
    if (id == IDC_DETAILS_SAVE && code == BN_CLICKED) {
        IHostDetailsExtension* host = Host();
        // The host can veto saving; without a host it is allowed.
        bool allowed = !host || host->CanSave();
        if (host) host->Release();
        if (!allowed) return true;
        // The fields are taken over first, and the tags are written only if that succeeded. On
        // failure the dialog stays modified, so Save remains available for another try.
        if (details_->ApplyDetailsDialog() && details_->WriteTags())
            SetModified(false);
        else
            AfxMessageBox(IDS_CANT_SAVE_TAGS_TEXT, MB_OK | MB_ICONERROR);
        return true;
    }
    return false;
}

bool CFileDetailsDialog::OnDialogMessage(UINT message, WPARAM, LPARAM, LRESULT*) {
    // The parent gets this message while its children still exist, so the buttons and the
    // translator are released before the window is gone. Returning false leaves the message to the
    // normal handling.
    if (message == WM_DESTROY) {
        for (HWND b : buttons_) DestroyWindow(b);
        buttons_.clear();
        translator_.reset();
    }
    return false;
}

bool CAacReaderSession::ShowDetailsDialog() {
    CFileDetailsDialog dialog(this);
    // The pointer is valid only while DoModal runs, which is when CloseDetailsDialog and
    // ApplyDetailsDialog can reach the dialog.
    detailsDialog_ = &dialog;
    dialog.DoModal();
    detailsDialog_ = nullptr;
    return true;
}

bool CAacReaderSession::CloseDetailsDialog() {
    if (!detailsDialog_) return false;
    // EndDialog only asks the modal loop to finish, so the window normally still exists afterwards
    // and ShowDetailsDialog clears the pointer later.
    HWND window = detailsDialog_->GetSafeHwnd();
    ::EndDialog(window, IDCANCEL);
    return IsWindow(window) != FALSE;
}

// Fails when no dialog is open.
bool CAacReaderSession::ApplyDetailsDialog() { return detailsDialog_ && detailsDialog_->ApplyToSession(); }

}  // namespace velaplug
