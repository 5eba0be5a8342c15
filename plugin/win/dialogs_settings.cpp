// The encoder settings (5000) with its presets, and the bit-rate calculator
// (5009) it opens.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "framework/translate.h"
#include "mfc/mfc.h"
#include "nls_translator.h"
#include "resource.h"
#include "sessions.h"

namespace velaplug {
namespace {

// This is the drop-down list: a selection index is an index here, and the presets refer to entries
// by position, so a new rate in the middle shifts their meaning.
constexpr int kBitRates[20] = {16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 388, 448};
// 16 and 448 kbit/s are the 2 and 56 KB/s below times 8, so the two pairs have to change together.
constexpr int kMinKbps = 16, kMaxKbps = 448, kFallbackKbps = 128;
// The encoder reaches 2 to 56 KB/s.
constexpr double kMinKBps = 2, kMaxKBps = 56;

// With a constant rate, value indexes kBitRates, so {false, 9, true} is 80 kbit/s; with a variable
// one it is the level, counted from 0.
struct Preset {
    bool variable;
    int value;  // bit-rate list index or VBR level
    bool he;
};
// List entries 1 to 16.
constexpr Preset kPresets[16] = {
    {false, 4, true},  {false, 6, true},  {false, 8, true}, {false, 9, true}, {false, 10, false}, {false, 12, false},
    {false, 14, false}, {true, 0, true},  {true, 1, true},  {true, 3, true},  {true, 2, false},   {true, 3, false},
    {true, 4, false},  {true, 5, false},  {true, 6, false}, {true, 7, false},
};

// A rate out of range becomes 128, not the nearest limit. This also turns the -1 of an empty
// selection into 128.
int ClampedKbps(int kbps) { return kbps < kMinKbps || kbps > kMaxKbps ? kFallbackKbps : kbps; }

// HE needs either a low VBR level or 8 to 48 kbit/s per channel.
bool HeOffered(bool variable, int vbrLevel, int kbps, int channels) {
    // With a variable rate, bit rate and channel count play no part.
    if (variable) return vbrLevel <= 3;
    // For stereo, 96 gives 48 and is allowed, while 112 gives 56 and is not. The -1 of an empty
    // selection falls below 8 and is refused.
    int perChannel = kbps / std::max(channels, 1);
    return perChannel >= 8 && perChannel <= 48;
}

// The zeroed buffer reads as an empty text if the lookup leaves it untouched.
std::string Translated(UINT id) {
    char text[512] = {};
    LoadTranslatedString(AfxGetInstanceHandle(), id, text, sizeof text);
    return text;
}

// A box's number as atoi reads it, but saturating: a size beyond what an int
// holds is a huge size, not one wrapped round to a negative or small one.
long long Number(HWND dialog, int id) {
    constexpr long long kLargest = 1000000000000000;  // far beyond any size or rate, exact in a double
    char text[32] = {};
    GetDlgItemTextA(dialog, id, text, sizeof text);
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    long long value = 0;
    // The cap is applied after each digit, so value * 10 stays near 1e16, well inside a long long.
    // Reading stops at the first other character: "12.5" gives 12, an empty box 0.
    for (; *p >= '0' && *p <= '9'; ++p) value = std::min(value * 10 + (*p - '0'), kLargest);
    return negative ? -value : value;
}

// The rate in kbit/s that fits `sizeKB` into `seconds`, rounded up as the
// calculator rounds, within the list's range.
int FitKbps(long long sizeKB, double seconds) {
    // seconds must be above zero, which the callers check. 2900 KB over 180 s need 128.9 and give
    // 129 kbit/s. The clamp works on the double, so an enormous size is cut to 448 before the
    // conversion to int.
    return int(std::clamp(std::ceil(double(sizeKB) * 8 / seconds), double(kMinKbps), double(kMaxKbps)));
}

void SetNumber(HWND dialog, int id, long long value) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld", value);
    SetDlgItemTextA(dialog, id, text);
}

// Converts a time, a rate and a size for the selected items; the settings
// dialog reads back rate and size after "Apply".
class CBitRateCalculatorDialog : public CDialog {
public:
    CBitRateCalculatorDialog() : CDialog(IDD_BITRATE_CALCULATOR) {}
    BOOL OnInitDialog() override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;
    // Cancelling clears applied, which makes the settings dialog ignore the numbers even if they
    // were changed.
    void OnCancel() override {
        applied = 0;
        EndDialog(IDCANCEL);
    }
    bool OnDialogMessage(UINT message, WPARAM, LPARAM, LRESULT*) override {
        // The translator goes with the window; the dialog object lives on while RunCalculator
        // reads its results.
        if (message == WM_DESTROY) translator_.reset();
        return false;
    }

