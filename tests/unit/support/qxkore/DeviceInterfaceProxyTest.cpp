// The proxy against the simulated driver: every call below is a real
// open, ioctl, read, write or mmap that simdrv serves.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "simdrv/RemoteCallDevice.h"
#include "simdrv/simdrv.h"
#include "support/Exception.h"
#include "support/ThrowingKoreStatus.h"
#include "support/qxkore/tDeviceInterfaceProxy.h"

using nQXKORES100::tStatus;
using simdrv::RemoteCallDevice;
using tamsa::nQXKORE000::tDeviceInterfaceProxy;
using tamsa::nQXKORE000::tMapping;

namespace {

constexpr char kPath[] = "/dev/qxsim/channel0";

class Proxy : public tDeviceInterfaceProxy {
 public:
  // The descriptor is not public in the proxy, so this subclass exposes it for comparison with the
  // simulator's log and for fcntl.
  int descriptor() const { return fd; }
};

class DeviceProxyTest : public testing::Test {
 protected:
  void SetUp() override {
    sim_drv_reset();
    // The log must be on, as many tests judge the proxy by the system calls recorded there.
    sim_drv_setLogging(1);
    ASSERT_EQ(sim_drv_addDevice(kPath, "remote-call", nullptr), 0);
    device = std::dynamic_pointer_cast<RemoteCallDevice>(simdrv::findDevice(kPath));
    ASSERT_TRUE(device);
  }
  void TearDown() override { sim_drv_reset(); }

  // Opens the proxy and then clears the log, so later checks see only the calls made after
  // opening. A failed ASSERT here returns from this helper but does not by itself stop the calling
  // test.
  void openProxy(Proxy& proxy) {
    tStatus status;
    proxy.openDevice(kPath, &status);
    ASSERT_EQ(status.code, 0);
    ASSERT_TRUE(proxy.isOpen());
    simdrv::clearCallLog();
  }

  static std::vector<std::string> ops() {
    std::vector<std::string> out;
    for (const auto& record : simdrv::callLog()) out.push_back(record.op);
    return out;
  }

  // Checks that an error names the place in the proxy source where it was raised. The file is
  // matched by substring because the recorded name may carry a directory.
  static void expectSite(const tStatus& status) {
    EXPECT_STREQ(status.component, "tamsa");
    EXPECT_NE(std::string(status.file).find("tDeviceInterfaceProxy.cpp"), std::string::npos) << status.file;
    EXPECT_GT(status.line, 0u);
  }

