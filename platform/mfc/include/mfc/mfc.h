// A thin application-framework layer over Win32: the classes, overrides and
// module state that the framework and the plug-in rely on, and nothing more.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>

// Run-time class information: a name and the base class, for IsKindOf tests.
struct CRuntimeClass {
  const char* name;
  const CRuntimeClass* base;
  bool IsDerivedFrom(const CRuntimeClass* other) const;
};

#define MFC_DECLARE_RUNTIME()                       \
 public:                                            \
  static const CRuntimeClass classInfo;             \
  const CRuntimeClass* GetRuntimeClass() const override { return &classInfo; }
#define MFC_IMPLEMENT_RUNTIME(cls, basecls) \
  const CRuntimeClass cls::classInfo = {#cls, &basecls::classInfo};
#define RUNTIME_CLASS(cls) (&cls::classInfo)

class CObject {
 public:
  static const CRuntimeClass classInfo;
  virtual ~CObject() = default;
  virtual const CRuntimeClass* GetRuntimeClass() const { return &classInfo; }
  bool IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }
};

class CWinApp;

// The state of one module: its application object, instance and the handle
// resources are loaded from (a satellite library may replace the latter).
struct AFX_MODULE_STATE {
  CWinApp* currentApp = nullptr;
  HINSTANCE instance = nullptr;
  HINSTANCE resourceHandle = nullptr;
};
AFX_MODULE_STATE* AfxGetModuleState();
CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE instance);
// The application's DoMessageBox, or the plain platform box without one.
int AfxMessageBox(const char* text, UINT type = MB_OK, UINT helpId = 0);

class CWinApp : public CObject {
  MFC_DECLARE_RUNTIME()
 public:
  explicit CWinApp(const char* appName = nullptr);
  ~CWinApp() override;
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  virtual BOOL InitInstance() { return TRUE; }
  virtual int ExitInstance() { return 0; }
  virtual int DoMessageBox(const char* prompt, UINT type, UINT helpId);
  virtual void WinHelp(DWORD_PTR data, UINT command);

  // Registry-based profile: HKCU\Software\<key>\<profile>\<section>.
  void SetRegistryKey(const char* key);
  std::string GetProfileString(const char* section, const char* entry, const char* fallback = nullptr);
  // Replaces one of the heap texts below (nullptr clears it).
  static void ReplaceText(const char*& field, const char* text);
  // Takes the names (executable, application unless given, profile, help
  // file) from the module of m_hInstance. A library's application object is
  // constructed before its entry point knows the module, so the entry point
  // calls this again once it has set m_hInstance.
  void SetCurrentHandles();

  const char* m_pszAppName = nullptr;
  const char* m_pszRegistryKey = nullptr;
  const char* m_pszProfileName = nullptr;
  const char* m_pszExeName = nullptr;
  const char* m_pszHelpFilePath = nullptr;
  HINSTANCE m_hInstance = nullptr;
  HWND m_hMainWnd = nullptr;
  int m_lastField = 0;

 private:
  bool m_appNameGiven = false;
};

// A window object bound to a window handle. Messages of subclassed windows and
// dialogs go through WindowProc; handlers return true when they consumed one.
class CWnd : public CObject {
  MFC_DECLARE_RUNTIME()
 public:
  CWnd() = default;
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;
  HWND GetSafeHwnd() const { return m_hWnd; }

  // The object that owns the handle (subclassed or attached), or none.
  static CWnd* FromHandlePermanent(HWND window);
  bool Attach(HWND window);
  HWND Detach();
  // Routes the window's messages through this object.
  bool SubclassWindow(HWND window);
  bool SubclassDlgItem(UINT id, CWnd* parent);

  virtual void PreSubclassWindow() {}
  virtual BOOL PreTranslateMessage(MSG* msg) { return FALSE; }
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // A message the parent reflects back to its child (colours, notifications).
  virtual bool OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) { return false; }
  LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);

  std::string GetWindowText() const;
  void SetWindowText(const char* text) { ::SetWindowTextA(m_hWnd, text); }
  HFONT GetFont() const { return reinterpret_cast<HFONT>(::SendMessageA(m_hWnd, WM_GETFONT, 0, 0)); }
  void SetFont(HFONT font, BOOL redraw = TRUE) { ::SendMessageA(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw); }
  DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_STYLE)); }
  void ModifyStyle(DWORD remove, DWORD add);

 protected:
  // Reflects WM_CTLCOLOR* and WM_COMMAND of child windows to their objects.
  bool ReflectToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

 private:
  static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  WNDPROC oldProc_ = nullptr;
};

class CStatic : public CWnd {
  MFC_DECLARE_RUNTIME()
};

class CButton : public CWnd {
  MFC_DECLARE_RUNTIME()
 public:
  bool Create(const char* text, DWORD style, const RECT& rect, HWND parent, UINT id);
  int GetCheck() const { return static_cast<int>(::SendMessageA(m_hWnd, BM_GETCHECK, 0, 0)); }
};

class CComboBox : public CWnd {
  MFC_DECLARE_RUNTIME()
};

class CFont {
 public:
  CFont() = default;
  ~CFont() { DeleteObject(); }
  CFont(const CFont&) = delete;
  CFont& operator=(const CFont&) = delete;
  bool CreateFontIndirect(const LOGFONTA& font);
  void DeleteObject();
  HFONT m_hObject = nullptr;
};

class CToolTipCtrl : public CWnd {
  MFC_DECLARE_RUNTIME()
 public:
  ~CToolTipCtrl() override;
  bool Create(CWnd* parent);
  bool AddTool(CWnd* owner, const char* text, const RECT& rect, UINT toolId);
  void RelayEvent(MSG* msg);
  std::string GetToolText(CWnd* owner, UINT toolId) const;
};

// A modal dialog from a resource template.
class CDialog : public CWnd {
  MFC_DECLARE_RUNTIME()
 public:
  explicit CDialog(UINT templateId = 0, CWnd* parent = nullptr) : templateId_(templateId), parent_(parent) {}
  virtual INT_PTR DoModal();
  // A modeless dialog; DestroyWindow ends it.
  bool Create(CWnd* parent = nullptr);
  virtual BOOL OnInitDialog() { return TRUE; }
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  // WM_COMMAND of a control or menu: true when handled.
  virtual bool OnCommand(WPARAM wParam, LPARAM lParam) { return false; }
  void EndDialog(INT_PTR result) { ::EndDialog(m_hWnd, result); }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // The dialog's own messages: true (and *result) when handled.
  virtual bool OnDialogMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) { return false; }

 protected:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  UINT templateId_;
  CWnd* parent_;
};

// A page of a property sheet: a dialog template created by the sheet.
class CPropertyPage : public CDialog {
  MFC_DECLARE_RUNTIME()
 public:
  explicit CPropertyPage(UINT templateId) : CDialog(templateId) {}
  PROPSHEETPAGEA MakePage();
  static INT_PTR CALLBACK PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

// A modeless property sheet over pages the caller owns.
class CPropertySheet : public CWnd {
  MFC_DECLARE_RUNTIME()
 public:
  explicit CPropertySheet(const char* caption) : caption_(caption) {}
  void AddPage(CPropertyPage* page);
  bool Create(HWND parent);
  int GetPageCount() const { return pageCount_; }
  CPropertyPage* GetPage(int index) const { return pages_[index]; }
  int GetActiveIndex() const;
  bool SetActivePage(int index);

 private:
  std::string caption_;
  CPropertyPage* pages_[16] = {};
  int pageCount_ = 0;
};
