// The intro page: tells whether the workstation is configured, holds an older configuration or
// neither, and offers the options that fit (claim new, reclaim, delete, migrate). Owned by the
// main dialog.
#pragma once

#include <string>

#include "SetupConfig.h"
#include "WizardPage.h"

namespace corvisan {

class DlgIntro : public WizardPage {
public:
    explicit DlgIntro(SetupConfig* config);

    // Fills the text and the options from the record.
    void Populate();
    // 1 claim new, 2 reclaim, 3 delete, 4 migrate: the first checked option, 4 when none of the
    // first three is.
    int GetSelectedOption() const;
    void UpdateIntroText();
    void OnCommand(int controlId) override;

private:
    enum class State { OlderVersion, NotConfigured, Configured };
    State CurrentState() const;
    // Checks one option and clears the other three.
    void CheckOnly(int radioId);

    SetupConfig* m_config;
    std::wstring m_introText;
};

}  // namespace corvisan
