/*
 * Ties Win32 windows to C++ objects and keeps one module record with the application object,
 * instance and resource handle. Messages enter through SubclassProc, DialogProc or PageProc, which
 * find the object by handle in a shared map and call its virtual WindowProc; that may offer the
 * message to a child's object before the default handling. Attach and Detach keep the map and
 * m_hWnd in step. Dialogs and pages are bound while they are created, whereas a subclassed control
 * is attached first and keeps its former procedure in oldProc_ for messages it does not consume.
 */
#include "mfc/mfc.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

// The null base ends the walk in IsDerivedFrom.
const CRuntimeClass CObject::classInfo = {"CObject", nullptr};
MFC_IMPLEMENT_RUNTIME(CWinApp, CObject)
MFC_IMPLEMENT_RUNTIME(CWnd, CObject)
MFC_IMPLEMENT_RUNTIME(CStatic, CWnd)
MFC_IMPLEMENT_RUNTIME(CButton, CWnd)
MFC_IMPLEMENT_RUNTIME(CComboBox, CWnd)
MFC_IMPLEMENT_RUNTIME(CToolTipCtrl, CWnd)
MFC_IMPLEMENT_RUNTIME(CDialog, CWnd)
MFC_IMPLEMENT_RUNTIME(CPropertyPage, CDialog)
MFC_IMPLEMENT_RUNTIME(CPropertySheet, CWnd)

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* other) const {
  // Starts at the class itself, so a class counts as derived from itself. Identity is the address
  // of classInfo, not the name: for CButton the walk visits CButton, CWnd, CObject.
  for (const CRuntimeClass* c = this; c; c = c->base) {
    if (c == other) return true;
  }
  return false;
}

