// What the wizard's pages share: the fill functions of the two lists, the bold headline font,
// the reload of the record, reading edits and the address field, and the apply step that starts
// a setup run. Used on the dialog's thread only.
#pragma once

#include <cstddef>
#include <string>

#include "ComboBoxControl.h"
#include "EditControl.h"
#include "IpAddressControl.h"
#include "SetupConfig.h"
#include "SetupRunner.h"
#include "WizardControl.h"
#include "common/KWPwd.h"

namespace corvisan {

class DlgFinal;

// The most characters an edit takes; longer text is refused, never cut.
constexpr std::size_t kMaxEditText = 511;
// The most characters of a password edit: what the stored form keeps.
constexpr std::size_t kMaxPasswordText = kw::KWPwd::kMaxPassword;

// The seconds of the inactivity time-out; filled only while empty, so its first selection stays.
void FillInactivityTimeoutCombo(ComboBoxControl& list, const SetupConfig& record);
// The maximum call duration in minutes (item data in seconds), or "Off" (43200) alone.
void FillMaxCallDurationCombo(ComboBoxControl& list, const SetupConfig& record, bool offOnly);
// Makes `font` the bold headline font (height 18, weight 700) and sets it on `window`.
void SetBoldFont(WizardControl& window, WizardFont& font);

// Loads the record again, then imports the older configuration when no address is stored.
void ReloadConfig(SetupConfig& record);
// The edit's first line; false when it is longer than `limit`.
bool ReadEditText(const EditControl& edit, std::wstring& text, std::size_t limit = kMaxEditText);
// The address as "%u.%u.%u.%u"; false when all four fields are 0 (or blank) or one is out of
// range.
bool ReadIpAddress(const IpAddressControl& field, std::wstring& host);
// The apply step of the new-channel, reclaim and migrate pages, once the status page shows:
// saves the record, serves the setup pipe and starts or restarts the service; nothing is started
// when the pipe cannot be served. A stopping service is waited for while the dialog goes on: the
// rest of the step follows once it has stopped, if the run is still pending by then, and not
// while the exit question is open.
void ApplySetup(SetupConfig& record, SetupRunner& runner, DlgFinal& statusPage);

}  // namespace corvisan
