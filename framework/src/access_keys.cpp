/*
 * Gives the controls of a window distinct access keys, the characters marked by '&' in their
 * texts. Run goes through fixed stages that share list_: gather the child windows, read class,
 * style and text, mark those that take part, settle the keys on the wide copies, then write the
 * changed texts back. A stage that finds nothing to work on ends the run before any window is
 * altered. The set of used keys, in lower case, passes from the check of existing marks into
 * AssignKeys, where the paren class appends a bracketed letter instead of marking one in the word.
 */
#include "framework/access_keys.h"


namespace {

char16_t lower(char16_t c) {
  WCHAR buffer[2] = {static_cast<WCHAR>(c), 0};
  CharLowerBuffW(buffer, 1);
  return static_cast<char16_t>(buffer[0]);
}

std::u16string toWide(const char* text) {
  // The count includes the terminator, so 1 means an empty text and 0 a failed conversion; both
  // give an empty string.
  int n = MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, nullptr, 0);
  if (n <= 1) return std::u16string();
  std::vector<WCHAR> wide(static_cast<size_t>(n));
  MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, wide.data(), n);
  return std::u16string(reinterpret_cast<const char16_t*>(wide.data()), static_cast<size_t>(n - 1));
}

std::string toNarrow(const std::u16string& text) {
  const WCHAR* source = reinterpret_cast<const WCHAR*>(text.c_str());
  int n = WideCharToMultiByte(CP_THREAD_ACP, 0, source, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::vector<char> narrow(static_cast<size_t>(n));
  WideCharToMultiByte(CP_THREAD_ACP, 0, source, -1, narrow.data(), n, nullptr, nullptr);
  return std::string(narrow.data());
}

int kindOf(const char* className, uint32_t style) {
  struct Entry {
    const char* name;
    int kind;
  };
  static const Entry kinds[] = {{"ComboBox", 5},        {"Edit", 6},    {"Static", 7},
                                {"SysDateTimePick32", 8}, {"SysListView32", 9}, {"ListBox", 10},
                                {"ComboBoxEx32", 11}};
  if (lstrcmpiA(className, "Button") == 0) {
    // The low four bits are one button type, not separate flags, so the order of the tests
    // matters: a group box (7) also has bit 2 set and must be caught first. An auto radio button
    // (9) gives 4, an auto check box (3) gives 3 and a default push button (1) falls through to 1.
    uint32_t t = style & 0x0F;
    if ((t & 7) == 7) return 2;
    if ((t & 9) == 9) return 4;
    if (t & 2) return 3;
    return 1;
  }
  for (const Entry& e : kinds) {
    if (lstrcmpiA(className, e.name) == 0) return e.kind;
  }
  return 0;
}

}  // namespace

bool CAccessKeyResolver::Run() {
  if (!window_ || !CreateControlList()) return false;
  if (!CollectControls()) return false;
  if (!ReadControls()) return false;
  if (SelectControls() == 0) return false;
  if (ResolveKeys() == 0) return false;
  return WriteBackTexts();
}

bool CAccessKeyResolver::CreateControlList() {
  list_.reset();
  if (!window_) return false;
  list_ = std::make_unique<std::vector<ControlKeyRecord>>();
  return true;
}

BOOL CALLBACK CAccessKeyResolver::CollectOne(HWND window, LPARAM self) {
  auto* resolver = reinterpret_cast<CAccessKeyResolver*>(self);
  HWND parent = GetParent(window);
  if (!IsWindow(window) || !parent) return TRUE;
  // Preset to TRUE, so a parent that does not handle the query keeps its control in the list.
  BOOL include = TRUE;
  SendMessageA(parent, WM_ACCESSKEY_QUERY, static_cast<WPARAM>(GetDlgCtrlID(window)), reinterpret_cast<LPARAM>(&include));
  if (include) resolver->list_->emplace_back(window);
  return TRUE;
}

bool CAccessKeyResolver::CollectControls() {
  if (!list_) return false;
  BOOL ok = EnumChildWindows(window_, &CollectOne, reinterpret_cast<LPARAM>(this));
  return ok && !list_->empty();
}

bool CAccessKeyResolver::ReadControls() {
  bool any = false;
  for (ControlKeyRecord& r : *list_) {
    if (!IsWindow(r.window)) continue;
    any = true;
    r.style = static_cast<uint32_t>(GetWindowLongA(r.window, GWL_STYLE));
    char buffer[1024] = {};
    GetClassNameA(r.window, buffer, sizeof(buffer));
    r.className = buffer;
    r.kind = kindOf(buffer, r.style);
    char text[1024] = {};
    GetWindowTextA(r.window, text, sizeof(text));
    if (text[0]) r.text = toWide(text);
  }
  return any;
}