namespace {

AFX_MODULE_STATE& moduleState() {
  // Built on first use, so an application object that is a global can register itself during
  // static initialisation, whatever the order of the source files.
  static AFX_MODULE_STATE state;
  return state;
}

// Window objects by handle; one thread owns every window of this layer.
std::map<HWND, CWnd*>& permanentMap() {
  // Holds the objects without owning them; ~CWnd takes its own entry out.
  static std::map<HWND, CWnd*> map;
  return map;
}

// A dialog being created: bound to its handle at the first message it gets.
thread_local CDialog* pendingDialog = nullptr;

// Allocates with malloc because ReplaceText releases with free. Null comes back for null text and
// also when memory runs out.
char* duplicate(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

AFX_MODULE_STATE* AfxGetModuleState() {
  AFX_MODULE_STATE& s = moduleState();
  // By default this is the executable's handle, even if the code runs in a library. A resource
  // handle once filled in does not follow a later change of instance, so a library has to set
  // both.
  if (!s.instance) s.instance = GetModuleHandleA(nullptr);
  if (!s.resourceHandle) s.resourceHandle = s.instance;
  return &s;
}
CWinApp* AfxGetApp() { return AfxGetModuleState()->currentApp; }
HINSTANCE AfxGetInstanceHandle() { return AfxGetModuleState()->instance; }
HINSTANCE AfxGetResourceHandle() { return AfxGetModuleState()->resourceHandle; }
// Passing null goes back to the instance handle, which the next AfxGetModuleState fills in.
void AfxSetResourceHandle(HINSTANCE instance) { AfxGetModuleState()->resourceHandle = instance; }

int AfxMessageBox(const char* text, UINT type, UINT helpId) {
  if (CWinApp* app = AfxGetApp()) return app->DoMessageBox(text, type, helpId);
  return MessageBoxA(GetActiveWindow(), text, "", type);
}

// ---------------------------------------------------------------- CWinApp

CWinApp::CWinApp(const char* appName) {
  AFX_MODULE_STATE* state = AfxGetModuleState();
  state->currentApp = this;
  m_hInstance = state->instance;
  // Must be settled before SetCurrentHandles, which otherwise replaces the given name with the
  // executable's.
  m_appNameGiven = appName != nullptr;
  if (appName) ReplaceText(m_pszAppName, appName);
  SetCurrentHandles();
  m_lastField = 1;
}

void CWinApp::SetCurrentHandles() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(m_hInstance, path, MAX_PATH);
  // The executable name: the module's file name without folder and extension.
  const char* name = std::strrchr(path, '\\');
  name = name ? name + 1 : path;
  std::string exe(name);
  // Cuts at the first dot, while the help path below is cut at its last: C:\Apps\tool.v2.exe gives
  // the name "tool" and the help file C:\Apps\tool.v2.hlp.
  if (size_t dot = exe.find('.'); dot != std::string::npos) exe.resize(dot);
  ReplaceText(m_pszExeName, exe.c_str());
  if (!m_appNameGiven) ReplaceText(m_pszAppName, exe.c_str());
  // Each call resets the profile name, so a caller that wants a different one sets it afterwards.
  // The application name has to be final by this point.
  ReplaceText(m_pszProfileName, m_pszAppName);
  std::string help = std::string(path);
  if (size_t dot = help.rfind('.'); dot != std::string::npos) help.resize(dot);
  help += ".hlp";
  ReplaceText(m_pszHelpFilePath, help.c_str());
}

CWinApp::~CWinApp() {
  ReplaceText(m_pszAppName, nullptr);
  ReplaceText(m_pszRegistryKey, nullptr);
  ReplaceText(m_pszProfileName, nullptr);
  ReplaceText(m_pszExeName, nullptr);
  ReplaceText(m_pszHelpFilePath, nullptr);
  // An application object constructed later may have taken the place; its registration must
  // survive.
  if (AfxGetModuleState()->currentApp == this) AfxGetModuleState()->currentApp = nullptr;
}

void CWinApp::ReplaceText(const char*& field, const char* text) {
  // The field must be null or hold malloc memory, never a literal, and text must not point into
  // the old value, which is gone before the copy is made.
  std::free(const_cast<char*>(field));
  field = duplicate(text);
}

int CWinApp::DoMessageBox(const char* prompt, UINT type, UINT helpId) {
  HWND owner = GetActiveWindow();
  return MessageBoxA(owner, prompt, m_pszAppName ? m_pszAppName : "", type);
}

void CWinApp::WinHelp(DWORD_PTR data, UINT command) {
  // Does nothing until the main window has been set.
  if (m_hMainWnd && m_pszHelpFilePath) ::WinHelpA(m_hMainWnd, m_pszHelpFilePath, command, data);
}

void CWinApp::SetRegistryKey(const char* key) {
  ReplaceText(m_pszRegistryKey, key);
}

std::string CWinApp::GetProfileString(const char* section, const char* entry, const char* fallback) {
  // Stays the answer on every failure below; a null fallback becomes an empty string.
  std::string result = fallback ? fallback : "";
  if (!m_pszRegistryKey || !m_pszProfileName) return result;
  std::string path = std::string("Software\\") + m_pszRegistryKey + "\\" + m_pszProfileName + "\\" + section;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return result;
  DWORD type = 0, size = 0;
  // The first query passes no buffer and only learns type and size. Values of another type, empty
  // ones and those of 64 KB or more leave the fallback in place.
  if (RegQueryValueExA(key, entry, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
      size > 0 && size < 65536) {
    // The registry may hold a string without its terminator. The spare byte is not counted in
    // size, so it stays zero and ends the text; a value that has grown since the first query fails
    // and keeps the fallback.
    std::vector<char> buffer(size + 1, 0);
    if (RegQueryValueExA(key, entry, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) ==
        ERROR_SUCCESS) {
      result.assign(buffer.data());
    }
  }
  RegCloseKey(key);
  return result;
}

// ---------------------------------------------------------------- CWnd

CWnd::~CWnd() {
  if (m_hWnd) {
    // The window may outlive its object, so it gets its own procedure back. This has to precede
    // Detach, which clears oldProc_.
    if (oldProc_ && IsWindow(m_hWnd)) SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(oldProc_));
    Detach();
  }
}

CWnd* CWnd::FromHandlePermanent(HWND window) {
  // Uses find because operator[] would add a null entry for every unknown handle asked about.
  auto it = permanentMap().find(window);
  return it == permanentMap().end() ? nullptr : it->second;
}

bool CWnd::Attach(HWND window) {
  // An object holds one handle at a time; Detach must come before it can take another.
  if (!window || m_hWnd) return false;
  m_hWnd = window;
  permanentMap()[window] = this;
  return true;
}

HWND CWnd::Detach() {
  HWND window = m_hWnd;
  if (window) {
    auto it = permanentMap().find(window);
    // Attaching a second object to the same handle replaces the entry; the first one must then
    // leave it alone.
    if (it != permanentMap().end() && it->second == this) permanentMap().erase(it);
  }
  m_hWnd = nullptr;
  oldProc_ = nullptr;
  return window;
}

bool CWnd::SubclassWindow(HWND window) {
  // The map entry must exist before the procedure is swapped, since SubclassProc finds the object
  // through it. PreSubclassWindow thus runs with m_hWnd set while messages still go to the old
  // procedure.
  if (!Attach(window)) return false;
  PreSubclassWindow();
  oldProc_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc)));
  return oldProc_ != nullptr;
}

