// What a peer says, made fit to stand in a log line or a status line: one line of plain text.
#pragma once

#include <string>
#include <string_view>

// The text with every control character as a space: C0 (line breaks and tabs among them), DEL and
// C1. Peer texts are single bytes, each the Latin-1 character of its value (the registry and the
// wizard widen them so), so C1 is the bytes 0x80 to 0x9F; every other byte stays.
std::string oneLine(std::string_view text);
