// A fork on one thread while another makes the process's first 220T
// catalogue user. The program is linked with the catalogue's lower-casing
// wrapped, and the wrapper holds that thread at its first call until the
// child has ended: a catalogue that its first user builds would be held
// midway across the fork, and the child would find it half-built, or wait
// for that build for good. Neither may happen: the catalogue is whole
// before anything of the library runs, and the child finds all of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/ExitingChild.h"
#include "common/ThreadWait.h"
#include "pxie220t/TerminalExpert.h"

using tamsa::pxie220t::TerminalExpert;

#define LOWER_CASE "_ZN5tamsa8pxie220t17terminalLowerCaseERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"

std::string wrappedLowerCase(const std::string& text) asm("__wrap_" LOWER_CASE);
std::string realLowerCase(const std::string& text) asm("__real_" LOWER_CASE);

namespace {

using namespace std::chrono_literals;

constexpr auto kAllowed = 30s;
constexpr uint32_t kTerminals = 131;

// Plain atomics, constant-initialised: the wrapper may run while the
// program loads.
constinit std::atomic<pid_t> holdOn{0};
constinit std::atomic<bool> held{false};
constinit std::atomic<bool> released{false};

}  // namespace

std::string wrappedLowerCase(const std::string& text) {
    if (holdOn.load() == gettid()) {
        held = true;
        threadwait::waitUntil([] { return released.load(); }, kAllowed);
    }
    return realLowerCase(text);
}

namespace {

// Every id maps to a name that maps back to it.
uint32_t wholeCatalogue() {
    TerminalExpert expert;
    uint32_t whole = 0;
    for (uint32_t id = 1; id <= kTerminals; ++id) {
        uint32_t found = 0;
        if (expert.GetTerminalIdFromName(expert.GetTerminalNameFromId(id), found) && found == id) ++whole;
    }
    return whole;
}

TEST(TerminalExpertFork, AChildForkedWhileTheFirstUserIsMadeFindsTheWholeCatalogue) {
    std::atomic<bool> made{false};
    std::thread first([&] {
        holdOn = gettid();
        const TerminalExpert expert;
        holdOn = 0;
        made = true;
    });
    ASSERT_TRUE(threadwait::waitUntil([&] { return held.load() || made.load(); }, kAllowed));
    const bool builtByTheFirstUser = held.load();
    // A thread that ended unjoined would be the child's leak.
    if (!builtByTheFirstUser) {
        first.join();
    }
    const exitingchild::Result child =
        exitingchild::runAndExitWithin(kAllowed, [] { return wholeCatalogue() == kTerminals ? 0 : 1; });
    released = true;
    if (first.joinable()) {
        first.join();
    }
    EXPECT_FALSE(builtByTheFirstUser) << "the first user built the catalogue, where a fork could cut the build";
    EXPECT_TRUE(child.exitedWithZero()) << "wait status " << child.status << (child.killed ? ", killed" : "") << "\n"
                                        << child.output;
    EXPECT_EQ(wholeCatalogue(), kTerminals);
}

}  // namespace
