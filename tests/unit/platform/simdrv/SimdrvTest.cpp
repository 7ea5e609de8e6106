// simdrv's own behaviour: model kinds, the call log, the descriptors it
// hands out, and the variants of the calls it interposes.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "FortifiedCalls.h"
#include "simdrv/simdrv.h"

namespace {

// A device that becomes readable when written to, as a board signals a
// time stamp; reading takes the signal back.
class EchoFile : public simdrv::OpenFile {
 public:
  // Replaces what was pending rather than appending, so a second write before a read drops the
  // first one's bytes. The bytes are stored before signal(), so a reader woken by it finds them,
  // and noteCallData is what puts them in the data field of the log record.
  ssize_t write(const void* data, size_t size) override {
    pending.assign(static_cast<const char*>(data), size);
    simdrv::noteCallData(data, size);
    signal();
    return static_cast<ssize_t>(size);
  }
  // One read uses up the whole message: with "ts" pending and a size of 1 it returns 1 and the "s"
  // is lost. With nothing pending it returns 0 instead of failing or waiting.
  ssize_t read(void* buffer, size_t size) override {
    size_t n = pending.size() < size ? pending.size() : size;
    pending.copy(static_cast<char*>(buffer), n);
    pending.clear();
    drainSignal();
    return static_cast<ssize_t>(n);
  }
  std::string pending;
};

class EchoModel : public simdrv::Model {
 public:
  std::unique_ptr<simdrv::OpenFile> open(int) override { return std::make_unique<EchoFile>(); }
};

// A namespace-scope object, so the kind is registered during static initialisation, before a test
// can name it. The factory refuses by filling error and returning null, which the test below sees
// as -1 from sim_drv_addDevice.
const simdrv::KindRegistration echoKind("test-echo",
                                        [](const std::vector<std::string>& options, std::string& error)
                                            -> std::shared_ptr<simdrv::Model> {
                                          if (!options.empty()) {
                                            error = "test-echo takes no options";
                                            return nullptr;
                                          }
                                          return std::make_shared<EchoModel>();
                                        });

class SimdrvTest : public testing::Test {
 protected:
  // Devices and the call log outlive a fixture object, so each test starts from a reset. Logging
  // has to be on for the tests that compare callLog().
  void SetUp() override {
    sim_drv_reset();
    sim_drv_setLogging(1);
  }
  void TearDown() override { sim_drv_reset(); }
};

TEST_F(SimdrvTest, DevicesComeFromRegisteredKinds) {
  EXPECT_EQ(sim_drv_addDevice("/dev/sim/echo", "test-echo", nullptr), 0);
  EXPECT_EQ(sim_drv_addDevice("/dev/sim/echo", "test-echo", nullptr), -1);  // taken
  // This path is still free and stays so after each refusal, so the failures here come from the
  // kind name and the options, not from a taken path.
  EXPECT_EQ(sim_drv_addDevice("/dev/sim/other", "no-such-kind", nullptr), -1);
  EXPECT_EQ(sim_drv_addDevice("/dev/sim/other", "test-echo", "unexpected"), -1);
  EXPECT_EQ(sim_drv_addDevice("relative/path", "test-echo", nullptr), -1);
  EXPECT_EQ(sim_drv_addDevice("/dev/sim/window", "remote-call", "window=8192"), 0);
  EXPECT_EQ(sim_drv_addDevice("/dev/sim/bad", "remote-call", "window=0"), -1);
  EXPECT_NE(simdrv::findDevice("/dev/sim/echo"), nullptr);
  EXPECT_EQ(sim_drv_removeDevice("/dev/sim/echo"), 0);
  EXPECT_EQ(simdrv::findDevice("/dev/sim/echo"), nullptr);
  EXPECT_EQ(sim_drv_removeDevice("/dev/sim/echo"), -1);
}

TEST_F(SimdrvTest, DescriptorWorksWithTheRealPoll) {
  ASSERT_EQ(sim_drv_addDevice("/dev/sim/echo", "test-echo", nullptr), 0);
  int fd = open("/dev/sim/echo", O_RDWR);
  ASSERT_GE(fd, 0);
  struct pollfd entry = {fd, POLLIN, 0};
  EXPECT_EQ(poll(&entry, 1, 0), 0);
  ASSERT_EQ(write(fd, "ts", 2), 2);
  EXPECT_EQ(poll(&entry, 1, 1000), 1);
  EXPECT_NE(entry.revents & POLLIN, 0);
  // Zero-filled and larger than the two bytes read, so the text is terminated for the string
  // comparison.
  char buffer[4] = {};
  EXPECT_EQ(read(fd, buffer, sizeof buffer), 2);
  EXPECT_STREQ(buffer, "ts");
  entry.revents = 0;
  EXPECT_EQ(poll(&entry, 1, 0), 0);
  EXPECT_EQ(close(fd), 0);

  std::vector<std::string> ops;
  for (const auto& record : simdrv::callLog()) ops.push_back(record.op);
  EXPECT_EQ(ops, (std::vector<std::string>{"open", "poll", "write", "poll", "read", "poll", "close"}));
  // Index 2 is the write, after open at 0 and the first poll at 1.
  EXPECT_EQ(simdrv::callLog()[2].data, "ts");
}

TEST_F(SimdrvTest, OtherPathsAndDescriptorsGoToTheSystem) {
  ASSERT_EQ(sim_drv_addDevice("/dev/sim/echo", "test-echo", nullptr), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], "x", 1), 1);
  char c = 0;
  EXPECT_EQ(read(fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'x');
  close(fds[0]);
  close(fds[1]);
  int null = open("/dev/null", O_RDONLY);
  EXPECT_GE(null, 0);
  close(null);
  // Cleared so that ENOENT can only come from the open below. A path that merely looks like a
  // simulated one still goes to the system unless it is registered.
  errno = 0;
  EXPECT_EQ(open("/dev/sim/not-registered", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  // Calls passed on to the system leave no record, even though a device is registered and logging
  // is on.
  EXPECT_TRUE(simdrv::callLog().empty());
}

TEST_F(SimdrvTest, FortifiedVariantsAreServedToo) {
  ASSERT_EQ(sim_drv_addDevice("/dev/sim/echo", "test-echo", nullptr), 0);
  volatile int flags = O_RDWR;  // not a constant: the checked open is used
  int fd = fortifiedOpen("/dev/sim/echo", flags);
  ASSERT_GE(fd, 0) << strerror(errno);
  ASSERT_EQ(write(fd, "q", 1), 1);
  EXPECT_EQ(fortifiedPoll(fd, 1000), 1);
  char first = 0;
  EXPECT_EQ(fortifiedRead(fd, 8, &first), 1);
  EXPECT_EQ(first, 'q');
  close(fd);
  std::vector<std::string> ops;
  for (const auto& record : simdrv::callLog()) ops.push_back(record.op);
  EXPECT_EQ(ops, (std::vector<std::string>{"open", "write", "poll", "read", "close"}));
}

TEST_F(SimdrvTest, ScenarioStatementsAddDevices) {
  char path[] = "/tmp/simdrv-scenario-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Covers three rules of the loader: a comment and a statement of another prefix are skipped, and
  // the lines between <<END and END are a file body, so the device named there must not appear.
  const std::string text =
      "# devices\n"
      "qx.device ignored-by-simdrv\n"
      "file /var/lib/x <<END\nsimdrv.device /dev/sim/inside-a-body test-echo\nEND\n"
      "simdrv.device /dev/sim/a test-echo\n"
      "simdrv.device /dev/sim/b remote-call window=4096\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  EXPECT_EQ(sim_drv_loadScenario(path), 0);
  EXPECT_NE(simdrv::findDevice("/dev/sim/a"), nullptr);
  EXPECT_NE(simdrv::findDevice("/dev/sim/b"), nullptr);
  EXPECT_EQ(simdrv::findDevice("/dev/sim/inside-a-body"), nullptr);

  // Opening with "w" empties the same file, leaving the unknown kind as the only statement and so
  // the only cause of the failure.
  FILE* bad = fopen(path, "w");
  ASSERT_NE(bad, nullptr);
  fputs("simdrv.device /dev/sim/c unknown-kind\n", bad);
  fclose(bad);
  EXPECT_EQ(sim_drv_loadScenario(path), -1);
  unlink(path);
}

// Scenario files in a folder of their own, removed with it.
class ScenarioFolder {
 public:
  // mkdtemp fills in the X characters of name in place and returns a pointer to it, so dir points
  // into this object and a copy would still point at the source. On failure dir is null.
  ScenarioFolder() : dir(mkdtemp(name)) {}
  ~ScenarioFolder() {
    // The files go first because rmdir removes only an empty folder. A file written several times
    // is listed several times, and the later unlinks simply fail.
    for (const std::string& file : files) unlink(file.c_str());
    if (dir) rmdir(dir);
  }
  // Overwrites an existing file of that name. A failed open is reported with EXPECT, since ASSERT
  // cannot be used in a function returning a value, and the path is returned without being listed
  // for removal.
  std::string write(const std::string& file, const std::string& text) {
    std::string path = std::string(dir ? dir : "/nonexistent") + "/" + file;
    FILE* out = fopen(path.c_str(), "w");
    EXPECT_NE(out, nullptr) << path;
    if (!out) return path;
    fputs(text.c_str(), out);
    fclose(out);
    files.push_back(path);
    return path;
  }

 private:
  // Has to stay declared before dir, because members are initialised in declaration order and
  // mkdtemp needs the template in place.
  char name[32] = "/tmp/simdrv-folder-XXXXXX";
  const char* dir;
  std::vector<std::string> files;
};

TEST_F(SimdrvTest, ScenarioIncludesFilesAndGivesATerminalItsSignal) {
  ScenarioFolder folder;
  folder.write("board.scenario", "simdrv.device /dev/sim/board pxi410\n");
  // The include comes first because the signal lines need the board to exist. The first signal
  // starts at 1000 and steps by 10 for 3 edges of value 1, giving 1000, 1010 and 1020; the second
  // has no count and runs on from 0x2000.
  const std::string top = folder.write("top.scenario",
                                       "include board.scenario\n"
                                       "simdrv.signal /dev/sim/board.pfi2 1000 10 3 1\n"
                                       "simdrv.signal /dev/sim/board.pfi2 0x2000 1\n");
  ASSERT_EQ(sim_drv_loadScenario(top.c_str()), 0);
  int fd = open("/dev/sim/board.pfi2", O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  uint32_t config[3] = {0, 1, 5};  // every edge, five records at most
  ASSERT_EQ(ioctl(fd, 0x40080A28, config), 0);
  unsigned char records[5 * 16] = {};
  ASSERT_EQ(read(fd, records, sizeof records), static_cast<ssize_t>(sizeof records));
  std::vector<std::pair<int, uint64_t>> stamps;
  for (size_t at = 0; at < sizeof records; at += 16) {
    uint64_t time = 0;
    // Each record is 16 bytes, with the edge in byte 0 and a 64-bit time at offset 8; memcpy reads
    // it without relying on the alignment of the byte array.
    memcpy(&time, records + at + 8, sizeof time);
    stamps.emplace_back(records[at], time);
  }
  // Three edges of the first segment, then the endless second one (edge 0).
  EXPECT_EQ(stamps, (std::vector<std::pair<int, uint64_t>>{{1, 1000}, {1, 1010}, {1, 1020}, {0, 0x2000}, {0, 0x2001}}));
  close(fd);

  for (const char* bad : {"simdrv.signal /dev/sim/board 1000 10\n",  // the node, no terminal file
                          "simdrv.signal /dev/sim/nothing.pfi0 1000 10\n", "simdrv.signal /dev/sim/board.pfi0 1000\n",
                          "simdrv.signal /dev/sim/board.pfi0 1000 10 1 256\n",
                          "simdrv.signal /dev/sim/board.pfi0 -1 10\n", "include missing.scenario\n",
                          "include self.scenario\n"}) {
    SCOPED_TRACE(bad);
    // Without this the board from the previous round would still be registered, and its device
    // line would fail before the bad statement was reached.
    sim_drv_reset();
    // The bad line follows a valid device line, and the fixed file name makes the last case a file
    // that includes itself, which has to end in -1 rather than recurse.
    const std::string self = folder.write("self.scenario", std::string("simdrv.device /dev/sim/board pxi410\n") + bad);
    EXPECT_EQ(sim_drv_loadScenario(self.c_str()), -1);
  }
}

}  // namespace