int CAccessKeyResolver::SelectControls() {
  if (MarkVisibleControls() == 0) return 0;
  return MarkKeyedControls();
}

int CAccessKeyResolver::MarkVisibleControls() {
  int count = 0;
  for (ControlKeyRecord& r : *list_) {
    if (IsWindow(r.window) && IsWindowVisible(r.window)) {
      r.flags |= ControlKeyRecord::kVisible;
      ++count;
    }
  }
  return count;
}

// Buttons take part themselves; edit fields, lists and the like do so through the label before
// them. Fields sharing a label count it more than once, but the total is only tested against zero,
// and the flag lets ResolveKeys gather the label once.
int CAccessKeyResolver::MarkKeyedControls() {
  int count = 0;
  for (ControlKeyRecord& r : *list_) {
    if (!(r.flags & ControlKeyRecord::kVisible)) continue;
    switch (r.kind) {
      case 1:
      case 3:
      case 4:
        r.flags |= ControlKeyRecord::kTakesPart;
        ++count;
        break;
      case 5:
      case 6:
      case 8:
      case 9:
      case 10:
      case 11:
        if (ControlKeyRecord* label = FindLabel(&r)) {
          label->flags |= ControlKeyRecord::kTakesPart;
          ++count;
        }
        break;
      default:
        if (RemoveKeys(r.text) > 0) r.flags |= ControlKeyRecord::kChanged;
        break;
    }
  }
  return count;
}

ControlKeyRecord* CAccessKeyResolver::FindControl(HWND window) {
  if (!list_) return nullptr;
  for (ControlKeyRecord& r : *list_) {
    if (r.window == window) return &r;
  }
  return nullptr;
}

// Walks back through the sibling order. With a Static followed by two Edits, the second Edit steps
// over the first and finds the Static. A sibling that is not in list_ ends the search without a
// label.
ControlKeyRecord* CAccessKeyResolver::FindLabel(ControlKeyRecord* record) {
  ControlKeyRecord* candidate = FindControl(GetWindow(record->window, GW_HWNDPREV));
  // Controls of the same kind in a row share the label before them.
  while (candidate && candidate != record && candidate->kind == record->kind)
    candidate = FindControl(GetWindow(candidate->window, GW_HWNDPREV));
  if (candidate && candidate != record && (candidate->kind == 7 || candidate->kind == 3)) return candidate;
  return nullptr;
}

int CAccessKeyResolver::ResolveKeys() {
  // These pointers lead into list_, so nothing may be added to it until AssignKeys is done.
  std::vector<ControlKeyRecord*> gathered;
  for (ControlKeyRecord& r : *list_) {
    if (r.flags & ControlKeyRecord::kTakesPart) gathered.push_back(&r);
  }
  UsedKeys used;
  std::vector<ControlKeyRecord*> need;
  for (ControlKeyRecord* r : gathered) {
    size_t first = r->text.find(u'&');
    if (first == std::u16string::npos) {
      need.push_back(r);
      continue;
    }
    // Two or more ampersands, or one with nothing after it, give no clear key, so the text starts
    // afresh.
    if (first != r->text.rfind(u'&') || first + 1 == r->text.size()) {
      RemoveKeys(r->text);
      r->flags |= ControlKeyRecord::kChanged;
      need.push_back(r);
      continue;
    }
    std::u16string key(1, lower(r->text[first + 1]));
    // The first control in list order keeps a key. After "&Open", a later "&Options" finds "o"
    // taken, becomes "Options" and, if "p" is free, ends as "O&ptions".
    if (used.insert(key).second) continue;
    RemoveKeys(r->text);
    r->flags |= ControlKeyRecord::kChanged;
    need.push_back(r);
  }
  // Shortest texts choose first.
  for (size_t j = 0; j < need.size(); ++j) {
    for (size_t i = j + 1; i < need.size(); ++i) {
      if (need[i]->text.size() < need[j]->text.size()) std::swap(need[i], need[j]);
    }
  }
  // A short text has fewer characters to fall back on, which is why the order of need matters
  // here.
  AssignKeys(need, used);
  return static_cast<int>(gathered.size());
}

