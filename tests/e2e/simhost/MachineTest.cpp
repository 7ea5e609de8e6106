// Runs inside simhost with machine.scenario and checks the machine it builds.
// This program does not link simdrv: the device node must be served by the
// preloaded one.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Probes the machine from the inside with ordinary system calls: statfs and stat on the covered
// folders, whole-file reads of what the scenario wrote, a socket pair on loopback, and open, ioctl
// and poll on a device node. The file reader yields an empty string when a file cannot be opened,
// so a missing file shows up as a text mismatch. The functions of simdrv are looked up by name at
// run time, which works because it is preloaded into the process.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SimulatedMachine, CoveredRootsAreFreshTmpfs) {
  for (const char* root : {"/sys/class", "/proc/driver", "/var/lib"}) {
    struct statfs info;
    ASSERT_EQ(statfs(root, &info), 0) << root;
    // A host folder showing through would report its own type instead, such as sysfs for the first
    // root or proc for the second.
    EXPECT_EQ(info.f_type, TMPFS_MAGIC) << root;
  }
  struct stat state;
  ASSERT_EQ(stat("/var/lib/tamsa", &state), 0);
  EXPECT_TRUE(S_ISDIR(state.st_mode));
}

TEST(SimulatedMachine, ScenarioTreesAreWritten) {
  EXPECT_EQ(contents("/proc/driver/qx/devA/deviceInterfaces/tamsa_tamsa\\0/interfacePath"), "/dev/qxsim/devA");
  // The explicit length makes this a comparison of exactly two raw bytes, so a line end written
  // after them would fail it.
  EXPECT_EQ(contents("/proc/driver/qx/devA/busProperties/pciDevice"), std::string("\x32\x5a", 2));
  struct stat state;
  EXPECT_EQ(stat("/proc/driver/qx/devA/deviceProperties", &state), 0);
  EXPECT_EQ(stat("/sys/class/tamsa/tsync0", &state), 0);
  EXPECT_EQ(contents("/var/lib/tamsa/syncConfig.txt"), "1A2B3C4D");
  EXPECT_EQ(contents("/var/lib/tamsa/notes.txt"), "first line\nsecond line\n");
}

TEST(SimulatedMachine, PrivateNetworkWithLoopbackUp) {
  struct if_nameindex* names = if_nameindex();
  ASSERT_NE(names, nullptr);
  int count = 0;
  // The array ends with an entry whose index is 0 and whose name is null, so the index is tested
  // before the name is read.
  for (struct if_nameindex* n = names; n->if_index != 0; ++n) {
    EXPECT_STREQ(n->if_name, "lo");
    ++count;
  }
  if_freenameindex(names);
  EXPECT_EQ(count, 1);

  int server = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(80);  // a fixed port is free in the private namespace
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << strerror(errno);
  ASSERT_EQ(listen(server, 1), 0);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  // The kernel completes the connection from the listen backlog, so one thread can play both ends
  // without calling accept.
  EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << strerror(errno);
  close(client);
  close(server);
}

TEST(SimulatedMachine, StandInsAreOnTheLibraryPathAndSimdrvIsPreloaded) {
  const char* binary = getenv("TAMSA_BINARY_DIR");
  ASSERT_NE(binary, nullptr);
  const char* path = getenv("LD_LIBRARY_PATH");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path).rfind(std::string(binary) + "/platform/lib", 0), 0u) << path;
  EXPECT_NE(dlsym(RTLD_DEFAULT, "sim_drv_callCount"), nullptr);
}

TEST(SimulatedMachine, ScenarioDeviceNodeIsServedWithARealPollableDescriptor) {
  auto setLogging = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "sim_drv_setLogging"));
  ASSERT_NE(setLogging, nullptr);
  // The 3 expected further down is a total, not a difference, so another call on the node before
  // that check would break it.
  setLogging(1);
  int fd = open("/dev/qxsim/node0", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << strerror(errno);
  uint64_t block[4] = {};
  errno = 0;
  EXPECT_EQ(ioctl(fd, 0x200101, block), -1);  // no reply configured: unknown request
  EXPECT_EQ(errno, ENOTTY);
  struct pollfd entry = {fd, POLLIN, 0};
  EXPECT_EQ(poll(&entry, 1, 0), 0);  // nothing signalled
  auto calls = reinterpret_cast<size_t (*)()>(dlsym(RTLD_DEFAULT, "sim_drv_callCount"));
  ASSERT_NE(calls, nullptr);
  EXPECT_EQ(calls(), 3u);  // open, ioctl, poll
  EXPECT_EQ(close(fd), 0);

  // Paths that are not simulated devices go to the system.
  EXPECT_EQ(open("/dev/qxsim/node1", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
