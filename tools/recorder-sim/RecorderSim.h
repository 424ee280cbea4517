// The recorder peer for tests and the demo: listens on <address>:2023 through the messaging
// library's listening side, assigns each client an id, answers login requests and writes one
// line for every record it receives (to records.log in its folder, and to standard output).
// Passwords never appear in its output.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/KwMsg.h"
#include "common/KwMsgCom.h"

class RecorderSim : public kw::KwMsg {
public:
    struct Options {
        std::string address = "127.0.0.1";
        std::string folder;  // empty: no records.log
        bool loopbackOnly = false;
        std::int32_t loginResult = 1;
        bool echo = true;  // lines also on standard output
    };

    explicit RecorderSim(Options options);
    ~RecorderSim() override;

    bool start();
    // One receive step, waiting at most waitMs; the KWMSG code of what arrived.
    int step(int waitMs);
    // Steps until stop() answers true.
    void run(const std::function<bool()>& stop);

    const std::vector<std::string>& lines() const { return m_lines; }
    int connectedClients() const { return m_com.connectionCount(); }

protected:
    void unhandledMessage(In msg) override;
    void handleLoginRequest(In msg) override;
    void handleClaimRequest(In msg) override;
    void handleReclaimRequest(In msg) override;
    void handleLog(In msg) override;
    void handleSessionEvent(In msg) override;
    void handleUser(In msg) override;
    void handleCallStart(In msg) override;
    void handleCallStop(In msg) override;
    void handleSampleData(In record) override;

private:
    void log(const std::string& line);
    void logMessage(In msg, const std::string& detail);

    Options m_options;
    kw::KwMsgCom m_com;
    std::ofstream m_file;
    std::vector<std::string> m_lines;
    int m_current = -1;  // the client whose record is being handled
    std::vector<std::uint8_t> m_msg;
    std::vector<std::uint8_t> m_data;
    std::vector<std::uint8_t> m_large;
    kw::VarMsg m_variable;
};
