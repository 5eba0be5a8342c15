// The plug-in's dialogs: settings (5000), bit-rate calculator (5009) and
// file details (4003).
#include "sessions.h"

namespace velaplug {

bool RunSettingsDialog(IUnknown** items, int count, bool defaultsMode) { return false; }

bool CAacReaderSession::ShowDetailsDialog() { return false; }
bool CAacReaderSession::CloseDetailsDialog() { return false; }
bool CAacReaderSession::ApplyDetailsDialog() { return false; }

}  // namespace velaplug
