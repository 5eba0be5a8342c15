// The link cursor of the framework's controls.
#pragma once

#include <windows.h>

// A copy of the hand cursor (resource 106) of the Windows folder's help
// program, or of the system's hand where that program has none; the caller
// destroys it.
HCURSOR CopyHelpHandCursor();