int CAccessKeyResolver::AssignKeys(std::vector<ControlKeyRecord*>& need, UsedKeys& used) {
  int count = 0;
  for (ControlKeyRecord* r : need) {
    // Counts the controls handled, including those that find no free character and stay without a
    // key.
    ++count;
    for (size_t i = 0; i < r->text.size(); ++i) {
      std::u16string character(1, r->text[i]);
      if (!IsKeyCandidate(character)) continue;
      std::u16string key(1, lower(r->text[i]));
      if (used.count(key)) continue;
      r->text.insert(i, 1, u'&');
      used.insert(key);
      r->flags |= ControlKeyRecord::kChanged;
      break;
    }
  }
  return count;
}

// Digits and unaccented Latin letters only, so a text wholly in another script gets no key from
// the base AssignKeys.
bool CAccessKeyResolver::IsKeyCandidate(const std::u16string& character) {
  if (character.size() != 1) return false;
  char16_t c = character[0];
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

int CAccessKeyResolver::RemoveKeys(std::u16string& text) {
  int removed = 0;
  size_t at = text.find(u'&');
  while (at != std::u16string::npos) {
    if (at + 1 < text.size() && text[at + 1] == u'&') {
      at = text.find(u'&', at + 2);  // a literal ampersand stays
      continue;
    }
    text.erase(at, 1);
    ++removed;
    at = text.find(u'&', at);
  }
  return removed;
}

bool CAccessKeyResolver::WriteBackTexts() {
  for (ControlKeyRecord& r : *list_) {
    if ((r.flags & ControlKeyRecord::kChanged) && IsWindow(r.window)) SetWindowTextA(r.window, toNarrow(r.text).c_str());
  }
  return true;
}

// The set holds lower-case keys while the text shows a capital: "A" is returned and "a" is
// recorded. An empty result means that all 26 letters are taken.
std::u16string CParenAccessKeyResolver::PickKeyLetter(UsedKeys& used) {
  for (char16_t c = u'A'; c <= u'Z'; ++c) {
    std::u16string key(1, static_cast<char16_t>(c - u'A' + u'a'));
    if (used.count(key)) continue;
    used.insert(key);
    return std::u16string(1, c);
  }
  return std::u16string();
}

int CParenAccessKeyResolver::AssignKeys(std::vector<ControlKeyRecord*>& need, UsedKeys& used) {
  const std::u16string brackets = GetBrackets();
  int count = 0;
  for (ControlKeyRecord* r : need) {
    ++count;
    size_t last = std::u16string::npos;
    // The group goes after the last letter or digit, ahead of closing punctuation: "Open..."
    // becomes "Open(&A)...".
    for (size_t i = r->text.size(); i-- > 0;) {
      if (IsCharAlphaNumericW(static_cast<WCHAR>(r->text[i]))) {
        last = i;
        break;
      }
    }
    // Checked before a letter is picked, so a text without letters or digits uses none up.
    if (last == std::u16string::npos) continue;
    std::u16string letter = PickKeyLetter(used);
    if (letter.empty()) continue;
    std::u16string group;
    group += brackets.size() > 0 ? brackets[0] : u'(';
    group += u'&';
    group += letter;
    group += brackets.size() > 1 ? brackets[1] : u')';
    r->text.insert(last + 1, group);
    r->flags |= ControlKeyRecord::kChanged;
  }
  return count;
}

int CParenAccessKeyResolver::RemoveKeys(std::u16string& text) {
  const std::u16string brackets = GetBrackets();
  int removed = 0;
  size_t at = text.find(u'&');
  while (at != std::u16string::npos) {
    // Takes out the whole four-character group. In "Open(&A)..." the ampersand is at 5, so four
    // characters go from 4 and the search resumes there. A group that opens the text loses just
    // its ampersand, since at is then 1.
    if (at >= 2 && brackets.size() == 2 && text[at - 1] == brackets[0] && at + 2 < text.size() &&
        text[at + 2] == brackets[1]) {
      text.erase(at - 1, 4);
      at -= 1;
    } else {
      text.erase(at, 1);
    }
    ++removed;
    at = text.find(u'&', at);
  }
  return removed;
}

// One object for the whole process, made at the first call. Its list_ is replaced at the start of
// each Run, so runs on it must not nest.
CAccessKeyResolver& GetAccessKeyResolver() {
  static CAccessKeyResolver resolver;
  return resolver;
}
CParenAccessKeyResolver& GetParenAccessKeyResolver() {
  static CParenAccessKeyResolver resolver;
  return resolver;
}
CBracketAccessKeyResolver& GetBracketAccessKeyResolver() {
  static CBracketAccessKeyResolver resolver;
  return resolver;
}
