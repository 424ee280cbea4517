// What the setup runner needs of the status page: its result display and its status edit. The
// status page of the dialog implements it; the runner calls it only on the dialog's thread.
#pragma once

#include <string>

namespace corvisan {

class SetupStatusPage {
public:
    virtual ~SetupStatusPage() = default;
    // result: a SetupResult.
    virtual void ShowResult(int result) = 0;
    // The whole text of the status edit: every log line followed by "\r\n".
    virtual void ShowStatusLog(const std::string& text) = 0;
};

}  // namespace corvisan