  // The same object the simulator serves calls from, so replies and failures set here take effect
  // on the proxy's next calls.
  std::shared_ptr<RemoteCallDevice> device;
};

TEST_F(DeviceProxyTest, OpensReadWriteAndCloseOnExec) {
  Proxy proxy;
  EXPECT_FALSE(proxy.isOpen());
  EXPECT_EQ(proxy.descriptor(), -1);
  tStatus status;
  proxy.openDevice(kPath, &status);
  ASSERT_EQ(status.code, 0);
  ASSERT_TRUE(proxy.isOpen());
  auto log = simdrv::callLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].op, "open");
  // The access mode is a field and not a single flag, so it is masked out before the comparison.
  EXPECT_EQ(static_cast<int>(log[0].request) & O_ACCMODE, O_RDWR);
  EXPECT_NE(static_cast<int>(log[0].request) & O_CLOEXEC, 0);
  EXPECT_NE(fcntl(proxy.descriptor(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(DeviceProxyTest, FailedOpenMapsErrnoAndLeavesTheProxyClosed) {
  Proxy proxy;
  tStatus status;
  proxy.openDevice("/dev/qxsim/no-such-node", &status);  // a real ENOENT from the system
  EXPECT_EQ(status.code, -52006);
  expectSite(status);
  EXPECT_FALSE(proxy.isOpen());

  // The node exists, so the failure has to be injected for this one open.
  device->failNext("open", EBUSY);
  tStatus busy;
  proxy.openDevice(kPath, &busy);
  EXPECT_EQ(busy.code, -52031);
  EXPECT_FALSE(proxy.isOpen());
}

TEST_F(DeviceProxyTest, OpenOnAnOpenProxyClosesTheOldDescriptorFirst) {
  Proxy proxy;
  openProxy(proxy);
  // Noted before the second open, which replaces it, so that the logged close can be tied to the
  // old descriptor.
  int old = proxy.descriptor();
  tStatus status;
  proxy.openDevice(kPath, &status);
  ASSERT_EQ(status.code, 0);
  auto log = simdrv::callLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].op, "close");
  EXPECT_EQ(log[0].fd, old);
  EXPECT_EQ(log[1].op, "open");
  EXPECT_TRUE(proxy.isOpen());

  // A failing second open leaves nothing open behind.
  simdrv::clearCallLog();
  device->failNext("open", EACCES);
  tStatus denied;
  proxy.openDevice(kPath, &denied);
  EXPECT_EQ(denied.code, -52026);
  EXPECT_FALSE(proxy.isOpen());
  // The old device is closed before the new open is tried, so a failed reopen cannot fall back to
  // it.
  EXPECT_EQ(ops(), (std::vector<std::string>{"close", "open"}));
}

TEST_F(DeviceProxyTest, OpenGoesThroughTheDerivedOpenDevice) {
  struct Derived : Proxy {
    void openDevice(const char* path, tStatus* status) override {
      seen = path;
      tDeviceInterfaceProxy::openDevice(path, status);
    }
    std::string seen;
  } proxy;
  tStatus status;
  // The override fills seen only if open dispatches to the virtual openDevice, so a subclass that
  // replaces openDevice also changes open.
  proxy.open(kPath, &status);
  EXPECT_EQ(proxy.seen, kPath);
  EXPECT_TRUE(proxy.isOpen());
}

TEST_F(DeviceProxyTest, CloseAndDestructorCloseOnlyAnOpenDevice) {
  {
    Proxy proxy;
    proxy.close();  // closed: calls nothing
    EXPECT_TRUE(simdrv::callLog().empty());
    openProxy(proxy);
    proxy.close();
    EXPECT_FALSE(proxy.isOpen());
    EXPECT_EQ(ops(), std::vector<std::string>{"close"});
    proxy.close();
    EXPECT_EQ(ops(), std::vector<std::string>{"close"});
    // Left open on purpose: the log is cleared here, so the one close checked after the block
    // comes from the destructor.
    openProxy(proxy);
  }
  EXPECT_EQ(ops(), std::vector<std::string>{"close"});
}

TEST_F(DeviceProxyTest, OperationsDoNothingWhileTheStatusHoldsAnError) {
  Proxy proxy;
  openProxy(proxy);
  tStatus status;
  status.setCode(-1, "tamsa", "earlier.cpp", 1);
  char buffer[8] = {};
  tMapping mapping;
  // A non-null marker. A map that really fails sets the address to null, but one skipped because
  // of an earlier error must leave the record alone.
  mapping.address = buffer;  // untouched
  // The proxy is already open, and the empty log below shows that a skipped openDevice does not
  // even close the old descriptor.
  proxy.openDevice(kPath, &status);
  EXPECT_EQ(proxy.call(0x200101, buffer, 4, buffer, 4, &status), 0u);
  EXPECT_EQ(proxy.read(buffer, sizeof buffer, &status), 0);
  EXPECT_EQ(proxy.write(buffer, sizeof buffer, &status), 0);
  EXPECT_EQ(proxy.map(0, 4096, 1, &mapping, &status), nullptr);
  EXPECT_EQ(mapping.address, buffer);
  EXPECT_TRUE(simdrv::callLog().empty());
  EXPECT_EQ(status.code, -1);
  // The first error keeps its code and its site, so the original cause is not overwritten.
  EXPECT_STREQ(status.file, "earlier.cpp");
}

TEST_F(DeviceProxyTest, CallPassesTheBlockAndReturnsTheReplyCount) {
  Proxy proxy;
  openProxy(proxy);
  device->setReply(0x200104, {std::string("\x11\x22\x33\x44\x55\x66", 6)});
  const uint8_t request[5] = {1, 2, 3, 4, 5};
  uint8_t reply[8];
  // The fill shows how far the driver wrote: six reply bytes, then two left at 0xEE.
  memset(reply, 0xEE, sizeof reply);
  tStatus status;
  EXPECT_EQ(proxy.call(0x200104, request, sizeof request, reply, sizeof reply, &status), 6u);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(memcmp(reply, "\x11\x22\x33\x44\x55\x66\xEE\xEE", 8), 0);

  auto calls = device->seenCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request, 0x200104u);
  // The block carries the caller's own addresses, so the driver works directly on these buffers
  // and they must stay valid until the call returns.
  EXPECT_EQ(calls[0].block.inBuffer, reinterpret_cast<uintptr_t>(request));
  EXPECT_EQ(calls[0].block.outBuffer, reinterpret_cast<uintptr_t>(reply));
  EXPECT_EQ(calls[0].block.inSize, 5u);
  EXPECT_EQ(calls[0].block.outSize, 8u);
  EXPECT_EQ(calls[0].block.bytesReturned, 0u);
  EXPECT_EQ(calls[0].in, std::string("\x01\x02\x03\x04\x05", 5));
  auto log = simdrv::callLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].op, "ioctl");
  EXPECT_EQ(log[0].request, 0x200104u);
  EXPECT_EQ(log[0].data.size(), 32u);  // the block as the driver read it
}

