/*
 * Holds one received variable message: a fixed 54-byte header and the block of atoms that follows
 * it. assign copies the header, takes the block and walks it once, recording each atom's data
 * offset and length in m_atoms. Later lookups through atom, atomText and atomHeader read only from
 * that list. The header accessors decode little-endian fields at fixed offsets. The free functions
 * split and build zero-separated token/value metadata texts.
 */
#include "common/VarMsg.h"

#include <algorithm>
#include <cstring>

#include "common/ByteOrder.h"
#include "common/LibraryOutput.h"
#include "common/LogFacility.h"
#include "common/MsgHeader.h"

namespace kw {

// Zeroes the header in place so it keeps its 54 bytes. srcId is reset too, so assign always starts
// from a blank message.
void VarMsg::clear() {
    std::fill(m_header.begin(), m_header.end(), 0);
    m_payload.clear();
    m_atoms.clear();
    m_srcId = 0;
}

void VarMsg::assign(std::span<const std::uint8_t> header, std::vector<std::uint8_t> payload) {
    // Drops the atom list of any earlier message before the new walk appends to it.
    clear();
    // A header shorter than 54 bytes leaves the remaining bytes zero; any bytes past 54 are
    // ignored.
    std::copy_n(header.begin(), std::min(header.size(), VAR_MSG_HEADER_SIZE), m_header.begin());
    // The field at offset 50 is always stored as zero, whatever the peer sent there.
    LittleEndian::put32(m_header, kVarAtomsPayload, 0);
    m_payload = std::move(payload);
    // The header's count is only an upper bound. The walk stops at the first atom whose header or
    // data would reach past the block, or whose magic is not 0xDADA, and keeps the atoms before
    // it.
    const std::uint32_t count = atomCount();
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const bool headerFits = LittleEndian::fits(m_payload, at, MSG_ATOM_HEADER_SIZE);
        // The length is read only once the 10-byte atom header is known to fit.
        const std::uint32_t length = headerFits ? LittleEndian::get32(m_payload, at + 2) : 0;
        if (!headerFits || LittleEndian::get16(m_payload, at) != MSG_ATOM_MAGIC ||
            !LittleEndian::fits(m_payload, at + MSG_ATOM_HEADER_SIZE, length)) {
            LibraryOutput::diagnostic("serious problem.  atom=%u has bad magic", i);
            break;
        }
        // Example: an atom header at 0 with length 5 stores offset 10 and length 5, and the next
        // atom header is looked for at 15.
        m_atoms.push_back(Atom{at + MSG_ATOM_HEADER_SIZE, length});
        at += MSG_ATOM_HEADER_SIZE + length;
    }
}

// Unlike clear, this gives the block's memory back but keeps the header and srcId. Spans taken
// from atom point into the freed block.
void VarMsg::releaseAtoms() {
    m_payload.clear();
    m_payload.shrink_to_fit();
    m_atoms.clear();
}

std::uint16_t VarMsg::classId() const { return LittleEndian::get16(m_header, kHdrClassId); }
std::uint16_t VarMsg::typeId() const { return LittleEndian::get16(m_header, kHdrTypeId); }
std::uint32_t VarMsg::msgLength() const { return LittleEndian::get32(m_header, kHdrMsgLength); }
std::uint32_t VarMsg::atomCount() const { return LittleEndian::get32(m_header, kVarAtomCount); }
std::uint32_t VarMsg::payloadSize() const { return LittleEndian::get32(m_header, kVarPayloadSize); }
std::uint16_t VarMsg::extendedMagic() const {
    return LittleEndian::get16(m_header, kVarExtendedMagic);
}

// The returned span points into m_payload, so it stays valid only until the next assign, clear or
// releaseAtoms.
std::optional<std::span<const std::uint8_t>> VarMsg::atom(std::size_t index) const {
    if (m_payload.empty()) {
        LibraryOutput::diagnostic("attempted to get atom from null payload");
        return std::nullopt;
    }
    if (index >= m_atoms.size()) {
        LibraryOutput::diagnostic("warning... atom not found");
        return std::nullopt;
    }
    const Atom& a = m_atoms[index];
    return std::span<const std::uint8_t>(m_payload).subspan(a.offset, a.length);
}

std::string VarMsg::atomText(std::size_t index) const {
    const auto a = atom(index);
    if (!a) return {};
    return std::string(reinterpret_cast<const char*>(a->data()), a->size());
}

bool VarMsg::atomHeader(std::size_t index, std::uint8_t out[MSG_ATOM_HEADER_SIZE]) const {
    const auto a = atom(index);
    if (!a) return false;
    // The stored offset points at the data, so the atom's own header is the 10 bytes just before
    // it. The successful atom call guarantees that index is within m_atoms.
    std::memcpy(out, m_payload.data() + m_atoms[index].offset - MSG_ATOM_HEADER_SIZE,
                MSG_ATOM_HEADER_SIZE);
    return true;
}

// Bytes 0–1 hold the magic and bytes 2–5 the length, both little-endian; bytes 6–9 stay zero.
std::vector<std::uint8_t> VarMsg::atomHeaderBytes(std::uint32_t length) {
    std::vector<std::uint8_t> h(MSG_ATOM_HEADER_SIZE, 0);
    LittleEndian::put16(h, 0, MSG_ATOM_MAGIC);
    LittleEndian::put32(h, 2, length);
    return h;
}

// Splits at each zero byte, and a zero at the very end adds no token. An odd count is made even: a
// trailing empty token is dropped, otherwise an empty value is appended. Example: "a\0b\0c" gives
// a, b, c plus an empty fourth. "a\0b\0\0" gives a, b and an empty token, which is then dropped.
std::vector<std::string> parseMetadata(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t zero = text.find('\0', start);
        if (zero == std::string_view::npos) {
            tokens.emplace_back(text.substr(start));
            break;
        }
        tokens.emplace_back(text.substr(start, zero - start));
        start = zero + 1;
    }
    if (tokens.size() % 2 != 0) {
        if (tokens.back().empty()) {
            tokens.pop_back();
        } else {
            LogFacility::write(7,
                               "Warning!! malformed metadata.  Missing value/token pair.  "
                               "Token count=%i",
                               static_cast<int>(tokens.size()));
            tokens.emplace_back();
        }
    }
    return tokens;
}

// The token, one zero byte, then the value, with no zero byte after it.
std::string makeMetadataPair(std::string_view token, std::string_view value) {
    std::string pair(token);
    pair.push_back('\0');
    pair.append(value);
    return pair;
}

}  // namespace kw
