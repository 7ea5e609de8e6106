// The web service as a program, for a simulated machine:
//   tamsawebs [--address A] [--port P] [--scenario FILE] [--device REMOTE=MODEL]...
//             [--hold-back REQUEST=MS]...
// --hold-back holds the answer to the first request whose text below the
// prefix is REQUEST back for MS milliseconds.
// Serves until SIGINT or SIGTERM; says where it listens on standard output.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "tamsawebs/WebService.h"
#include "tdmmodel/ServiceModel.h"

namespace {

[[noreturn]] void usage(const std::string& why) {
    std::cerr << "tamsawebs: " << why
              << "\nusage: tamsawebs [--address A] [--port P] [--scenario FILE] [--device REMOTE=MODEL]... "
                 "[--hold-back REQUEST=MS]...\n";
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    tamsawebs::WebService::Options options;
    std::string scenario;
    std::map<std::string, std::string> devices;
    std::map<std::string, int> heldBack;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            usage("missing value after " + arg);
        const std::string value = argv[++i];
        if (arg == "--address") {
            options.address = value;
        } else if (arg == "--port") {
            options.port = std::atoi(value.c_str());
        } else if (arg == "--scenario") {
            std::ifstream file(value);
            if (!file)
                usage("cannot read " + value);
            std::stringstream text;
            text << file.rdbuf();
            scenario = text.str();
        } else if (arg == "--device") {
            const size_t equals = value.find('=');
            if (equals == std::string::npos)
                usage("--device takes REMOTE=MODEL");
            devices[value.substr(0, equals)] = value.substr(equals + 1);
        } else if (arg == "--hold-back") {
            // The request's text may hold "=" itself.
            const size_t equals = value.rfind('=');
            if (equals == std::string::npos || equals + 1 == value.size())
                usage("--hold-back takes REQUEST=MS");
            heldBack[value.substr(0, equals)] = std::atoi(value.c_str() + equals + 1);
        } else {
            usage("unknown option " + arg);
        }
    }

    // The signals are taken by sigwait, on this thread only.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    tdmsim::ServiceModel model;
    if (!scenario.empty()) {
        if (tdmsim::Result result = model.loadScenario(scenario); !result)
            usage("scenario: " + result.message);
    }
    options.model = &model;
    try {
        tamsawebs::WebService service(options);
        if (!devices.empty())
            service.exposeDevices(devices);
        for (const auto& [request, milliseconds] : heldBack) {
            tamsawebs::Fault fault;
            fault.delay = std::chrono::milliseconds(milliseconds);
            fault.times = 1;
            service.addFault(request, fault);
        }
        std::cout << "tamsawebs listening on " << service.address() << " port " << service.port() << std::endl;
        int received = 0;
        sigwait(&signals, &received);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
