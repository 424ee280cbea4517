// What the view tells a page of the wizard: a click on one of the page's buttons or radios.
// The pages implement it; the view calls it on the dialog's thread.
#pragma once

namespace corvisan {

class PageEvents {
public:
    virtual ~PageEvents() = default;
    virtual void OnCommand(int controlId) = 0;
};

}  // namespace corvisan
