// The system's message text for a Windows error code, for log messages (winErrorName of the name
// tables gives the symbolic name instead).
#pragma once

#include <cstdint>
#include <string>

// One line without carriage returns or line feeds; empty for 0 and for codes without a text.
std::string winErrorText(std::uint32_t code);

// The system's text for an HRESULT (a Windows error code in HRESULT form included); empty when the
// system has none.
std::string comErrorText(std::int32_t hresult);