    // Set by RunCalculator before DoModal, as is bitRate; OnInitDialog fills the boxes from these
    // two.
    double totalSeconds = 0;
    // In kbit/s, while size is in KB.
    int32_t bitRate = 0;
    int32_t size = 0;
    int32_t applied = 0;

private:
    void RateEntered();
    void SizeEntered();
    std::unique_ptr<CNlsDialogTranslator> translator_;
};

BOOL CBitRateCalculatorDialog::OnInitDialog() {
    TranslateWindow(m_hWnd);
    CDialog::OnInitDialog();
    translator_ = CreateHostDialogTranslator();
    if (translator_) translator_->Apply(m_hWnd);
    // Hours of the day: a day or more wraps round.
    std::tm t{};
    // The bounds come before the cast, since a double too large for long long has no defined
    // result. 3725 s show as 01:02:05, and 90000 s, 25 hours, as 01:00:00.
    long long whole = totalSeconds > 0 && totalSeconds < 1e15 ? (long long)(totalSeconds) : 0;
    t.tm_hour = int(whole / 3600 % 24);
    t.tm_min = int(whole / 60 % 60);
    t.tm_sec = int(whole % 60);
    char text[32];
    std::strftime(text, sizeof text, "%H:%M:%S", &t);
    SetDlgItemTextA(m_hWnd, IDC_CALC_TIME, text);
    applied = 0;
    // The size follows from the rate: 128 kbit/s are 16 KB/s, over 180 s 2880 KB. It replaces a
    // size set by the caller.
    size = int32_t(bitRate * 0.125 * totalSeconds);
    SetNumber(m_hWnd, IDC_CALC_BITRATE, bitRate);
    SetNumber(m_hWnd, IDC_CALC_SIZE, size);
    return TRUE;
}

// Takes the rate box as given and derives the size. 500 is cut to 56 KB/s and written back as 448;
// an empty box reads as 0 and becomes 16.
void CBitRateCalculatorDialog::RateEntered() {
    double rate = std::clamp(Number(m_hWnd, IDC_CALC_BITRATE) / 8.0, kMinKBps, kMaxKBps);
    bitRate = int32_t(std::ceil(rate * 8));
    SetNumber(m_hWnd, IDC_CALC_BITRATE, bitRate);
    size = int32_t(rate * totalSeconds);
    SetNumber(m_hWnd, IDC_CALC_SIZE, size);
}

// The reverse of RateEntered. Over 200 s, 20000 KB would need 100 KB/s; the rate is cut to 56, and
// the boxes then show 11200 and 448.
void CBitRateCalculatorDialog::SizeEntered() {
    // Without a playing time every size is out of reach: the lowest rate.
    double rate = totalSeconds > 0 ? Number(m_hWnd, IDC_CALC_SIZE) / totalSeconds : kMinKBps;
    if (rate < kMinKBps) {
        rate = kMinKBps;
        SetNumber(m_hWnd, IDC_CALC_SIZE, (long long)(kMinKBps * totalSeconds));
    } else if (rate > kMaxKBps) {
        rate = kMaxKBps;
        SetNumber(m_hWnd, IDC_CALC_SIZE, (long long)(kMaxKBps * totalSeconds));
    }
    bitRate = int32_t(std::ceil(rate * 8));
    size = int32_t(rate * totalSeconds);
    SetNumber(m_hWnd, IDC_CALC_BITRATE, bitRate);
}

bool CBitRateCalculatorDialog::OnCommand(WPARAM wParam, LPARAM) {
    int id = LOWORD(wParam), code = HIWORD(wParam);
    // The numbers are worked out when the focus leaves a box, so a half-typed one isn't corrected
    // while it is being entered.
    if (code == EN_KILLFOCUS && id == IDC_CALC_BITRATE) {
        RateEntered();
        return true;
    }
    if (code == EN_KILLFOCUS && id == IDC_CALC_SIZE) {
        SizeEntered();
        return true;
    }
    if (id == IDC_CALC_APPLY && code == BN_CLICKED) {
        applied = 1;
        EndDialog(IDOK);
        return true;
    }
    return false;
}

// Edits the settings of one or more sessions through one set of controls. OnInitDialog fills them
// from the sessions, and OnOK writes the choices back to each, adjusted to its format. The session
// pointers are borrowed.
class CEncoderSettingsDialog : public CDialog {
public:
    // sessions must hold at least one entry: sessions_[0] is read without a check, and count is
    // raised to 1 to match.
    CEncoderSettingsDialog(ExportSession** sessions, int count)
        : CDialog(IDD_ENCODER_SETTINGS), sessions_(sessions), count_(count > 0 ? count : 1) {}
    BOOL OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    HWND Item(int id) const { return GetDlgItem(m_hWnd, id); }
    bool Checked(int id) const { return IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED; }
    void Check(int id, bool on) { CheckDlgButton(m_hWnd, id, on ? BST_CHECKED : BST_UNCHECKED); }
    void Enable(int id, bool on) { EnableWindow(Item(id), on); }
    int Selection(int id) const { return int(SendMessageA(Item(id), CB_GETCURSEL, 0, 0)); }
    void Select(int id, int index) { SendMessageA(Item(id), CB_SETCURSEL, WPARAM(index), 0); }
    void AddString(int id, const std::string& text) { SendMessageA(Item(id), CB_ADDSTRING, 0, LPARAM(text.c_str())); }
    int SelectedKbps() const {
        // No selection comes back as -1, which ClampedKbps turns into 128 and HeOffered refuses.
        int i = Selection(IDC_SET_BITRATE);
        return i >= 0 && i < 20 ? kBitRates[i] : -1;
    }
    // No selection counts as level 0.
    int VbrLevel() const { return std::max(Selection(IDC_SET_VBR_LEVEL), 0); }
    int FirstChannels() const { return sessions_[0]->Format().channels; }
    // Several sessions count as one playing time, so a target size covers them together.
    double TotalSeconds() const {
        double total = 0;
        for (int i = 0; i < count_; ++i) total += sessions_[i]->ExpectedSeconds();
        return total;
    }
    // The PNS box shows only where it helps; hidden, it is also cleared.
    void ShowPns(bool shown, bool check) {
        // Shown with check sets the tick, and shown without it leaves the tick as it was. Hiding
        // clears it, so that OnOK can't pick up a tick that isn't visible.
        ShowWindow(Item(IDC_SET_PNS), shown ? SW_SHOW : SW_HIDE);
        if (!shown || check) Check(IDC_SET_PNS, shown && check);
    }
    void SetFitMode();
    void RebuildProfiles();
    void SelectBitRate(int kbps) {
        // A rate missing from the list, such as a fitted 129, clears the selection.
        const int* at = std::find(std::begin(kBitRates), std::end(kBitRates), kbps);
        Select(IDC_SET_BITRATE, at == std::end(kBitRates) ? -1 : int(at - kBitRates));
    }
    // 128 kbit/s over 180 s make 128 * 180 / 8 = 2880 KB.
    void ShowSize(int kbps, double seconds) { SetNumber(m_hWnd, IDC_SET_SIZE, (long long)(kbps * seconds / 8)); }
    void FitCheckBoxes();
    void BitRateChanged();
    void VbrLevelChanged();
    void SizeLeft();
    void RunCalculator();
    void PresetChanged();

