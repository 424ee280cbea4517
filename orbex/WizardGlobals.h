// The wizard's process-wide objects: its three buttons, through which every page changes them,
// and the flag that makes Close end the program with exit code 1 after a failed setup or delete.
// Only the dialog's thread uses them.
#pragma once

#include "WizardButton.h"

namespace corvisan {

extern WizardButton g_nextButton;
extern WizardButton g_backButton;
extern WizardButton g_closeButton;
extern bool g_setupFailed;

}  // namespace corvisan
