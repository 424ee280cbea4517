// A variable message: a 54-byte header followed by atoms, each a 10-byte atom header {0xDADA,
// data length, 0} and its data. Received ones are held here with their atom block; the atom walk
// never reaches past the block, whatever the peer wrote into the lengths.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/MsgId.h"

namespace kw {

constexpr std::size_t VAR_MSG_HEADER_SIZE = 54;
constexpr std::size_t MSG_ATOM_HEADER_SIZE = 10;
constexpr std::uint16_t MSG_ATOM_MAGIC = 0xDADA;
// The largest variable record the library reads; a larger one closes the connection.
constexpr std::uint32_t MAX_VARIABLE_RECORD = 1u << 20;

// Field offsets of the variable header.
constexpr std::size_t kVarExtendedInfo = 22;
constexpr std::size_t kVarExtendedMagic = 24;
constexpr std::size_t kVarAtomCount = 26;
constexpr std::size_t kVarPayloadSize = 30;
constexpr std::size_t kVarId = 34;
constexpr std::size_t kVarAtomsPayload = 50;

class VarMsg {
public:
    struct Atom {
        std::size_t offset = 0;  // of the data, within the atom block
        std::uint32_t length = 0;
    };

    // Takes the 54 header bytes and the atom block as received and walks the atoms (printing
    // "serious problem.  atom=%i has bad magic" where the walk stops early).
    void assign(std::span<const std::uint8_t> header, std::vector<std::uint8_t> payload);
    void clear();
    // Frees the atom block once the message has been handled.
    void releaseAtoms();

    std::uint16_t classId() const;
    std::uint16_t typeId() const;
    std::uint32_t msgLength() const;
    std::uint32_t atomCount() const;
    std::uint32_t payloadSize() const;
    std::uint16_t extendedMagic() const;
    std::int32_t srcId() const { return m_srcId; }
    void setSrcId(std::int32_t id) { m_srcId = id; }
    std::span<const std::uint8_t> header() const { return m_header; }
    bool hasPayload() const { return !m_payload.empty(); }

    // Atom lookup by index; none: a null span (with "warning... atom not found", or
    // "attempted to get atom from null payload" when there is no block).
    std::optional<std::span<const std::uint8_t>> atom(std::size_t index) const;
    // The data of atom index as text of exactly its length; empty when missing.
    std::string atomText(std::size_t index) const;
    // The 10-byte atom header; false when the atom does not exist.
    bool atomHeader(std::size_t index, std::uint8_t out[MSG_ATOM_HEADER_SIZE]) const;
    std::size_t walkedAtoms() const { return m_atoms.size(); }

    // Builds one atom's 10-byte header.
    static std::vector<std::uint8_t> atomHeaderBytes(std::uint32_t length);

private:
    std::vector<std::uint8_t> m_header = std::vector<std::uint8_t>(VAR_MSG_HEADER_SIZE, 0);
    std::vector<std::uint8_t> m_payload;
    std::vector<Atom> m_atoms;
    std::int32_t m_srcId = 0;
};

// Metadata texts: tokens separated by single zero bytes, read in pairs of token and value.
std::vector<std::string> parseMetadata(std::string_view text);
std::string makeMetadataPair(std::string_view token, std::string_view value);

}  // namespace kw
