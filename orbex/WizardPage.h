// What every page of the wizard is: a child dialog of the main dialog, made from its dialog
// resource in the view, whose controls the page's logic reaches by identifier. The main dialog
// owns the pages; the view owns their windows.
#pragma once

#include "DialogWindow.h"
#include "PageEvents.h"
#include "PagePosition.h"
#include "PageWindow.h"

namespace corvisan {

class WizardPage : public PageEvents {
public:
    explicit WizardPage(int resourceId) : m_resourceId(resourceId) {}
    WizardPage(const WizardPage&) = delete;
    WizardPage& operator=(const WizardPage&) = delete;

    // Makes the page's window in the dialog (hidden), gives its edits their length limits, then
    // initialises its controls.
    void Create(DialogWindow& dialog);
    void Show(bool visible) { Window().Show(visible); }
    int ResourceId() const { return m_resourceId; }
    void OnCommand(int) override {}
    // Puts the keyboard focus on the page's first field that is shown and enabled (of its
    // radios only a checked one), so that typing goes into it; false when the page has none.
    bool FocusFirstField();
    // Puts the keyboard focus on the field the last check found not valid.
    void FocusInvalidField();

protected:
    virtual void OnInitDialog() {}
    PageWindow& Window() const { return *m_window; }
    DialogWindow& Dialog() const { return *m_dialog; }
    // PAGE_INVALID_DATA, remembering `fieldId` as the first field that is not valid.
    int Invalid(int fieldId) {
        m_invalidField = fieldId;
        return PAGE_INVALID_DATA;
    }

private:
    const int m_resourceId;
    DialogWindow* m_dialog = nullptr;
    PageWindow* m_window = nullptr;
    int m_invalidField = 0;
};

}  // namespace corvisan
