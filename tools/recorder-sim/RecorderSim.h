// The recorder peer for tests and the demo: listens on <address>:2023 through the messaging
// library's listening side, assigns each client an id, answers login requests, grants or refuses
// channel claims, grants tokens and pings on its own periods, pushes its configuration, and on
// command asks for call starts and stops or a restart, or sends a file in file parts. It writes one
// line for every record it receives (to records.log in its folder, and to standard output).
// Passwords never appear in its output.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CallWriter.h"
#include "common/KwMsg.h"
#include "common/KwMsgCom.h"

class RecorderSim : public kw::KwMsg {
public:
    // Bytes of a file carried by one file part.
    static constexpr std::size_t kFilePartSize = 1000;

    struct Options {
        std::string address = "127.0.0.1";
        std::string folder;  // empty: no records.log
        bool loopbackOnly = false;
        std::int32_t loginResult = 1;
        bool echo = true;  // lines also on standard output
    };

    // What the recorder does on its own beyond answering logins.
    struct Behaviour {
        // Claims and reclaims: granted with this id, or refused with this text.
        std::string claimId = "CH-1001";
        bool refuseClaims = false;
        std::string refuseText = "No channel available";
        // Tokens granted to every logged-in client each period (0: none).
        std::int16_t tokens = 100;
        int tokenPeriodMs = 1000;
        // Pings to every logged-in client (0: none); the first follows the login.
        int pingPeriodMs = 5000;
        // Pushed right after each accepted login when set.
        std::optional<kw::RecorderConfig> config;
        // The configuration goes right after the login also when a claim follows, ahead of the
        // claim's answer (and not again after it).
        bool configFirst = false;
        // Commands, one a line, appended to this file while the simulator runs.
        std::string controlFile;
    };

    // Reads "det=3,fps=5,..." (det mxd ito bpp fps spk rwa enc ntp bwl) over the defaults of the
    // service's configuration; nothing on a malformed text.
    static std::optional<kw::RecorderConfig> parseConfig(const std::string& text);
    // The commands of the control file: callstart, callstop, restart, config [FIELDS], ping,
    // pings on|off, tokens N, sendfile PATH [COUNT] (the file in file parts of 1000 bytes,
    // announcing COUNT parts when given), drip MS (a ping one byte every MS ms, the other
    // records to that client held until it is whole), close. False for an unknown command.
    bool command(const std::string& line);

    explicit RecorderSim(Options options);
    RecorderSim(Options options, Behaviour behaviour);
    ~RecorderSim() override;

    bool start();
    // One receive step, waiting at most waitMs; the KWMSG code of what arrived.
    int step(int waitMs);
    // Steps until stop() answers true.
    void run(const std::function<bool()>& stop);

    // Runs the periodic grants and pings and the new commands of the control file.
    void tick();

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
    void handleMetrics(In msg) override;
    void handleNotice(In msg) override;
    void handleNoticeClear(In msg) override;
    void handlePingResponse(In msg) override;
    void handleCallMetadata(In msg) override;

private:
    struct Client {
        std::uint64_t lastPing = 0;
        std::uint64_t lastTokens = 0;
    };
    // A record being sent to a client one byte at a time; nothing else goes to it meanwhile.
    struct Drip {
        std::vector<std::uint8_t> record;
        std::size_t sent = 0;
        std::uint64_t pauseMs = 0;
        std::uint64_t next = 0;  // tick of the next byte
    };

    void log(const std::string& line);
    void logAll(const std::vector<std::string>& lines);
    void logMessage(In msg, const std::string& detail);
    void answerClaim();
    // Builds a message on this recorder's model and sends it to one client, with a line.
    void sendTo(int client, const std::function<void(Msg)>& build, const std::string& what);
    void sendToAll(const std::function<void(Msg)>& build, const std::string& what);
    void dripPing(int client, int pauseMs);
    // Sends the next byte of every drip that is due.
    void dripDue(std::uint64_t now);
    void ping(int client);
    bool sendFile(const std::string& path, std::optional<std::uint32_t> announced);
    void grantTokens(int client, std::int16_t tokens);
    void readControl();

    Options m_options;
    Behaviour m_behaviour;
    kw::KwMsgCom m_com;
    std::ofstream m_file;
    std::vector<std::string> m_lines;
    int m_current = -1;  // the client whose record is being handled
    std::vector<std::uint8_t> m_msg;
    std::vector<std::uint8_t> m_data;
    std::vector<std::uint8_t> m_large;
    kw::VarMsg m_variable;
    CallWriter m_callWriter;
    std::map<int, Client> m_clients;  // logged in, by client id
    std::map<int, Drip> m_drips;      // by client id
    bool m_pinging = true;
    std::streamoff m_controlOffset = 0;
    std::string m_controlPartial;
};
