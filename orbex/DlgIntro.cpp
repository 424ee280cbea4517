/*
 * Decides the workstation's state from the record: a "NeedUpgrade" value of 1 comes first, then
 * whether the stored id is empty or "CLAIM". From that state the page sets the intro text, enables
 * the options that fit and checks a default. The four radios act as one group through CheckOnly.
 * GetSelectedOption reports the choice as a number from 1 to 4.
 */
#include "DlgIntro.h"

#include "Resource.h"
#include "WizardGlobals.h"

namespace corvisan {
namespace {

// The order matters: option n is kOptions[n - 1], which GetSelectedOption relies on.
constexpr int kOptions[] = {IDC_RADIO_CLAIM_NEW, IDC_RADIO_RECLAIM, IDC_RADIO_DELETE,
                            IDC_RADIO_MIGRATE};

}  // namespace

DlgIntro::DlgIntro(SetupConfig* config) : WizardPage(IDD_DLG_INTRO), m_config(config) {}

DlgIntro::State DlgIntro::CurrentState() const {
    DWORD needUpgrade = 0;
    // A failed read or any other value falls through to the id checks. The older state wins even
    // when an id is stored.
    if (m_config->ReadRegDword(L"NeedUpgrade", needUpgrade) && needUpgrade == 1) {
        return State::OlderVersion;
    }
    const std::string id = m_config->GetIdA();
    // "CLAIM" counts as not configured, just as an empty id does.
    if (id.empty() || id == "CLAIM") return State::NotConfigured;
    return State::Configured;
}

void DlgIntro::UpdateIntroText() {
    switch (CurrentState()) {
        case State::OlderVersion:
            m_introText =
                L"An older version of Pixel Herald was detected. Please select an option to "
                L"proceed "
                L"with configuration.";
            break;
        case State::NotConfigured:
            m_introText =
                L"Corvisan Pixel Herald is not configured. Please select an option to configure "
                L"this "
                L"Pixel Herald installation.";
            break;
        case State::Configured:
            // Built from the stored id and host.
            m_introText = L"Pixel Herald is already configured for recorder system channel ID " +
                          m_config->GetId() + L" at Host " + m_config->GetHost();
            break;
    }
    Window().Static(IDC_INTRO_TEXT).SetText(m_introText);
}

void DlgIntro::Populate() {
    UpdateIntroText();
    PageWindow& page = Window();
    const State state = CurrentState();
    const bool older = state == State::OlderVersion;
    const bool notConfigured = state == State::NotConfigured;
    // Claim and reclaim are enabled only when nothing is configured. Delete is enabled in the
    // older and the configured states; migrate only in the older one.
    page.Button(IDC_RADIO_CLAIM_NEW).Enable(notConfigured);
    page.Button(IDC_RADIO_RECLAIM).Enable(notConfigured);
    page.Button(IDC_RADIO_DELETE).Enable(!notConfigured);
    page.Button(IDC_RADIO_MIGRATE).Enable(older);
    switch (state) {
        case State::OlderVersion:
            CheckOnly(IDC_RADIO_MIGRATE);
            break;
        case State::NotConfigured:
            CheckOnly(IDC_RADIO_CLAIM_NEW);
            break;
        case State::Configured:
            CheckOnly(IDC_RADIO_DELETE);
            // g_setupFailed is cleared only in the configured state.
            g_setupFailed = false;
            break;
    }
}

int DlgIntro::GetSelectedOption() const {
    // Only the first three radios are read. Migrate, 4, is the fallback, and is also returned when
    // no radio is checked.
    for (int option = 1; option <= 3; ++option) {
        if (Window().Button(kOptions[option - 1]).GetCheck()) return option;
    }
    return 4;
}

void DlgIntro::OnCommand(int controlId) {
    // Clicks on controls outside kOptions change nothing.
    for (int radio : kOptions) {
        if (radio == controlId) CheckOnly(radio);
    }
}

void DlgIntro::CheckOnly(int radioId) {
    for (int radio : kOptions) Window().Button(radio).SetCheck(radio == radioId);
}

}  // namespace corvisan