bool CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  HWND item = GetDlgItem(parent->m_hWnd, static_cast<int>(id));
  return item && SubclassWindow(item);
}

LRESULT CALLBACK CWnd::SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* self = FromHandlePermanent(window);
  if (!self) return DefWindowProcA(window, message, wParam, lParam);
  // Copied before the handler runs, as the handler may detach or even delete the object. The
  // lookup after WM_NCDESTROY then no longer finds self, and self is not touched.
  WNDPROC old = self->oldProc_;
  LRESULT result = self->WindowProc(message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    // The window is gone: give it its own procedure back and forget it.
    if (FromHandlePermanent(window) == self) {
      SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
      self->Detach();
    }
  }
  return result;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // The child's object gets the first say; only what it declines goes on to the default handling.
  if (ReflectToChild(message, wParam, lParam, &result)) return result;
  return Default(message, wParam, lParam);
}

LRESULT CWnd::Default(UINT message, WPARAM wParam, LPARAM lParam) {
  // The old procedure may be a special handle rather than a plain address, so it has to go through
  // CallWindowProcA. Windows that were only attached have none.
  if (oldProc_) return CallWindowProcA(oldProc_, m_hWnd, message, wParam, lParam);
  return DefWindowProcA(m_hWnd, message, wParam, lParam);
}

bool CWnd::ReflectToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  HWND child = nullptr;
  if (message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORBTN || message == WM_CTLCOLOREDIT) {
    child = reinterpret_cast<HWND>(lParam);
  } else if (message == WM_COMMAND && lParam) {
    child = reinterpret_cast<HWND>(lParam);
  }
  if (!child || child == m_hWnd) return false;
  CWnd* object = FromHandlePermanent(child);
  return object && object->OnChildNotify(message, wParam, lParam, result);
}

std::string CWnd::GetWindowText() const {
  int n = ::GetWindowTextLengthA(m_hWnd);
  if (n <= 0) return std::string();
  // The reported length can exceed the real one, so the buffer is sized by it plus a terminator
  // and then cut to the count actually copied.
  std::string text(static_cast<size_t>(n) + 1, '\0');
  int got = ::GetWindowTextA(m_hWnd, text.data(), n + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

void CWnd::ModifyStyle(DWORD remove, DWORD add) {
  DWORD style = GetStyle();
  // Removal comes first, so a bit named in both ends up set: style 5, remove 4, add 6 gives 7.
  SetWindowLongA(m_hWnd, GWL_STYLE, static_cast<LONG>((style & ~remove) | add));
}

// ---------------------------------------------------------------- controls

bool CButton::Create(const char* text, DWORD style, const RECT& rect, HWND parent, UINT id) {
  // For a child window the menu argument carries the control id. The button is attached but not
  // subclassed: its messages skip WindowProc, yet its parent can still reflect notifications to
  // it.
  HWND window = CreateWindowExA(0, "Button", text, style, rect.left, rect.top, rect.right - rect.left,
                                rect.bottom - rect.top, parent, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)),
                                AfxGetInstanceHandle(), nullptr);
  return window && Attach(window);
}

bool CFont::CreateFontIndirect(const LOGFONTA& font) {
  // The former font is destroyed first, so windows still using it need the new one through
  // SetFont.
  DeleteObject();
  m_hObject = ::CreateFontIndirectA(&font);
  return m_hObject != nullptr;
}

void CFont::DeleteObject() {
  if (m_hObject) ::DeleteObject(m_hObject);
  // Clearing the handle makes a second call, or the destructor after an explicit call, do nothing.
  m_hObject = nullptr;
}