    ExportSession** sessions_;
    int count_;
};

void CEncoderSettingsDialog::RebuildProfiles() {
    // Read before the reset, which drops the selection with the entries.
    int remembered = Selection(IDC_SET_PROFILE);
    SendMessageA(Item(IDC_SET_PROFILE), CB_RESETCONTENT, 0, 0);
    AddString(IDC_SET_PROFILE, Translated(IDS_PROFILE_LC));
    Select(IDC_SET_PROFILE, 0);
    // The answer depends on the VBR button, the level and the rate, so those controls must be set
    // before this method is called. HE, when offered, is entry 1, the index other methods select
    // and test.
    if (HeOffered(Checked(IDC_SET_VBR), VbrLevel(), SelectedKbps(), FirstChannels())) {
        AddString(IDC_SET_PROFILE, Translated(IDS_PROFILE_HE));
        Select(IDC_SET_PROFILE, remembered);
    }
}

// CheckDlgButton changes one button and leaves the rest of the group, so the other two are cleared
// by hand.
void CEncoderSettingsDialog::SetFitMode() {
    Check(IDC_SET_FIT, true);
    Check(IDC_SET_CBR, false);
    Check(IDC_SET_VBR, false);
    Enable(IDC_SET_BITRATE, false);
    Enable(IDC_SET_VBR_LEVEL, false);
    Enable(IDC_SET_SIZE, true);
}

BOOL CEncoderSettingsDialog::OnInitDialog() {
    TranslateWindow(m_hWnd);
    CDialog::OnInitDialog();
    // The lists are filled before anything is selected, since an entry that isn't there can't be.
    // Their order matters: the index is later stored as level or quality.
    for (int i = 0; i < 8; ++i) AddString(IDC_SET_VBR_LEVEL, Translated(IDS_VBR_LEVEL_FIRST + i));
    for (int i = 0; i < 2; ++i) AddString(IDC_SET_QUALITY, Translated(IDS_QUALITY_FIRST + i));
    for (int rate : kBitRates) AddString(IDC_SET_BITRATE, std::to_string(rate));
    // Entry 0 stands for no preset; 1 to 16 match kPresets.
    for (int i = 0; i < 17; ++i) AddString(IDC_SET_PRESET, Translated(IDS_PRESET_FIRST + i));
    Select(IDC_SET_PRESET, 0);
    Select(IDC_SET_VBR_LEVEL, 4);
    Enable(IDC_SET_VBR_LEVEL, false);

    // One session with several channels is enough to enable the box, and one of those with the
    // setting to tick it. OnOK leaves mono sessions out again.
    bool multiChannel = false, downmix = false;
    for (int i = 0; i < count_; ++i) {
        if (sessions_[i]->Format().channels > 1) {
            multiChannel = true;
            downmix = downmix || sessions_[i]->Settings()[Downmix] == 1;
        }
    }
    Enable(IDC_SET_DOWNMIX, multiChannel);
    Check(IDC_SET_DOWNMIX, multiChannel && downmix);

    // The same controls are set for each session in turn, so with several the last one's values
    // remain. Rate and fit mode are settled after the loop.
    for (int i = 0; i < count_; ++i) {
        const EncoderSettingsBlock& s = sessions_[i]->Settings();
        SelectBitRate(s[BitRate]);
        bool variable = s[VbrMode] != 0;
        Check(IDC_SET_VBR, variable);
        Check(IDC_SET_CBR, !variable);
        Enable(IDC_SET_BITRATE, !variable);
        Enable(IDC_SET_VBR_LEVEL, variable);
        // VbrMode is 0 for a constant rate and level + 3 otherwise, so level 4 is stored as 7.
        if (variable) {
            Select(IDC_SET_VBR_LEVEL, s[VbrMode] - 3);
            ShowPns(s[VbrMode] - 3 <= 3, false);
        } else {
            ShowPns(s[BitRate] <= 96, s[UsePNS] == 1);
        }
        // This must follow the rate, level and buttons, which decide whether HE is offered, and
        // precede the profile's selection, which needs the entry to exist.
        RebuildProfiles();
        Select(IDC_SET_PROFILE, s[AacProfile] == kProfileHe ? 1 : 0);
        Select(IDC_SET_QUALITY, s[CodecQuality]);
        if (s[UsePNS] == 1) Check(IDC_SET_PNS, true);
        Check(IDC_SET_HINT, s[HintForStreaming] == 1);
        Check(IDC_SET_MUX, s[MuxIntoVideo] == 1);
        Check(IDC_SET_EXPORT, s[ExportAAC] == 1);
    }

    double seconds = TotalSeconds();
    // Without a playing time a size can't be turned into a rate, so fitting and the calculator are
    // both disabled.
    Enable(IDC_SET_FIT, seconds > 0);
    Enable(IDC_SET_CALCULATOR, seconds > 0);
    if (seconds > 0)
        ShowSize(ClampedKbps(sessions_[0]->Settings()[BitRate]), seconds);
    else
        SetDlgItemTextA(m_hWnd, IDC_SET_SIZE, "0");

    // Sessions with different rates leave the list without a selection. Fit mode is taken up only
    // if every session has it, and after the loop above, whose buttons it overrides.
    bool sameRate = true, allFit = true;
    for (int i = 0; i < count_; ++i) {
        sameRate = sameRate && sessions_[i]->Settings()[BitRate] == sessions_[0]->Settings()[BitRate];
        allFit = allFit && sessions_[i]->Settings()[FitToSize] == 1;
    }
    if (sameRate)
        SelectBitRate(sessions_[0]->Settings()[BitRate]);
    else
        Select(IDC_SET_BITRATE, -1);
    if (allFit) {
        SetFitMode();
        ShowSize(sessions_[count_ - 1]->Settings()[BitRate], seconds);
    }
    FitCheckBoxes();
    return TRUE;
}

// Translated texts may be longer than the template's boxes.
void CEncoderSettingsDialog::FitCheckBoxes() {
    HDC dc = GetDC(m_hWnd);
    // Text is measured in the font selected into the DC. The old font has to be back before the DC
    // is released.
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    int rightmost = 0;
    for (int id : {IDC_SET_PNS, IDC_SET_HINT, IDC_SET_MUX, IDC_SET_EXPORT, IDC_SET_DOWNMIX}) {
        HWND box = Item(id);
        char text[256] = {};
        ::GetWindowTextA(box, text, sizeof text);
        SIZE extent{};
        GetTextExtentPoint32A(dc, text, lstrlenA(text), &extent);
        RECT r;
        GetWindowRect(box, &r);
        // GetWindowRect gives screen coordinates; mapping two points makes the whole rectangle
        // relative to the dialog.
        MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
        // Room for the text, the check mark and 4 pixels. SWP_NOMOVE makes the call below ignore
        // its zero position.
        int width = extent.cx + GetSystemMetrics(SM_CXMENUCHECK) + 4;
        SetWindowPos(box, nullptr, 0, 0, width, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
        rightmost = std::max(rightmost, int(r.left) + width);
    }
    SelectObject(dc, old);
    ReleaseDC(m_hWnd, dc);
    HWND group = Item(IDC_SET_PRESET_GROUP);
    RECT g;
    GetWindowRect(group, &g);
    MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&g), 2);
    if (rightmost + 8 >= g.right)
        SetWindowPos(group, nullptr, 0, 0, rightmost + 8 - g.left, g.bottom - g.top, SWP_NOMOVE | SWP_NOZORDER);
    RECT client, window;
    GetClientRect(m_hWnd, &client);
    // Widens the window by what the client area lacks: with rightmost 400 and a client width of
    // 410 that is 400 + 24 - 410 = 14 pixels.
    if (rightmost + 24 >= client.right) {
        GetWindowRect(m_hWnd, &window);
        SetWindowPos(m_hWnd, nullptr, 0, 0, window.right - window.left + rightmost + 24 - client.right,
                     window.bottom - window.top, SWP_NOMOVE | SWP_NOZORDER);
    }
}

