// The remote web service in the test's own process, on port 80 of a
// loopback address of the simulated machine's private network.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <tamsa.h>

#include "tamsawebs/WebService.h"

namespace remotetest {

inline std::unique_ptr<tamsawebs::WebService> startService(const std::string& address = "127.0.0.2") {
    tamsawebs::WebService::Options options;
    options.address = address;
    options.port = 80;
    // The tests look at what reached the service.
    options.recordRequests = true;
    try {
        return std::make_unique<tamsawebs::WebService>(options);
    } catch (const std::runtime_error& e) {
        ADD_FAILURE() << e.what() << " (these tests run in a simulated machine)";
        return nullptr;
    }
}

struct Time {
    ViStatus status = 0;
    ViUInt32 seconds = 0, nanoseconds = 0;
    ViUInt16 fraction = 0;
};

inline Time getTime(ViSession vi) {
    Time time;
    time.status = tamsa_GetTime(vi, &time.seconds, &time.nanoseconds, &time.fraction);
    return time;
}

struct Names {
    ViStatus status = 0;
    std::string text;
};

inline Names timeReferenceNames(ViSession vi) {
    char buffer[256] = "";
    Names names;
    names.status = tamsa_GetTimeReferenceNames(vi, sizeof buffer, buffer);
    names.text = buffer;
    return names;
}

} // namespace remotetest
