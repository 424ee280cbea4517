// One page of the Win32 view: a modeless child dialog made from the page's dialog resource and
// placed in the band between the main dialog's title line and its buttons, whose width its group
// boxes span and whose height the status log takes. Owned by the main dialog's view; the window
// is a child of the main dialog and goes with it.
#pragma once

#include "PageEvents.h"
#include "PageWindow.h"
#include "Win32ControlSet.h"
#include "platform/win32.h"

namespace corvisan {

class Win32PageWindow : public PageWindow {
public:
    // Makes the page's window, hidden, in `band` (client coordinates of `parent`); throws
    // std::system_error when the window cannot be made.
    Win32PageWindow(HINSTANCE instance, int resourceId, PageEvents& events, HWND parent,
                    const RECT& band);

    ButtonControl& Button(int id) override { return m_controls.Find<ButtonControl>(id); }
    EditControl& Edit(int id) override { return m_controls.Find<EditControl>(id); }
    ComboBoxControl& ComboBox(int id) override { return m_controls.Find<ComboBoxControl>(id); }
    IpAddressControl& IpAddress(int id) override { return m_controls.Find<IpAddressControl>(id); }
    WizardControl& Static(int id) override { return m_controls.Find<WizardControl>(id); }
    WizardControl& Control(int id) override { return m_controls.Find<WizardControl>(id); }
    void Show(bool visible) override { ShowWindow(m_window, visible ? SW_SHOW : SW_HIDE); }

private:
    static INT_PTR CALLBACK PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The resource lays a page out for its own size: the group boxes, and what reaches their
    // right edge, are stretched to the band's width; the status log and its group box reach the
    // band's bottom.
    void FitToBand();

    PageEvents& m_events;
    HWND m_window = nullptr;
    Win32ControlSet m_controls;
};

}  // namespace corvisan