void CEncoderSettingsDialog::BitRateChanged() {
    // If the first session has PNS stored, the box is ticked again whenever it is shown here;
    // otherwise a visible box keeps its current tick.
    ShowPns(SelectedKbps() <= 96, sessions_[0]->Settings()[UsePNS] == 1);
    RebuildProfiles();
}

void CEncoderSettingsDialog::VbrLevelChanged() {
    ShowPns(VbrLevel() <= 3, sessions_[0]->Settings()[UsePNS] == 1);
    RebuildProfiles();
}

void CEncoderSettingsDialog::SizeLeft() {
    double seconds = TotalSeconds();
    if (seconds <= 0) return;  // no time to fit into: the box is disabled then
    // Rounded up to whole KB/s before the range test: over 100 s, 5600 KB is 56 and passes, while
    // 5601 gives 57 and is set back to 5600.
    double rate = std::ceil(Number(m_hWnd, IDC_SET_SIZE) / seconds);
    if (rate >= kMinKBps && rate <= kMaxKBps) return;
    char text[256];
    std::snprintf(text, sizeof text,
                  "Bit rate you are requesting can't be achieved with this version of the AAC encoder!\n"
                  "Valid file size varies from: ~ %d to  ~ %d",
                  int(kMinKBps * seconds), int(kMaxKBps * seconds));
    MessageBoxA(m_hWnd, text, "Warning!", MB_OK | MB_ICONWARNING);
    SetNumber(m_hWnd, IDC_SET_SIZE, (long long)((rate < kMinKBps ? kMinKBps : kMaxKBps) * seconds));
}

