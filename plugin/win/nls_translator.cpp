/*
 * Loads one language's string table from a module resource and uses it to rewrite the texts of a
 * window tree in place. The host variant asks the host for its language and passes it to the
 * general factory, which builds the translator around the table. Apply then walks the tree from a
 * given window down and hands unsorted combo and list boxes to TranslateItems, while records_
 * keeps texts read on the way, keyed by window handle.
 */
#include "nls_translator.h"

#include <cstdio>
#include <new>

#include "mfc/mfc.h"
#include "object_base.h"
#include "resource.h"

namespace velaplug {

std::unique_ptr<CNlsDialogTranslator> CreateNlsDialogTranslator(int resourceId, LANGID language) {
    std::string code = NlsLanguageCode(language);
    NlsTable table;
    char name[16];
    // The "#" form names an integer resource to FindResourceA, so id 101 is looked up as "#101".
    std::snprintf(name, sizeof name, "#%d", resourceId);
    HINSTANCE module = AfxGetResourceHandle();
    if (HRSRC found = FindResourceA(module, name, "NLSData")) {
        HGLOBAL loaded = LoadResource(module, found);
        const void* bytes = loaded ? LockResource(loaded) : nullptr;
        if (bytes) table = NlsTable(static_cast<const char*>(bytes), SizeofResource(module, found), code);
    }
    return std::unique_ptr<CNlsDialogTranslator>(new (std::nothrow) CNlsDialogTranslator(code, std::move(table)));
}

std::unique_ptr<CNlsDialogTranslator> CreateHostDialogTranslator() {
    auto* language = QueryHost<IHostLanguage>(g_host, IID_IHostLanguage);
    if (!language) return nullptr;
    LANGID id = LANGID(language->GetLanguageId());
    language->Release();
    return CreateNlsDialogTranslator(IDR_NLS_DATA, id);
}

void CNlsDialogTranslator::TranslateItems(HWND window, bool combo) {
    UINT count = combo ? CB_GETCOUNT : LB_GETCOUNT, getLength = combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN;
    UINT getText = combo ? CB_GETLBTEXT : LB_GETTEXT, getData = combo ? CB_GETITEMDATA : LB_GETITEMDATA;
    UINT setData = combo ? CB_SETITEMDATA : LB_SETITEMDATA, insert = combo ? CB_INSERTSTRING : LB_INSERTSTRING;
    UINT remove = combo ? CB_DELETESTRING : LB_DELETESTRING, getSel = combo ? CB_GETCURSEL : LB_GETCURSEL;
    UINT setSel = combo ? CB_SETCURSEL : LB_SETCURSEL;
    // Read before the loop, because deleting the selected item clears the selection.
    LRESULT selected = SendMessageA(window, getSel, 0, 0);
    Record& record = records_[window];
    LRESULT n = SendMessageA(window, count, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        LRESULT length = SendMessageA(window, getLength, WPARAM(i), 0);
        if (length < 0) continue;
        std::string text(size_t(length) + 1, '\0');
        SendMessageA(window, getText, WPARAM(i), reinterpret_cast<LPARAM>(text.data()));
        text.resize(size_t(length));
        record.items.push_back(text);
        LRESULT data = SendMessageA(window, getData, WPARAM(i), 0);
        std::string translated = Translate(text.c_str());
        // An item is replaced by deleting it and inserting at the same index, so n stays right:
        // with 3 items and i = 2, the deletion leaves 2 and the insertion at 2 appends. The item
        // data is lost with the deleted item, so it is read first and set again.
        SendMessageA(window, remove, WPARAM(i), 0);
        SendMessageA(window, insert, WPARAM(i), reinterpret_cast<LPARAM>(translated.c_str()));
        SendMessageA(window, setData, WPARAM(i), data);
    }
    if (selected >= 0) SendMessageA(window, setSel, WPARAM(selected), 0);
}

void CNlsDialogTranslator::Apply(HWND window) {
    if (!IsWindow(window)) return;
    char text[1001] = {};
    GetWindowTextA(window, text, sizeof text);
    Record& record = records_[window];
    if (record.text.empty()) record.text = text;
    SetWindowTextA(window, Translate(text).c_str());
    char cls[32] = {};
    GetClassNameA(window, cls, sizeof cls);
    LONG style = GetWindowLongA(window, GWL_STYLE);
    // Insertion by index ignores the sort style, so a translated sorted list would end up out of
    // order; such boxes keep their items.
    if (lstrcmpiA(cls, "COMBOBOX") == 0 && !(style & CBS_SORT)) TranslateItems(window, true);
    if (lstrcmpiA(cls, "LISTBOX") == 0 && !(style & LBS_SORT)) TranslateItems(window, false);
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) Apply(child);
}

}  // namespace velaplug