CToolTipCtrl::~CToolTipCtrl() {
  // Detach runs before the window is destroyed and returns the handle. The window may already have
  // gone with its owner; then ~CWnd just drops the map entry.
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(Detach());
}

bool CToolTipCtrl::Create(CWnd* parent) {
  HWND window = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, parent->m_hWnd, nullptr, AfxGetInstanceHandle(), nullptr);
  return window && Attach(window);
}

bool CToolTipCtrl::AddTool(CWnd* owner, const char* text, const RECT& rect, UINT toolId) {
  TTTOOLINFOA info = {};
  info.cbSize = sizeof(info);
  // With this flag the tooltip watches the owner's mouse messages itself. The rectangle is in the
  // owner's client coordinates, and the pair of hwnd and uId names the tool, so GetToolText must
  // pass the same pair.
  info.uFlags = TTF_SUBCLASS;
  info.hwnd = owner->m_hWnd;
  info.uId = toolId;
  info.rect = rect;
  info.hinst = AfxGetInstanceHandle();
  info.lpszText = const_cast<char*>(text);
  return SendMessageA(m_hWnd, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info)) != 0;
}

void CToolTipCtrl::RelayEvent(MSG* msg) {
  if (m_hWnd) SendMessageA(m_hWnd, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(msg));
}

std::string CToolTipCtrl::GetToolText(CWnd* owner, UINT toolId) const {
  // Zeroed so that an unknown tool yields an empty string.
  char text[1024] = {};
  TTTOOLINFOA info = {};
  info.cbSize = sizeof(info);
  info.hwnd = owner->m_hWnd;
  info.uId = toolId;
  info.lpszText = text;
  SendMessageA(m_hWnd, TTM_GETTEXTA, 0, reinterpret_cast<LPARAM>(&info));
  return text;
}

// ---------------------------------------------------------------- dialogs

INT_PTR CDialog::DoModal() {
  // Messages that arrive before WM_INITDIALOG do not carry the object, so DialogProc takes it from
  // here.
  pendingDialog = this;
  HWND owner = parent_ ? parent_->m_hWnd : GetActiveWindow();
  INT_PTR result = DialogBoxParamA(AfxGetResourceHandle(), MAKEINTRESOURCEA(templateId_), owner, &DialogProc,
                                   reinterpret_cast<LPARAM>(this));
  pendingDialog = nullptr;
  // WM_NCDESTROY has normally unbound the object by now. It must be unbound before another
  // DoModal, as Attach refuses an object that still has a handle.
  if (m_hWnd) Detach();
  return result;
}

bool CDialog::Create(CWnd* parent) {
  pendingDialog = this;
  HWND window = CreateDialogParamA(AfxGetResourceHandle(), MAKEINTRESOURCEA(templateId_), parent ? parent->m_hWnd : nullptr,
                                   &DialogProc, reinterpret_cast<LPARAM>(this));
  pendingDialog = nullptr;
  // Returns while the dialog is still open; the object stays bound until WM_NCDESTROY.
  return window != nullptr;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The map serves every message after the first. The cast is unchecked, so only CDialog objects
  // may be attached to windows using this procedure.
  CDialog* self = static_cast<CDialog*>(FromHandlePermanent(window));
  if (!self && message == WM_INITDIALOG) self = reinterpret_cast<CDialog*>(lParam);
  if (!self && pendingDialog) self = pendingDialog;
  if (!self) return FALSE;
  if (!self->m_hWnd) self->Attach(window);
  // Bypasses WindowProc, so OnDialogMessage does not see WM_INITDIALOG. Returning TRUE lets
  // Windows set the initial focus.
  if (message == WM_INITDIALOG) return self->OnInitDialog();
  LRESULT result = self->WindowProc(message, wParam, lParam);
  if (message == WM_NCDESTROY) self->Detach();
  // Windows takes the brush for these from the return value itself, not from DWLP_MSGRESULT.
  if (message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORBTN || message == WM_CTLCOLORDLG) return result;
  // For other messages the return value only says whether they were handled; the real result
  // travels in DWLP_MSGRESULT. Zero leaves the message to the dialog manager.
  if (result) SetWindowLongPtrA(window, DWLP_MSGRESULT, result);
  return result != 0;
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // DialogProc reads zero as unhandled, so a consumed message with result 0 is reported as 1. An
  // override therefore cannot hand back a plain zero.
  if (OnDialogMessage(message, wParam, lParam, &result)) return result ? result : TRUE;
  if (ReflectToChild(message, wParam, lParam, &result)) return result ? result : TRUE;
  if (message == WM_COMMAND) {
    // OnCommand comes first and can override OK and Cancel. Enter and Escape usually arrive as
    // these two commands as well.
    if (OnCommand(wParam, lParam)) return TRUE;
    switch (LOWORD(wParam)) {
      case IDOK: OnOK(); return TRUE;
      case IDCANCEL: OnCancel(); return TRUE;
      default: break;
    }
  }
  // Does not call Default: the dialog manager does the default handling itself once DialogProc
  // returns FALSE.
  return 0;
}