void CEncoderSettingsDialog::RunCalculator() {
    double seconds = TotalSeconds();
    // With nothing selected, -1 becomes 16 here. In fit mode the size box decides instead, as the
    // rate list is disabled then.
    int kbps = std::clamp(SelectedKbps(), kMinKbps, kMaxKbps);
    if (Checked(IDC_SET_FIT) && seconds > 0) kbps = FitKbps(Number(m_hWnd, IDC_SET_SIZE), seconds);
    CBitRateCalculatorDialog calculator;
    calculator.totalSeconds = seconds;
    calculator.bitRate = kbps;
    calculator.size = int32_t(std::clamp<long long>(Number(m_hWnd, IDC_SET_SIZE), 0, INT32_MAX));
    calculator.DoModal();
    if (calculator.applied != 1) return;
    // OnOK works the rate out again from this box: 2880 KB over 180 s lead back to 128 kbit/s.
    SetNumber(m_hWnd, IDC_SET_SIZE, calculator.size);
    for (int i = 0; i < count_; ++i) {
        sessions_[i]->Settings()[BitRate] = calculator.bitRate;
        sessions_[i]->Settings()[FitToSize] = 1;
    }
    SetFitMode();
}

void CEncoderSettingsDialog::PresetChanged() {
    int entry = Selection(IDC_SET_PRESET);
    // Entry 0 and an empty selection (-1) leave the controls as they are.
    if (entry < 1 || entry > 16) return;
    const Preset& p = kPresets[entry - 1];
    Check(IDC_SET_FIT, false);
    Check(IDC_SET_CBR, !p.variable);
    Check(IDC_SET_VBR, p.variable);
    Enable(IDC_SET_BITRATE, !p.variable);
    Enable(IDC_SET_VBR_LEVEL, p.variable);
    Enable(IDC_SET_SIZE, false);
    // The order counts: the value must be in place before RebuildProfiles decides on HE, and the
    // HE entry must exist before it is selected. BitRateChanged rebuilds once more and restores
    // the profile if HE is still offered.
    Select(p.variable ? IDC_SET_VBR_LEVEL : IDC_SET_BITRATE, p.value);
    RebuildProfiles();
    Select(IDC_SET_PROFILE, p.he ? 1 : 0);
    Select(IDC_SET_QUALITY, 1);
    Check(IDC_SET_PNS, false);
    BitRateChanged();
}

