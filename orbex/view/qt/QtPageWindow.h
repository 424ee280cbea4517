// One page of the Qt view, built from the page's dialog resource: labels, group boxes, radios,
// edits, lists, address fields and the status log, laid out top to bottom. Group boxes span the
// page's width; the status log, with its group box, takes the page's height. Owned by the main
// dialog's page stack; its clicks go to the page's logic.
#pragma once

#include <QStackedWidget>
#include <QWidget>
#include <map>

#include "PageEvents.h"
#include "PageWindow.h"

class QBoxLayout;
class QFormLayout;

namespace corvisan {

struct ControlResource;

class QtPageWindow : public QWidget, public PageWindow {
public:
    QtPageWindow(int resourceId, PageEvents& events, QStackedWidget* stack);

    ButtonControl& Button(int id) override { return Find<ButtonControl>(id); }
    EditControl& Edit(int id) override { return Find<EditControl>(id); }
    ComboBoxControl& ComboBox(int id) override { return Find<ComboBoxControl>(id); }
    IpAddressControl& IpAddress(int id) override { return Find<IpAddressControl>(id); }
    WizardControl& Static(int id) override { return Find<WizardControl>(id); }
    WizardControl& Control(int id) override { return Find<WizardControl>(id); }
    // The stack shows one page at a time: showing this page hides the one shown before.
    void Show(bool visible) override;

private:
    template <class Control>
    Control& Find(int id) const;
    // Adds one control of the resource to `form`, registering it under its identifier; the
    // status log goes into `column` and takes its free height: true for it.
    bool AddControl(const ControlResource& resource, QFormLayout* form, QBoxLayout* column);
    void Register(int id, QWidget* widget, WizardControl* control);

    const int m_resourceId;
    PageEvents& m_events;
    QStackedWidget* const m_stack;
    std::map<int, WizardControl*> m_controls;
};

}  // namespace corvisan
