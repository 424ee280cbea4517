// Seeds the C library's generator once per program, during static initialisation, from the
// millisecond part of the local time. The MsgId of every KwMsg is drawn from what follows.
#pragma once

namespace kw {

class RandomSeeder {
public:
    RandomSeeder();
    // The seeding itself, for a given millisecond part (0 warns on standard error).
    static void seed(unsigned milliseconds);
};

}  // namespace kw