bool CEncoderSettingsDialog::OnCommand(WPARAM wParam, LPARAM) {
    int id = LOWORD(wParam), code = HIWORD(wParam);
    if (code == BN_CLICKED) {
        // Each of the three mode buttons enables the one input it uses and disables the other two.
        switch (id) {
        case IDC_SET_VBR:
            Enable(IDC_SET_BITRATE, false);
            Enable(IDC_SET_SIZE, false);
            Enable(IDC_SET_VBR_LEVEL, true);
            ShowPns(VbrLevel() <= 3, false);
            RebuildProfiles();
            return true;
        case IDC_SET_CBR:
            Enable(IDC_SET_BITRATE, true);
            Enable(IDC_SET_VBR_LEVEL, false);
            Enable(IDC_SET_SIZE, false);
            ShowPns(SelectedKbps() <= 128, false);
            RebuildProfiles();
            return true;
        case IDC_SET_FIT:
            Enable(IDC_SET_BITRATE, false);
            Enable(IDC_SET_VBR_LEVEL, false);
            Enable(IDC_SET_SIZE, true);
            return true;
        case IDC_SET_CALCULATOR: RunCalculator(); return true;
        default: return false;
        }
    }
    if (code == CBN_SELCHANGE) {
        switch (id) {
        case IDC_SET_BITRATE: BitRateChanged(); return true;
        case IDC_SET_VBR_LEVEL: VbrLevelChanged(); return true;
        case IDC_SET_PRESET: PresetChanged(); return true;
        default: return false;
        }
    }
    if (code == EN_KILLFOCUS && id == IDC_SET_SIZE) {
        SizeLeft();
        return true;
    }
    return false;
}

