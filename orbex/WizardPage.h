// What every page of the wizard is: a child dialog of the main dialog, made from its dialog
// resource in the view, whose controls the page's logic reaches by identifier. The main dialog
// owns the pages; the view owns their windows.
#pragma once

#include <initializer_list>

#include "DialogWindow.h"
#include "PageEvents.h"
#include "PageWindow.h"

namespace corvisan {

class WizardPage : public PageEvents {
public:
    explicit WizardPage(int resourceId) : m_resourceId(resourceId) {}
    WizardPage(const WizardPage&) = delete;
    WizardPage& operator=(const WizardPage&) = delete;

    // Makes the page's window in the dialog (hidden), then initialises its controls.
    void Create(DialogWindow& dialog);
    void Show(bool visible) { Window().Show(visible); }
    int ResourceId() const { return m_resourceId; }
    void OnCommand(int) override {}

protected:
    virtual void OnInitDialog() {}
    PageWindow& Window() const { return *m_window; }
    DialogWindow& Dialog() const { return *m_dialog; }
    // Gives each edit the wizard's length limit.
    void LimitEdits(std::initializer_list<int> ids);

private:
    const int m_resourceId;
    DialogWindow* m_dialog = nullptr;
    PageWindow* m_window = nullptr;
};

}  // namespace corvisan