PROPSHEETPAGEA CPropertyPage::MakePage() {
  PROPSHEETPAGEA page = {};
  page.dwSize = sizeof(page);
  page.hInstance = AfxGetResourceHandle();
  page.pszTemplate = MAKEINTRESOURCEA(templateId_);
  page.pfnDlgProc = &PageProc;
  // Carries the object to PageProc, which reads it at WM_INITDIALOG.
  page.lParam = reinterpret_cast<LPARAM>(this);
  return page;
}

INT_PTR CALLBACK CPropertyPage::PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CPropertyPage* self = static_cast<CPropertyPage*>(FromHandlePermanent(window));
  if (!self && message == WM_INITDIALOG) {
    // Here lParam points to the page structure, not to the object as in DialogProc; the object is
    // in that structure's lParam.
    auto* page = reinterpret_cast<PROPSHEETPAGEA*>(lParam);
    self = reinterpret_cast<CPropertyPage*>(page->lParam);
    self->Attach(window);
    return self->OnInitDialog();
  }
  // Messages before WM_INITDIALOG end here, since pages do not use pendingDialog.
  if (!self) return FALSE;
  LRESULT result = self->WindowProc(message, wParam, lParam);
  if (message == WM_NCDESTROY) self->Detach();
  return result != 0;
}

void CPropertySheet::AddPage(CPropertyPage* page) {
  // A seventeenth page is silently dropped. Add pages before Create, which passes the list to
  // Windows once; the sheet keeps bare pointers, so the pages must outlive it.
  if (pageCount_ < 16) pages_[pageCount_++] = page;
}

bool CPropertySheet::Create(HWND parent) {
  PROPSHEETPAGEA pages[16];
  for (int i = 0; i < pageCount_; ++i) pages[i] = pages_[i]->MakePage();
  PROPSHEETHEADERA header = {};
  header.dwSize = sizeof(header);
  // PSH_MODELESS makes PropertySheetA return the sheet's window instead of waiting for it to
  // close. PSH_PROPSHEETPAGE says that ppsp is an array of structures, not of page handles.
  header.dwFlags = PSH_MODELESS | PSH_PROPSHEETPAGE;
  header.hwndParent = parent;
  header.hInstance = AfxGetResourceHandle();
  header.pszCaption = caption_.c_str();
  header.nPages = static_cast<UINT>(pageCount_);
  header.ppsp = pages;
  HWND window = reinterpret_cast<HWND>(PropertySheetA(&header));
  return window && Attach(window);
}

int CPropertySheet::GetActiveIndex() const {
  HWND page = reinterpret_cast<HWND>(SendMessageA(m_hWnd, PSM_GETCURRENTPAGEHWND, 0, 0));
  for (int i = 0; i < pageCount_; ++i) {
    // A page has no window until it is first shown. The null test keeps such a page from matching
    // a null reply; without a match the answer is 0.
    if (pages_[i]->m_hWnd && pages_[i]->m_hWnd == page) return i;
  }
  return 0;
}

bool CPropertySheet::SetActivePage(int index) {
  if (index < 0 || index >= pageCount_) return false;
  // The sheet can still refuse, for example when the current page declines to lose activation.
  return SendMessageA(m_hWnd, PSM_SETCURSEL, static_cast<WPARAM>(index), 0) != 0;
}
