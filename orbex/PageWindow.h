// One page of the wizard in the view: a child dialog built from its dialog resource, whose
// controls the page's logic finds by their identifiers. The view owns the page and its controls.
// Asking for an identifier the page's resource does not hold is a programming fault.
#pragma once

#include "ButtonControl.h"
#include "ComboBoxControl.h"
#include "EditControl.h"
#include "IpAddressControl.h"
#include "WizardControl.h"

namespace corvisan {

class PageWindow {
public:
    virtual ~PageWindow() = default;
    virtual ButtonControl& Button(int id) = 0;
    virtual EditControl& Edit(int id) = 0;
    virtual ComboBoxControl& ComboBox(int id) = 0;
    virtual IpAddressControl& IpAddress(int id) = 0;
    virtual WizardControl& Static(int id) = 0;
    // Any control of the page, whatever its kind.
    virtual WizardControl& Control(int id) = 0;
    virtual void Show(bool visible) = 0;
};

}  // namespace corvisan
