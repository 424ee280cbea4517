// fake-helper: runs a script of FakeHelper.h against one RFB client.
//   fake-helper --script FILE [--listen ADDRESS:PORT] [--record FILE] [--linger yes]
// Prints "listening PORT" once it listens; exits 0 when the script ran without a failure. With
// --linger it does not exit after the script but keeps its port and waits to be ended, as a
// helper that has refused its client goes on running.
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "FakeHelper.h"

int main(int argc, char** argv) {
    std::string scriptPath, address = "127.0.0.1", recordPath;
    int port = 0;
    bool linger = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i], value = argv[i + 1];
        if (opt == "--script") {
            scriptPath = value;
        } else if (opt == "--record") {
            recordPath = value;
        } else if (opt == "--linger") {
            linger = value == "yes";
        } else if (opt == "--listen") {
            const auto colon = value.rfind(':');
            address = value.substr(0, colon);
            port = std::stoi(value.substr(colon + 1));
        } else {
            std::cerr << "unknown option " << opt << "\n";
            return 2;
        }
    }
    std::ifstream in(scriptPath);
    if (!in) {
        std::cerr << "usage: fake-helper --script FILE [--listen ADDRESS:PORT] [--record FILE] "
                     "[--linger yes]\n";
        return 2;
    }
    std::stringstream script;
    script << in.rdbuf();
    fakehelper::FakeHelper helper(script.str(), address, port);
    std::cout << "listening " << helper.port() << std::endl;
    helper.run();
    if (!recordPath.empty()) {
        const auto bytes = helper.received();
        std::ofstream(recordPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    for (const auto& f : helper.failures()) std::cerr << "fake-helper: " << f << "\n";
    while (linger) std::this_thread::sleep_for(std::chrono::hours(1));
    return helper.failures().empty() ? 0 : 1;
}
