// A figure, not run by CI: 75 rounds in which a user makes 4,096 complete
// simulated-device files, opens a device (its open records them in the
// file, of mode 0666, that every user's open saves) and removes them again.
// What the file holds of the gone devices stays within the user's own bound
// however many rounds go by, so the file stays within a few MiB, and root's
// first open after a round costs about what it costs after the first. It
// prints, for rounds 1, 10, 35 and 75, the records and bytes root's first
// open meets, that open's time (the median of five, each from the file as
// the round left it) and the machine's load, and the time as a ratio to that
// of root's first open from the file as round 1 left it, measured beside it;
// only what the file holds is checked.
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ConfigE2e.h"
#include "Users.h"

namespace {

using namespace confige2e;

constexpr uid_t kUserId = 1000;
const User kUser{kUserId, {kUserId}};
constexpr int kRounds = 75;
constexpr int kFiles = 4096;
const std::set<int> kReported = {1, 10, 35, kRounds};
constexpr int kSamples = 5;
// The user's own bound and root's, with the station's records.
constexpr std::size_t kMostRecords = 2 * 4096 + 64 + 16;

std::string fileOf(int round, int i) {
    return std::string(kConfigDirectory) + "/r" + std::to_string(round) + "_" + std::to_string(i) + ".fake";
}

std::size_t recordsOfTheFile() {
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> document(cJSON_Parse(readFile(kConfigFile).c_str()),
                                                             cJSON_Delete);
    return static_cast<std::size_t>(
        cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(document.get(), "devices")));
}

std::string loadAverage() {
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    return load;
}

Opened rootOpens(const std::string& name) { return runOpener({CONFIG_OPEN_PROGRAM, name}); }

TEST(GoneRecordsRounds, RoundsOfAUsersFilesKeepTheFileAndRootsFirstOpenBounded) {
    ASSERT_EQ(chmod(kConfigDirectory, 01777), 0);
    ASSERT_EQ(rootOpens("no such device").status, tamsaerr_deviceNotFound);
    ASSERT_EQ(chmod(kConfigFile, 0666), 0);
    // Brings the copy in step for the user's saves.
    ASSERT_EQ(rootOpens("no such device").status, tamsaerr_deviceNotFound);

    std::string roundOne;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(as(kUser, [&] {
            for (int i = 0; i < kFiles; ++i) {
                const std::string content = fakeDevice(std::string("R") + std::to_string(round) + "_" + std::to_string(i), 20);
                const int fd = open(fileOf(round, i).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
                    close(fd) != 0) {
                    return false;
                }
            }
            return true;
        }));
        const Opened usersOpen = openAs(kUser, "no such device");
        ASSERT_EQ(usersOpen.status, tamsaerr_deviceNotFound) << usersOpen.errors;
        ASSERT_TRUE(as(kUser, [&] {
            for (int i = 0; i < kFiles; ++i) {
                if (std::remove(fileOf(round, i).c_str()) != 0) {
                    return false;
                }
            }
            return true;
        }));
        const std::size_t records = recordsOfTheFile();
        const auto bytes = std::filesystem::file_size(kConfigFile);
        EXPECT_LE(records, kMostRecords);
        EXPECT_LT(bytes, 4u << 20);
        if (kReported.count(round) == 0) {
            continue;
        }
        // Root's first open saves what it keeps: each sample starts from the
        // file as the round left it, and one beside it from the file as
        // round 1 left it, so that the ratio of the two is of one load.
        std::string left = readFile(kConfigFile);
        if (round == 1) {
            roundOne = left;
        }
        const std::string load = loadAverage();
        std::vector<double> now;
        std::vector<double> then;
        for (int sample = 0; sample < kSamples; ++sample) {
            for (const auto& [text, samples] : {std::pair{&roundOne, &then}, std::pair{&left, &now}}) {
                writeFile(kConfigFile, *text);
                const Opened rootsOpen = rootOpens("no such device");
                ASSERT_EQ(rootsOpen.status, tamsaerr_deviceNotFound) << rootsOpen.errors;
                samples->push_back(static_cast<double>(rootsOpen.took.count()));
            }
        }
        std::sort(now.begin(), now.end());
        std::sort(then.begin(), then.end());
        const double ms = now[now.size() / 2];
        const double roundOneMs = then[then.size() / 2];
        std::printf("round %d: %zu records, %ju bytes; root's first open %.0f ms (median of %d, %.0f-%.0f), %.2f of "
                    "round 1's file's beside it (%.0f ms); the user's open %lld ms; load %s\n",
                    round, records, static_cast<uintmax_t>(bytes), ms, kSamples, now.front(), now.back(),
                    ms / roundOneMs, roundOneMs, static_cast<long long>(usersOpen.took.count()), load.c_str());
        std::fflush(stdout);
    }
}

}  // namespace
