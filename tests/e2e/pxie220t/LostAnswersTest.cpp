// The 220T session through the C API where the driver carries a privilege
// release out but its answer never comes back. The simulated router cannot
// lose an answer, so a library (LostAnswers.c) passes the ioctl on and then
// fails it with EIO. It has to come ahead of simdrv on LD_PRELOAD, where
// the simulated machine puts simdrv first: each case runs itself again in
// a process of its own whose LD_PRELOAD places the library there.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "RouterE2e.h"
#include "common/RunProgram.h"
#include "tamsa.h"

namespace {

using namespace routere2e;

constexpr uint32_t kRelease = 0x200302;
// The C API's code of EIO.
constexpr ViStatus kIoError = static_cast<ViStatus>(0xBFFA406F);

bool answersCanBeLost() { return dlsym(RTLD_DEFAULT, "lost_answers_arm") != nullptr; }

// After `skip` more calls of `request`, the next `times` lose their answer.
void loseAnswers(uint32_t request, unsigned skip, unsigned times) {
    lookUp<void(unsigned long, unsigned, unsigned)>(RTLD_DEFAULT, "lost_answers_arm")(request, skip, times);
}

unsigned lostAnswers() { return lookUp<unsigned()>(RTLD_DEFAULT, "lost_answers_count")(); }

// The machine's LD_PRELOAD with the library right ahead of simdrv, so that
// a sanitizer's runtime stays first.
std::string preloadAheadOfSimdrv() {
    const char* inherited = std::getenv("LD_PRELOAD");
    const std::string list = inherited != nullptr ? inherited : "";
    const std::string simdrv = "/libsimdrv.so.1";
    std::string preload;
    bool placed = false;
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) continue;
        if (!placed && entry.size() >= simdrv.size() &&
            entry.compare(entry.size() - simdrv.size(), simdrv.size(), simdrv) == 0) {
            preload += std::string(LOST_ANSWERS_LIBRARY) + ":";
            placed = true;
        }
        preload += entry + ":";
    }
    EXPECT_TRUE(placed) << "simdrv is not preloaded: " << list;
    preload.pop_back();
    return preload;
}

class LostAnswer : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(routes.loaded()); }

    // Runs the current case in a process that can lose answers, from the
    // machine's own process; false there, where the case is then done.
    static bool losingAnswers() {
        if (answersCanBeLost()) return true;
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        char self[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        EXPECT_GT(length, 0);
        if (length <= 0) return false;
        self[length] = '\0';
        const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
        EXPECT_EQ(testprocess::runProgram({self, filter}, {"LD_PRELOAD=" + preloadAheadOfSimdrv()}), 0)
            << "the case in a process that loses answers";
        return false;
    }

    RouteManager routes;
};

ViStatus setFrontSyncClockSource(ViSession vi) { return tamsa_SetAttributeViString(vi, "", 1150200, "Oscillator"); }

ViStatus setFrontSyncClockSourceDds(ViSession vi) { return tamsa_SetAttributeViString(vi, "", 1150200, "DDS"); }

ViStatus setClockGenerationFrequency(ViSession vi) { return tamsa_SetAttributeViReal64(vi, "", 1150400, 10e6); }

uint64_t frontSyncClockRegister() { return reg(0x200104, 0); }

uint64_t tuningWord() { return image().tuningWord(); }

// A change holds privileges 0 and 1, or 0 to 2, and reads the current
// sync-clock sources under privilege 0 once more: the driver's count of 0 is
// then 2. One of its releases is carried out but its answer is lost. The
// inner release is not made again, which would end the outer hold: the
// change fails at it before any write, and the outer release settles it,
// so nothing stays held. A release lost after the write is retried at once,
// which the driver answers "not held": the lost one was carried out, and
// the change succeeds. Neither session is locked out after, and a change
// that failed succeeds when made again.
TEST_F(LostAnswer, ALostAnswerToANestedReleaseNeverDropsTheOuterHoldAndNothingIsWrittenWithoutIt) {
    if (!losingAnswers()) return;
    const struct {
        const char* what;
        std::function<ViStatus(ViSession)> prepare;
        std::function<ViStatus(ViSession)> change;
        std::function<uint64_t()> state;
        unsigned lostRelease;
        ViStatus status;
        bool written;
    } kCases[] = {
        {"front sync-clock source, the current source's release of 0", nullptr, setFrontSyncClockSource,
         frontSyncClockRegister, 0, kIoError, false},
        {"front sync-clock source, the release of 1", nullptr, setFrontSyncClockSource, frontSyncClockRegister, 1,
         VI_SUCCESS, true},
        {"front sync-clock source, the outer release of 0", nullptr, setFrontSyncClockSource, frontSyncClockRegister,
         2, VI_SUCCESS, true},
        // The DDS must run first; the change then holds 0 to 2.
        {"front sync-clock source DDS, the release of 2", setClockGenerationFrequency, setFrontSyncClockSourceDds,
         frontSyncClockRegister, 1, VI_SUCCESS, true},
        {"front sync-clock source DDS, the release of 1", setClockGenerationFrequency, setFrontSyncClockSourceDds,
         frontSyncClockRegister, 2, VI_SUCCESS, true},
        {"front sync-clock source DDS, the outer release of 0", setClockGenerationFrequency,
         setFrontSyncClockSourceDds, frontSyncClockRegister, 3, VI_SUCCESS, true},
        {"clock-generation frequency, the front source's release of 0", nullptr, setClockGenerationFrequency,
         tuningWord, 0, kIoError, false},
        {"clock-generation frequency, the rear source's release of 0", nullptr, setClockGenerationFrequency,
         tuningWord, 1, kIoError, false},
        {"clock-generation frequency, the outer release of 0", nullptr, setClockGenerationFrequency, tuningWord, 4,
         VI_SUCCESS, true},
    };
    for (const auto& c : kCases) {
        const ViSession vi = openSession(kAlias);
        const ViSession other = openSession(kAlias);
        if (c.prepare) {
            ASSERT_EQ(c.prepare(vi), VI_SUCCESS) << c.what;
        }
        const uint64_t before = c.state();
        loseAnswers(kRelease, c.lostRelease, 1);
        EXPECT_EQ(c.change(vi), c.status) << c.what;
        EXPECT_EQ(lostAnswers(), 1u) << c.what;
        EXPECT_EQ(c.state() != before, c.written) << c.what;
        EXPECT_TRUE(noPrivilegeHeld()) << c.what;

        ViInt32 value = 0;
        EXPECT_EQ(tamsa_GetAttributeViInt32(other, "", 1150202, &value), VI_SUCCESS) << c.what;
        EXPECT_EQ(tamsa_GetAttributeViInt32(vi, "", 1150202, &value), VI_SUCCESS) << c.what;
        if (!c.written) {
            EXPECT_EQ(c.change(vi), VI_SUCCESS) << c.what << ": made again";
            EXPECT_NE(c.state(), before) << c.what << ": made again";
        }
        EXPECT_TRUE(noPrivilegeHeld()) << c.what;
        EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
        EXPECT_EQ(tamsa_close(other), VI_SUCCESS);
        ASSERT_EQ(lookUp<int(const char*)>(RTLD_DEFAULT, "sim_220t_restore")(kNode), 0);
    }
}

}  // namespace
