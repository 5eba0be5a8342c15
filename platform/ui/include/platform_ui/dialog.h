// Modal dialogs made from the codec library's own dialog resources. The window
// services keep their Windows names (DialogBoxParamW, EndDialog, ...): on
// Windows they are user32's, elsewhere a stand-in without a window system.
#pragma once
#include "platform_ui/dialog_services.h"

// The module whose resources hold the dialog templates, as its entry point
// stored it (null where there is no such module).
HINSTANCE ui_module_instance();
