// Arbitrary bytes as a received variable message (54-byte header, then the atom block as it
// came) and as a metadata text: the atom walk, the lookups and the dispatch stay in the block.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/KwMsg.h"
#include "common/LibraryOutput.h"
#include "common/VarMsg.h"

namespace {

// Overrides the three variable handlers and the unhandled-data fallback, adding the sizes of what
// each receives.
class Receiver : public kw::KwMsg {
public:
    std::size_t seen = 0;
    void unhandledDataMessage(In msg) override { seen += msg.size(); }
    void handleChannelVariable(std::uint16_t, const kw::VarMsg&, std::string_view text,
                               std::span<const std::uint8_t> atom0) override {
        seen += text.size() + atom0.size();
    }
    void handleDatabaseVariable(std::uint16_t, const kw::VarMsg&,
                                std::span<const std::uint8_t> atom0,
                                std::string_view text) override {
        seen += text.size() + atom0.size();
    }
    void handleConfigEntityVariable(std::uint16_t, const kw::VarMsg&,
                                    std::span<const std::uint8_t> a,
                                    std::span<const std::uint8_t> b,
                                    std::span<const std::uint8_t> c) override {
        seen += a.size() + b.size() + c.size();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        kw::LibraryOutput::setDiagnosticSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    const std::span<const std::uint8_t> bytes(data, size);
    // Inputs shorter than the header become a short header with an empty atom block; with a
    // 54-byte header, a 60-byte input gives the full header and a 6-byte block.
    const std::size_t headerSize = std::min(size, kw::VAR_MSG_HEADER_SIZE);
    kw::VarMsg msg;
    // The header goes in as a span of the input, the atom block as its own vector holding the
    // remaining bytes.
    msg.assign(bytes.first(headerSize),
               std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(headerSize),
                                         bytes.end()));
    std::uint8_t atomHeader[kw::MSG_ATOM_HEADER_SIZE];
    // Indexes 0 to 3 are looked up whatever the block holds, so lookups of absent atoms run too;
    // the results are dropped.
    for (std::size_t i = 0; i < 4; ++i) {
        msg.atomText(i);
        msg.atomHeader(i, atomHeader);
    }
    Receiver receiver;
    receiver.dispatchVariableMessage(msg);
    // The same raw bytes, header included, are parsed again as metadata text.
    kw::parseMetadata(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
