// The catalogue of message types the library builds: class, type, msgLength and name of each.
// One table serves the generic builder, the names in diagnostics and the tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kw {

struct CatalogueEntry {
    std::uint16_t classId;
    std::uint16_t typeId;
    std::uint32_t msgLength;  // DISTRIBUTED 7: without its data
    const char* ownName;      // null: the numbered name
};

class MsgCatalogue {
public:
    static std::span<const CatalogueEntry> entries();
    // Null for a type the catalogue has no builder for.
    static const CatalogueEntry* find(std::uint16_t classId, std::uint16_t typeId);
    // "MSG_CLASS_..." for 0 to 19, else "UNKNOWN".
    static const char* className(std::uint16_t classId);
    // The message's own name, or the class name without MSG_CLASS_, "_MSG_TYPE_" and the number.
    static std::string messageName(std::uint16_t classId, std::uint16_t typeId);
};

}  // namespace kw
