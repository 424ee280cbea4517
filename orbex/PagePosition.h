// The positions of the main dialog's page switch, which the pages' checks also return.
// Positions are not dialog resource ids: the switch maps each to its page.
#pragma once

namespace corvisan {

enum PagePosition : int {
    PAGE_INTRO = 0,
    PAGE_NEW_CONNECTION = 1,
    PAGE_EXISTING_CONN = 2,
    PAGE_DELETE = 3,
    PAGE_MIGRATE = 4,
    PAGE_STATUS = 6,
    PAGE_INVALID_DATA = 100,
    // The page refused with its own message; never reaches the switch.
    PAGE_STAY = 101,
};

}  // namespace corvisan
