// Arbitrary bytes as a received message, data record and large-data record: dispatch and every
// field reader must stay within the bytes given.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/KwMsg.h"
#include "common/LibraryOutput.h"
#include "common/MsgReader.h"

namespace {

// Reads the fields of whatever the handlers receive, so the readers run on peer bytes.
class Reader : public kw::KwMsg {
public:
    // Running total of every reader's result, so each parsed field has a use; its value is never
    // checked.
    std::size_t seen = 0;
    // Messages that reach no specific handler add their raw size, so that dispatch path runs too.
    void unhandledMessage(In msg) override { seen += msg.size(); }
    void handleLoginRequest(In m) override {
        seen += kw::MsgReader::loginRequest(m).userName.size();
    }
    void handleLoginResponse(In m) override {
        seen += kw::MsgReader::loginResponse(m).reason.size();
    }
    void handleClaimRequest(In m) override {
        seen += kw::MsgReader::claimRequest(m).channelName.size();
    }
    void handleReclaimRequest(In m) override {
        seen += kw::MsgReader::reclaimRequest(m).legacySerial.size();
    }
    void handleClaimResponse(In m) override { seen += kw::MsgReader::claimResponse(m).text.size(); }
    void handleFilePart(In m) override { seen += kw::MsgReader::filePart(m).data.size(); }
    void handleConfigChangeNotice(In m) override {
        seen += kw::MsgReader::configChangeNotice(m).text.size();
    }
    // Numeric fields are added as they are; elsewhere the size of a text stands for the field.
    void handleConfig(In m) override { seen += kw::MsgReader::config(m).bpp; }
    void handleSessionEvent(In m) override { seen += kw::MsgReader::sessionEvent(m).text.size(); }
    void handleCallStart(In m) override { seen += kw::MsgReader::callStart(m).seconds; }
    void handleCallStop(In m) override { seen += kw::MsgReader::callStopBlocks(m); }
    void handleTokens(In m) override {
        // Only the lowest bit of the tokens value is added.
        seen += static_cast<std::size_t>(kw::MsgReader::tokens(m) & 1);
    }
    void handlePing(In m) override { seen += kw::MsgReader::pingTime(m); }
    void handlePingResponse(In m) override { seen += kw::MsgReader::pingResponseTime(m); }
    void handleLog(In m) override { seen += kw::MsgReader::log(m).text.size(); }
    void handleMetrics(In m) override { seen += kw::MsgReader::metrics(m).size(); }
    // Reads the notice's fourth text, index 3.
    void handleNotice(In m) override { seen += kw::MsgReader::notice(m).texts[3].size(); }
    void handleCallMetadata(In m) override { seen += kw::MsgReader::callMetadata(m).size(); }
    void handleUser(In m) override { seen += kw::MsgReader::user(m).second.size(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Runs once per process: both library output sinks are replaced by handlers that drop
    // everything, so rejected input prints nothing on each run.
    static const bool quiet = [] {
        kw::LibraryOutput::setDiagnosticSink([](std::string_view) {});
        kw::LibraryOutput::setLogSink([](std::string_view, std::string_view, std::string_view) {});
        return true;
    }();
    (void)quiet;
    // The same bytes go to all three dispatchers, so each input is tried as an ordinary message, a
    // data record and a large-data record.
    const std::span<const std::uint8_t> bytes(data, size);
    Reader reader;
    reader.dispatchMessage(bytes);
    reader.dispatchDataMessage(bytes);
    reader.dispatchLargeDataMessage(bytes);
    return 0;
}
