// Translates a dialog and its child windows from the "NLSData" resource of
// the module current for the platform, for the host's language.
#pragma once
#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velaplug/nls_table.h"

namespace velaplug {

class CNlsDialogTranslator {
public:
    CNlsDialogTranslator(std::string code, NlsTable table) : code_(std::move(code)), table_(std::move(table)) {}
    void Apply(HWND window);
    std::string Translate(const char* text) const { return table_.Translate(text); }

private:
    struct Record {
        std::string text;
        std::vector<std::string> items;
    };
    void TranslateItems(HWND window, bool combo);
    std::string code_;
    NlsTable table_;
    std::map<HWND, Record> records_;
};

// Null when it cannot be allocated.
std::unique_ptr<CNlsDialogTranslator> CreateNlsDialogTranslator(int resourceId, LANGID language);
// The translator for the host's language, when the host offers one.
std::unique_ptr<CNlsDialogTranslator> CreateHostDialogTranslator();

}  // namespace velaplug