TEST_F(DeviceProxyTest, CallNeverReportsMoreThanTheReplyBuffer) {
  Proxy proxy;
  openProxy(proxy);
  RemoteCallDevice::Reply reply{std::string(4, 'r')};
  reply.overrideCount = true;
  reply.bytesReturned = 4096;  // a driver claiming more than it was given
  device->setReply(7, reply);
  char out[4];
  tStatus status;
  // The claimed 4096 is limited to the 4 bytes of the buffer, so a caller may use the result as a
  // length for it.
  EXPECT_EQ(proxy.call(7, nullptr, 0, out, sizeof out, &status), 4u);
  reply.bytesReturned = (uint64_t{1} << 32) + 2;  // only the low 32 bits count
  device->setReply(7, reply);
  // The cut to 32 bits comes before the limit: 2^32 + 2 becomes 2, which fits. Limiting the 64-bit
  // value first would have given 4.
  EXPECT_EQ(proxy.call(7, nullptr, 0, out, sizeof out, &status), 2u);
  EXPECT_EQ(status.code, 0);
}

// One errno the driver fails with and the status code expected for it.
struct CallFailure {
  int err;
  int64_t code;
};

void PrintTo(const CallFailure& c, std::ostream* os) { *os << "errno " << c.err << " gives " << c.code; }

class DeviceProxyCallFailure : public DeviceProxyTest, public testing::WithParamInterface<CallFailure> {};

TEST_P(DeviceProxyCallFailure, MapsErrnoAndRecordsTheSite) {
  Proxy proxy;
  openProxy(proxy);
  // An empty reply with no count override, failing with the errno of this case.
  device->setReply(0x208000, {std::string(), false, 0, GetParam().err});
  char out[8];
  tStatus status;
  status.setCode(2, "tamsa", "warning.cpp", 1);  // a warning gives way to the error
  EXPECT_EQ(proxy.call(0x208000, nullptr, 0, out, sizeof out, &status), 0u);
  EXPECT_EQ(status.code, GetParam().code);
  expectSite(status);
}

// The first three errnos have codes of their own, while 131, 61 and 0 share -52008.
INSTANTIATE_TEST_SUITE_P(Errnos, DeviceProxyCallFailure,
                         testing::Values(CallFailure{EINVAL, -52005}, CallFailure{EBUSY, -52031},
                                         CallFailure{ETIMEDOUT, -52007}, CallFailure{131, -52008},
                                         CallFailure{61, -52008},
                                         CallFailure{0, -52008}),  // a failure that left errno 0
                         [](const testing::TestParamInfo<CallFailure>& info) {
                           // GoogleTest needs a unique name of letters, digits or underscores for
                           // each case, and the errno values here are all different.
                           return "errno" + std::to_string(info.param.err);
                         });

TEST_F(DeviceProxyTest, CallFailureBecomesAnExceptionWithFileLineComponent) {
  Proxy proxy;
  openProxy(proxy);
  try {
    // Declared inside the try block, so an exception is caught whether it comes from the call or
    // from the status going out of scope.
    qxerr::ThrowingKoreStatus status;
    char out[4];
    proxy.call(0x123, nullptr, 0, out, sizeof out, &status);  // unknown to the driver: ENOTTY
  } catch (const qxerr::Exception& e) {
    EXPECT_EQ(e.code(), -52002);
    std::string json = e.what();
    // Searching backwards from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(json.rfind(R"({"file":")", 0), 0u) << json;
    EXPECT_NE(json.find(R"(tDeviceInterfaceProxy.cpp","line":)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"(,"component":"tamsa"})"), std::string::npos) << json;
    EXPECT_EQ(json.find("error_constant"), std::string::npos) << json;
    return;
  }
  // Reached only without an exception, since the handler returns.
  ADD_FAILURE() << "nothing was thrown";
}

