// Blowfish's initial P-array and S-boxes (the fractional hexadecimal digits of pi).
#pragma once

#include <cstdint>

namespace kw {

extern const std::uint32_t kBlowfishInitialP[18];
extern const std::uint32_t kBlowfishInitialS[4][256];

}  // namespace kw