void CEncoderSettingsDialog::OnOK() {
    // The controls are read once, before the loop; inside it, results differ between sessions only
    // through their formats.
    int listKbps = ClampedKbps(SelectedKbps());
    bool downmixBox = Checked(IDC_SET_DOWNMIX), pns = Checked(IDC_SET_PNS), hint = Checked(IDC_SET_HINT),
         mux = Checked(IDC_SET_MUX), exportAac = Checked(IDC_SET_EXPORT), cbr = Checked(IDC_SET_CBR),
         fit = Checked(IDC_SET_FIT), variable = Checked(IDC_SET_VBR);
    bool heSelected = Selection(IDC_SET_PROFILE) == 1;
    int level = VbrLevel(), quality = std::max(Selection(IDC_SET_QUALITY), 0);
    long long size = Number(m_hWnd, IDC_SET_SIZE);
    double seconds = TotalSeconds();
    for (int i = 0; i < count_; ++i) {
        ExportSession& session = *sessions_[i];
        const auto& format = session.Format();
        EncoderSettingsBlock& s = session.Settings();
        // Starting from zeros means that a word not set below ends as 0, so an old FitToSize or
        // Bandwidth can't linger.
        s.words.fill(0);
        s[BitRate] = listKbps;
        s[ReservedOne] = 1;
        s[Downmix] = downmixBox && format.channels > 1 ? 1 : 0;
        // Stored as if the rate were variable; the constant and fit modes below put it back to 0.
        s[VbrMode] = level + 3;
        s[CodecQuality] = quality;
        s[HintForStreaming] = hint ? 1 : 0;
        if (cbr) s[VbrMode] = 0;
        if (fit) {
            s[VbrMode] = 0;
            // Without a playing time the list's rate stays.
            if (seconds > 0) s[BitRate] = FitKbps(size, seconds);
            s[FitToSize] = 1;
        }
        // Tested again for each session because channel counts may differ: at 96 kbit/s a stereo
        // session can have HE, while a mono one falls back to LC.
        bool he = heSelected && HeOffered(variable, level, s[BitRate], format.channels);
        s[AacProfile] = he ? kProfileHe : kProfileLc;
        s[ExportAAC] = exportAac ? 1 : 0;
        s[TargetSampleRate] = format.sampleRate;
        if (s[VbrMode] == 0 && s[AacProfile] == kProfileLc) {
            // A downmixed session is looked up as mono. Stereo at 64 kbit/s gives 32000 Hz and a
            // bandwidth of 12500. If no row matches, both words keep their zeros, hence the test
            // for a positive rate below.
            LookupRateAndBandwidth(s[Downmix] == 1 ? 1 : format.channels, s[BitRate], s[SuggestedSampleRate],
                                   s[Bandwidth]);
            // The suggestion can lower the rate but not raise it: with 32000 suggested, a 48000 Hz
            // source comes down and a 22050 Hz one stays.
            if (s[SuggestedSampleRate] > 0 && s[SuggestedSampleRate] < s[TargetSampleRate])
                s[TargetSampleRate] = s[SuggestedSampleRate];
        }
        if (s[AacProfile] == kProfileHe) {
            // A 96000 Hz source comes down to 48000 and a 22050 Hz one goes up to 32000; with more
            // than two channels the result is 44100 whatever the source.
            s[TargetSampleRate] = std::clamp(s[TargetSampleRate], 32000, 48000);
            if (format.channels > 2) s[TargetSampleRate] = 44100;
        }
        if (pns) {
            s[UsePNS] = 1;
            // Adding 0.5 makes the cast round to nearest: 12500 becomes 14375. A bandwidth of 0
            // stays 0.
            s[Bandwidth] = int32_t(s[Bandwidth] * 1.15 + 0.5);
        }
        if (mux) s[MuxIntoVideo] = 1;
        if (hint) s[HintForStreaming] = 1;
        session.RaiseBitsPerSample(16);
    }
    EndDialog(IDOK);
}

}  // namespace

// Opens the dialog on the defaults or on the items' sessions and tells whether it was closed with
// OK. An item that is null or lacks the interface ends the call with false before a window opens.
bool RunSettingsDialog(IUnknown** items, int count, bool defaultsMode) {
    std::vector<ExportSession*> sessions;
    if (defaultsMode) {
        // items and count aren't looked at in this mode.
        sessions.push_back(&EncoderDefaults());
    } else {
        for (int i = 0; i < count; ++i) {
            void* p = nullptr;
            if (!items[i] || FAILED(items[i]->QueryInterface(IID_IEncoderSessionAccess, &p))) return false;
            auto* access = static_cast<IEncoderSessionAccess*>(p);
            sessions.push_back(&static_cast<CAacEncoderSession*>(access->GetSession())->Core());
            // The interface is given back at once and a bare session pointer kept, so the caller's
            // items have to keep their sessions alive until DoModal returns.
            access->Release();
        }
    }
    // The dialog reads sessions_[0] without a check, so an empty list must stop here.
    if (sessions.empty()) return false;
    CEncoderSettingsDialog dialog(sessions.data(), int(sessions.size()));
    return dialog.DoModal() == IDOK;
}

}  // namespace velaplug
