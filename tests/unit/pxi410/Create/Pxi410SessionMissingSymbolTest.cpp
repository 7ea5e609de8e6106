// createPxi410Session against the route-library variant that lacks two
// entry points. The dynamic loader's trace of symbol look-ups (LD_DEBUG,
// set for this test) shows which names were tried.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "pxi410/Pxi410Session.h"
#include "support/mero/MeroLib.h"
#include "unit/pxi410/Create/EntryFixture.h"
#include "unit/support/mero/MeroStandIn.h"

namespace {

using namespace pxi410test;

// The route-library names the loader was asked for since the process began.
std::set<std::string> routeSymbolsLookedUp()
{
    const char* base = std::getenv("LD_DEBUG_OUTPUT");
    std::set<std::string> names;
    if (base == nullptr) {
        ADD_FAILURE() << "LD_DEBUG_OUTPUT is not set";
        return names;
    }
    const std::string path = std::string(base) + "." + std::to_string(getpid());
    std::ifstream trace(path);
    EXPECT_TRUE(trace.good()) << "no loader trace at " << path;
    const std::regex lookup(R"(symbol=(qxmeroapi_[A-Za-z_]+);)");
    std::string line;
    while (std::getline(trace, line)) {
        std::smatch match;
        if (std::regex_search(line, match, lookup)) {
            names.insert(match[1]);
        }
    }
    std::remove(path.c_str());
    return names;
}

using CreatePxi410SessionWithoutTwoRouteFunctions = EntryTest;

TEST_F(CreatePxi410SessionWithoutTwoRouteFunctions, TriesAllAndNamesTheFirstMissingOne)
{
    const Failure failure = catchFailure([&] { tamsa::createPxi410Session(entry()); });
    ASSERT_TRUE(failure.raised);
    EXPECT_EQ(failure.code, -52005);
    EXPECT_EQ(failure.text("qxdynlib_debug.debug"), "failed to get symbol");
    EXPECT_EQ(failure.text("qxdynlib_debug.qxdynlib_symbol"), "qxmeroapi_getRouteInfo");

    std::set<std::string> expected;
    for (size_t k = 0; k < qxmeroapi::dynlib::MeroLib::kEntryPointCount; ++k) {
        expected.insert(qxmeroapi::dynlib::MeroLib::symbolName(k));
    }
    EXPECT_EQ(routeSymbolsLookedUp(), expected);

    // The node opened before the library is closed again, and so is the library.
    EXPECT_EQ(query(kNode, "opens"), 1);
    EXPECT_EQ(query(kNode, "closes"), 1);
    EXPECT_FALSE(meroStandIn::isLoaded());
}

}  // namespace