TEST_F(DeviceProxyTest, ReadAndWriteReachTheDevice) {
  Proxy proxy;
  openProxy(proxy);
  tStatus status;
  EXPECT_EQ(proxy.write("record", 6, &status), 6);
  EXPECT_EQ(device->writtenData(), "record");
  device->queueReadData("stamp");
  char buffer[16] = {};
  // Fewer bytes than asked for is a success: 5 of 16, with the zeroed buffer ending the text.
  EXPECT_EQ(proxy.read(buffer, sizeof buffer, &status), 5);
  EXPECT_STREQ(buffer, "stamp");
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(ops(), (std::vector<std::string>{"write", "read"}));
}

TEST_F(DeviceProxyTest, ReadAndWriteFailuresReturnMinusOneWithTheMappedCode) {
  Proxy proxy;
  openProxy(proxy);
  char buffer[4];
  // Only one read is made to fail, so the -1 below also shows that an interrupted read is reported
  // to the caller and not retried.
  device->failNext("read", EINTR);
  tStatus readStatus;
  EXPECT_EQ(proxy.read(buffer, sizeof buffer, &readStatus), -1);
  EXPECT_EQ(readStatus.code, -52025);
  expectSite(readStatus);

  device->failNext("write", EIO);
  tStatus writeStatus;
  EXPECT_EQ(proxy.write(buffer, sizeof buffer, &writeStatus), -1);
  EXPECT_EQ(writeStatus.code, -52024);
  // Each operation records its own line, so the two failures can be told apart.
  EXPECT_NE(writeStatus.line, readStatus.line);

  Proxy closed;  // a real EBADF from the system
  tStatus badf;
  EXPECT_EQ(closed.read(buffer, sizeof buffer, &badf), -1);
  // A bad descriptor gives the same code as a missing node does on open.
  EXPECT_EQ(badf.code, -52006);
}

TEST_F(DeviceProxyTest, MapSelectsTheWindowPageAndProtection) {
  Proxy proxy;
  openProxy(proxy);
  // Asked from the system because mmap offsets must be multiples of the page size.
  const long page = sysconf(_SC_PAGESIZE);
  tStatus status;
  tMapping mapping;
  // Window 65537 is window 1: one page from the start.
  auto* address = static_cast<uint8_t*>(proxy.map(65537, static_cast<uint64_t>(page), 1, &mapping, &status));
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(mapping.address, address);
  EXPECT_EQ(mapping.length, static_cast<uint64_t>(page));
  EXPECT_EQ(address[0], 2);  // the device fills page n with n + 1
  address[0] = 0x5A;         // writable
  auto log = simdrv::callLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].op, "mmap");
  // The offset is the window times the page size, and only 65537 - 65536 = 1 counts as the window.
  EXPECT_EQ(log[0].offset, page);
  EXPECT_EQ(log[0].request, static_cast<uint64_t>(PROT_READ | PROT_WRITE));

  tMapping readOnly;
  // The third argument chooses the protection: 0 maps for reading only, 1 for reading and writing.
  ASSERT_NE(proxy.map(0, static_cast<uint64_t>(page), 0, &readOnly, &status), nullptr);
  EXPECT_EQ(simdrv::callLog().back().request, static_cast<uint64_t>(PROT_READ));
  EXPECT_EQ(simdrv::callLog().back().offset, 0);

  simdrv::clearCallLog();
  proxy.unmap(&mapping);
  EXPECT_EQ(mapping.address, nullptr);
  proxy.unmap(&mapping);  // nothing mapped: no call
  proxy.unmap(&readOnly);
  auto unmaps = simdrv::callLog();
  // Three unmap calls give two munmaps, because the first one cleared the address and made the
  // second do nothing.
  ASSERT_EQ(unmaps.size(), 2u);
  EXPECT_EQ(unmaps[0].op, "munmap");
  // The length comes from the record filled by map, so a caller must keep that record unchanged
  // until unmap.
  EXPECT_EQ(unmaps[0].size, static_cast<uint64_t>(page));
}

TEST_F(DeviceProxyTest, FailedMapClearsTheRecordAndSetsTheCode) {
  Proxy proxy;
  openProxy(proxy);
  tStatus status;
  int dummy = 0;
  // Starts with stale values, so that the clearing by the failed map is visible and a later unmap
  // has nothing to release.
  tMapping mapping{&dummy, 8};
  // Beyond the four-page window of the device.
  EXPECT_EQ(proxy.map(4, 4096, 1, &mapping, &status), nullptr);
  EXPECT_EQ(mapping.address, nullptr);
  // The same code that EINVAL gives for a call.
  EXPECT_EQ(status.code, -52005);
  expectSite(status);
}

}  // namespace
