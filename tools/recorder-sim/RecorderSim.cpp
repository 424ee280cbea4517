#include "RecorderSim.h"

#include <cstdio>
#include <filesystem>

#include "common/MsgCatalogue.h"
#include "common/MsgHeader.h"
#include "common/MsgReader.h"

namespace {

std::string describe(std::span<const std::uint8_t> msg) {
    const kw::MsgHeader h = kw::MsgHeader::read(msg);
    return kw::MsgCatalogue::messageName(h.classId, h.typeId) + " seq=" + std::to_string(h.seqNum) +
           " src=" + std::to_string(h.srcId) + " length=" + std::to_string(h.msgLength);
}

}  // namespace

RecorderSim::RecorderSim(Options options)
    : kw::KwMsg(0),
      m_options(std::move(options)),
      m_msg(kw::MAX_MSG_SIZE),
      m_data(kw::MSG_DATA_SIZE),
      m_large(kw::MSG_LARGE_DATA_SIZE) {
    m_com.setIdAuthority(true);
    if (!m_options.folder.empty()) {
        std::filesystem::create_directories(m_options.folder);
        m_file.open(std::filesystem::path(m_options.folder) / "records.log", std::ios::app);
    }
}

RecorderSim::~RecorderSim() = default;

bool RecorderSim::start() {
    const int rc = m_com.listenForClients(m_options.address.c_str(), kw::RECORDER_PORT, false,
                                          !m_options.loopbackOnly);
    log(rc == 1 ? "listening on " + m_options.address + ":2023"
                : "cannot listen on " + m_options.address + ":2023");
    return rc == 1;
}

void RecorderSim::log(const std::string& line) {
    m_lines.push_back(line);
    if (m_file) m_file << line << '\n' << std::flush;
    if (m_options.echo) std::printf("%s\n", line.c_str());
}

void RecorderSim::logMessage(In msg, const std::string& detail) {
    log("client " + std::to_string(m_current) + " msg " + describe(msg) +
        (detail.empty() ? "" : " " + detail));
}

int RecorderSim::step(int waitMs) {
    m_com.setSelectTimeoutMs(waitMs);
    const int rc = m_com.recvMsg(m_msg, m_data, m_large, &m_variable);
    // The sender is the client id of the socket, not what its message says.
    m_current = m_com.lastEvent().clientId;
    switch (rc) {
        case kw::KWMSG_SUCCESS:
            dispatchMessage(m_msg);
            break;
        case kw::KWMSG_DATA_SUCCESS:
            dispatchDataMessage(m_data);
            break;
        case kw::KWMSG_LARGE_SUCCESS:
            log("client " + std::to_string(m_current) + " large data " + describe(m_large));
            break;
        case kw::KWMSG_VARIABLE_SUCCESS:
            log("client " + std::to_string(m_current) + " variable " +
                kw::MsgCatalogue::messageName(m_variable.classId(), m_variable.typeId()) +
                " atoms=" + std::to_string(m_variable.atomCount()));
            break;
        case kw::KWMSG_BOARD_OPEN:
            log("client " + std::to_string(m_current) + " connected from " +
                m_com.peerAddressText(m_current));
            break;
        case kw::KWMSG_EBOARD_CLOSED:
            log("client " + std::to_string(m_current) + " closed");
            break;
        case kw::KWMSG_WOULD_BLOCK:
            break;
        default:
            log("receive error " + std::to_string(rc));
            break;
    }
    return rc;
}

void RecorderSim::run(const std::function<bool()>& stop) {
    while (!stop()) step(200);
}

void RecorderSim::unhandledMessage(In msg) { logMessage(msg, ""); }

void RecorderSim::handleLoginRequest(In msg) {
    const kw::LoginRequest r = kw::MsgReader::loginRequest(msg);
    logMessage(msg, "user=" + r.userName + " client=" + r.clientName +
                        " type=" + std::to_string(r.clientType) + " version=" + r.clientVersion +
                        " protocol=" + r.protocolVersion + " channel=" + r.channelIdentity);
    std::vector<std::uint8_t> rsp(kw::MAX_MSG_SIZE, 0);
    buildLoginResponse(rsp, m_options.loginResult, "2.0.0", "recorder-sim");
    const int rc = m_com.sendMsgTo(m_current, rsp);
    log("client " + std::to_string(m_current) + " login answered result=" +
        std::to_string(m_options.loginResult) + (rc == kw::KWMSG_SUCCESS ? "" : " (send failed)"));
}

void RecorderSim::handleClaimRequest(In msg) {
    const kw::ClaimRequest r = kw::MsgReader::claimRequest(msg);
    logMessage(msg, "channel=" + r.channelName + " detect=" + std::to_string(r.detectType) +
                        " maxDuration=" + std::to_string(r.maxCallDuration) +
                        " inactivity=" + std::to_string(r.inactivityTimeout));
}

void RecorderSim::handleReclaimRequest(In msg) {
    const kw::ReclaimRequest r = kw::MsgReader::reclaimRequest(msg);
    logMessage(msg, "channel=" + std::to_string(r.channel) + " serial=" + r.legacySerial);
}

void RecorderSim::handleLog(In msg) {
    const kw::LogText t = kw::MsgReader::log(msg);
    logMessage(msg, "level=" + t.level + " text=" + t.text);
}

void RecorderSim::handleSessionEvent(In msg) {
    const kw::SessionEvent e = kw::MsgReader::sessionEvent(msg);
    logMessage(msg, "event=" + std::to_string(e.code) + " time=" + std::to_string(e.time) +
                        " text=" + e.text);
}

void RecorderSim::handleUser(In msg) {
    const auto [announced, name] = kw::MsgReader::user(msg);
    logMessage(msg, std::string(announced ? "announced" : "withdrawn") + " user=" + name);
}

void RecorderSim::handleCallStart(In msg) {
    const kw::CallStart c = kw::MsgReader::callStart(msg);
    logMessage(msg,
               "seconds=" + std::to_string(c.seconds) + " ms=" + std::to_string(c.milliseconds));
}

void RecorderSim::handleCallStop(In msg) {
    logMessage(msg, "blocks=" + std::to_string(kw::MsgReader::callStopBlocks(msg)));
}

void RecorderSim::handleSampleData(In record) {
    log("client " + std::to_string(m_current) + " data " + describe(record));
}
