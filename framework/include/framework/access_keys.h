// Access-key resolvers: after a dialog's texts changed, keep the keyboard
// access keys that are still unique, strip clashing or malformed ones and give
// every control that lacks one a free key.
#pragma once

#include <windows.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

// Sent to each control's parent: wParam the control's identifier, lParam a
// BOOL* preset to TRUE; a parent that sets it to FALSE keeps the control out.
constexpr UINT WM_ACCESSKEY_QUERY = WM_USER + 0x124;

struct ControlKeyRecord {
  static constexpr uint32_t kVisible = 1;
  static constexpr uint32_t kChanged = 2;
  static constexpr uint32_t kTakesPart = 4;
  explicit ControlKeyRecord(HWND w) : window(w) {}
  HWND window;
  uint32_t flags = 0;
  int kind = 0;  // 0 other, 1 push button, 2 group box, 3 check box, 4 radio button, 5 combo box, 6 edit,
                 // 7 static, 8 date picker, 9 list view, 10 list box, 11 extended combo box
  uint32_t style = 0;
  std::string className;
  std::u16string text;
};

using UsedKeys = std::set<std::u16string>;

// Keys written as '&' before a character of the text itself.
class CAccessKeyResolver {
 public:
  virtual ~CAccessKeyResolver() = default;
  virtual void SetWindow(HWND window) { window_ = window; }
  virtual bool Run();
  virtual bool CreateControlList();
  virtual bool CollectControls();
  virtual bool ReadControls();
  virtual int SelectControls();
  virtual int MarkVisibleControls();
  virtual int MarkKeyedControls();
  virtual int ResolveKeys();
  virtual ControlKeyRecord* FindControl(HWND window);
  virtual ControlKeyRecord* FindLabel(ControlKeyRecord* record);
  virtual int AssignKeys(std::vector<ControlKeyRecord*>& need, UsedKeys& used);
  virtual bool IsKeyCandidate(const std::u16string& character);
  virtual int RemoveKeys(std::u16string& text);
  virtual std::u16string GetBrackets() { return std::u16string(); }
  virtual bool WriteBackTexts();

  const std::vector<ControlKeyRecord>* Records() const { return list_.get(); }

 protected:
  static BOOL CALLBACK CollectOne(HWND window, LPARAM self);
  HWND window_ = nullptr;
  std::unique_ptr<std::vector<ControlKeyRecord>> list_;
};

// Keys written as a group "(&A)" after the text's last letter or digit.
class CParenAccessKeyResolver : public CAccessKeyResolver {
 public:
  int AssignKeys(std::vector<ControlKeyRecord*>& need, UsedKeys& used) override;
  int RemoveKeys(std::u16string& text) override;
  std::u16string GetBrackets() override { return u"()"; }
  virtual std::u16string PickKeyLetter(UsedKeys& used);
};

// The same with "[&A]".
class CBracketAccessKeyResolver : public CParenAccessKeyResolver {
 public:
  std::u16string GetBrackets() override { return u"[]"; }
};

// The module's shared instances of the three kinds.
CAccessKeyResolver& GetAccessKeyResolver();
CParenAccessKeyResolver& GetParenAccessKeyResolver();
CBracketAccessKeyResolver& GetBracketAccessKeyResolver();
