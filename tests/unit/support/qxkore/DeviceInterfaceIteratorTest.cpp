// Runs inside a simulated machine (simhost) whose /proc/driver/qx tree comes
// from enumeration.scenario; the NoDriver cases run in one without a tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/qxkore/tDeviceInterfaceIterator.h"

using nQXKORES100::tStatus;
using tamsa::nQXKORE000::tBasicString;
using tamsa::nQXKORE000::tDeviceInterfaceIterator;

namespace {

// Collects the path of each match in iteration order. An open that fails leaves the iterator at
// its end, so the loop body then never runs and the list is empty.
std::vector<std::string> walk(const char* name, tStatus* status) {
  tDeviceInterfaceIterator it;
  it.open(name, status);
  std::vector<std::string> out;
  for (; !it.isEnd(); it.next()) out.push_back(it.currentPath());
  return out;
}

TEST(DeviceInterfaceIterator, FindsTheInterfacesOfOneNameUnderEveryDevice) {
  tStatus status;
  // The doubled backslash is a single character in the path, so an entry is named by the
  // interface, a backslash and a number. The comparison also fixes the order, dev7 before dev9.
  EXPECT_EQ(walk("tamsa_tamsa", &status),
            (std::vector<std::string>{"/proc/driver/qx/dev7/deviceInterfaces/tamsa_tamsa\\0",
                                      "/proc/driver/qx/dev9/deviceInterfaces/tamsa_tamsa\\1"}));
  EXPECT_EQ(status.code, 0);
}

TEST(DeviceInterfaceIterator, NoMatchIsAnEmptyListWithoutError) {
  tStatus status;
  tDeviceInterfaceIterator it;
  it.open("absent_name", &status);
  EXPECT_TRUE(it.isEnd());
  EXPECT_EQ(status.code, 0);
}

TEST(DeviceInterfaceIterator, ReadsPathNameAndPropertiesOfTheCurrentInterface) {
  tStatus status;
  tDeviceInterfaceIterator it;
  it.open("tamsa_tamsa", &status);
  ASSERT_FALSE(it.isEnd());

  tDeviceInterfaceIterator::tInterfacePath path;
  it.getInterfacePath(&path, &status);
  EXPECT_STREQ(path.text, "/dev/qxk/dev7");
  // The size counts the terminator: 13 characters plus 1.
  EXPECT_EQ(path.size, 14u);

  tBasicString name;
  it.getDeviceName(&name, &status);
  EXPECT_STREQ(name.c_str(), "dev7");

  uint32_t vendor = 0;
  uint64_t count = 0;
  it.getBusProperty("pciVendorID", &vendor, sizeof vendor, &count, &status);
  EXPECT_EQ(vendor, 0x1093u);
  // Counts are in bytes, here the four of a raw 32-bit value copied straight into the integer.
  EXPECT_EQ(count, 4u);
  char serial[16] = {};
  it.getDeviceProperty("serialNumber", serial, sizeof serial, &count, &status);
  EXPECT_STREQ(serial, "01A2B3C4");
  // Unlike the path size, a property count has no terminator in it. The text compares as a string
  // only because the buffer was zeroed first.
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(status.code, 0);

  it.next();
  it.getDeviceName(&name, &status);
  EXPECT_STREQ(name.c_str(), "dev9");
  it.getInterfacePath(&path, &status);
  EXPECT_STREQ(path.text, "/dev/qxk/dev9");
  EXPECT_EQ(status.code, 0);
}

struct SizeQuery {
  uint64_t count = 0;
  int64_t code = 0;
};

// A read without a buffer, as a caller asks for the size.
template <class Read>
SizeQuery sizeQuery(tDeviceInterfaceIterator& it, Read read, const char* name) {
  // A fresh status for each query keeps the expected error away from the caller's status, where it
  // would stop later reads. The member pointer lets one helper serve both bus and device
  // properties.
  SizeQuery query;
  tStatus status;
  (it.*read)(name, nullptr, 0, &query.count, &status);
  query.code = status.code;
  return query;
}

TEST(DeviceInterfaceIterator, PropertySizeQueryAndShortBufferReportTheCount) {
  tStatus status;
  tDeviceInterfaceIterator it;
  it.open("tamsa_tamsa", &status);
  ASSERT_FALSE(it.isEnd());

  const SizeQuery query = sizeQuery(it, &tDeviceInterfaceIterator::getBusProperty, "pciBus");
  EXPECT_EQ(query.count, 4u);
  // A size query ends with the same error as a short buffer, so a caller must take the count as
  // valid despite the code.
  EXPECT_EQ(query.code, -52019);

  char small[3] = {'#', '#', '#'};
  tStatus shortBuffer;
  uint64_t count = 0;
  it.getBusProperty("pciBus", small, sizeof small, &count, &shortBuffer);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(shortBuffer.code, -52019);
  EXPECT_EQ(std::string(small, 3), "###");  // nothing copied
  EXPECT_STREQ(shortBuffer.component, "tamsa");
}

// A file longer than the layer reads is never cut and taken for the whole:
// it fails also with room to spare, and its size query says it is longer.
TEST(DeviceInterfaceIterator, PropertyLongerThanTheReadLimitFails) {
  // The code is the one expected from a read with ample room, while the count holds for both that
  // read and the size query.
  struct Case {
    const char* name;
    uint64_t count;
    int64_t code;
  };
  // The limit is 4096 bytes. A file of 5000 reports 4097, just as one of 4097 does, so a count
  // above the limit means only "longer" and cannot be used to size a buffer.
  for (const Case& c : {Case{"at4096", 4096, 0}, Case{"at4097", 4097, -52019}, Case{"at5000", 4097, -52019}}) {
    SCOPED_TRACE(c.name);
    tStatus opened;
    tDeviceInterfaceIterator it;
    it.open("sized", &opened);
    ASSERT_FALSE(it.isEnd());

    const SizeQuery query = sizeQuery(it, &tDeviceInterfaceIterator::getDeviceProperty, c.name);
    // Even the file that fits gives the error here, because no buffer was passed.
    EXPECT_EQ(query.code, -52019);
    EXPECT_EQ(query.count, c.count);

    std::vector<char> buffer(8192, '#');
    tStatus read;
    uint64_t count = 0;
    it.getDeviceProperty(c.name, buffer.data(), buffer.size(), &count, &read);
    EXPECT_EQ(read.code, c.code);
    EXPECT_EQ(count, c.count);
    const std::size_t copied = c.code == 0 ? c.count : 0;
    // With at4096 the copy leaves 8192 - 4096 = 4096 fill characters, and with the failing files
    // all 8192 remain. The sum works only if the property text itself has no '#'.
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), '#'), static_cast<std::ptrdiff_t>(buffer.size() - copied));
  }
}

TEST(DeviceInterfaceIterator, MissingPropertyIsResourceNotFound) {
  tStatus status;
  tDeviceInterfaceIterator it;
  it.open("tamsa_tamsa", &status);
  char buffer[8];
  // The count pointer may be null when the caller does not want the count.
  it.getDeviceProperty("noSuchProperty", buffer, sizeof buffer, nullptr, &status);
  EXPECT_EQ(status.code, -52006);
}

TEST(DeviceInterfaceIterator, InterfacePathLimitIs255Bytes) {
  struct Case {
    const char* name;
    int64_t code;
    uint64_t size;
  };
  // A path of 255 bytes gives size 256 with its terminator. One that is longer fails instead of
  // being cut.
  for (const Case& c : {Case{"at_limit", 0, 256}, Case{"over_limit", -52019, 0}}) {
    SCOPED_TRACE(c.name);
    tStatus status;
    tDeviceInterfaceIterator it;
    it.open(c.name, &status);
    ASSERT_FALSE(it.isEnd());
    tDeviceInterfaceIterator::tInterfacePath path;
    // Set to a known value because the failing case expects 0 after the call.
    path.size = 0;
    it.getInterfacePath(&path, &status);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(path.size, c.size);
    if (c.code == 0) {
      EXPECT_EQ(strlen(path.text), 255u);
    }
  }
}

TEST(DeviceInterfaceIterator, InterfacePathKeepsATrailingNewline) {
  tStatus status;
  tDeviceInterfaceIterator it;
  it.open("with_newline", &status);
  tDeviceInterfaceIterator::tInterfacePath path;
  it.getInterfacePath(&path, &status);
  EXPECT_STREQ(path.text, "/dev/qxk/line\n");
  // Nothing is trimmed: 13 visible characters, the newline and the terminator make 15.
  EXPECT_EQ(path.size, 15u);
}

TEST(DeviceInterfaceIterator, MissingInterfacePathIsResourceNotFound) {
  tStatus status;
  tDeviceInterfaceIterator it;
  it.open("no_path", &status);
  ASSERT_FALSE(it.isEnd());
  tDeviceInterfaceIterator::tInterfacePath path;
  it.getInterfacePath(&path, &status);
  EXPECT_EQ(status.code, -52006);
}

TEST(DeviceInterfaceIterator, ReadsStopWhileTheStatusHoldsAnError) {
  tStatus status;
  tDeviceInterfaceIterator it;
  it.open("tamsa_tamsa", &status);
  // The error is set after open, so the iterator stands on a real entry and the status alone is
  // what stops the reads.
  status.setCode(-7, "tamsa", "earlier.cpp", 1);
  tDeviceInterfaceIterator::tInterfacePath path;
  strcpy(path.text, "untouched");
  path.size = 99;
  it.getInterfacePath(&path, &status);
  EXPECT_STREQ(path.text, "untouched");
  EXPECT_EQ(path.size, 99u);
  // Differs from the 4 that this property would report, so a write to the count would show.
  uint64_t count = 5;
  it.getBusProperty("pciBus", nullptr, 0, &count, &status);
  EXPECT_EQ(count, 5u);
  tBasicString name;
  name.assign("kept", 4);
  it.getDeviceName(&name, &status);
  EXPECT_STREQ(name.c_str(), "kept");
  EXPECT_EQ(status.code, -7);
}

TEST(DeviceInterfaceIterator, ReadingPastTheEndIsResourceNotFound) {
  tStatus status;
  tDeviceInterfaceIterator it;
  it.open("other_name", &status);
  ASSERT_FALSE(it.isEnd());
  // This name has a single match, so one step reaches the end.
  it.next();
  ASSERT_TRUE(it.isEnd());
  it.getBusProperty("pciBus", nullptr, 0, nullptr, &status);
  EXPECT_EQ(status.code, -52006);

  // The end check itself follows the replacement rule: a warning gives way.
  tStatus warned;
  // Positive codes are warnings and negative ones errors. A warning does not stop the read, so the
  // end check runs and its error replaces the 4.
  warned.setCode(4, "tamsa", "w.cpp", 1);
  it.getDeviceProperty("x", nullptr, 0, nullptr, &warned);
  EXPECT_EQ(warned.code, -52006);
}

TEST(DeviceInterfaceIterator, ReopeningAndClosingReleaseTheSnapshot) {
  tStatus status;
  tDeviceInterfaceIterator it;
  it.open("tamsa_tamsa", &status);
  // A second open needs no close before it and starts at the first match of the new name.
  it.open("other_name", &status);
  ASSERT_FALSE(it.isEnd());
  EXPECT_STREQ(it.currentPath(), "/proc/driver/qx/dev9/deviceInterfaces/other_name\\0");
  it.close();
  EXPECT_TRUE(it.isEnd());
}

TEST(DeviceInterfaceIterator, ANameTooLongForThePatternIsRejected) {
  tStatus status;
  tDeviceInterfaceIterator it;
  it.open(std::string(5000, 'n').c_str(), &status);
  EXPECT_EQ(status.code, -52005);
  EXPECT_TRUE(it.isEnd());
}

TEST(NoDriver, OpenReportsNothingAndIsAtTheEnd) {
  tStatus status;
  tDeviceInterfaceIterator it;
  it.open("tamsa_tamsa", &status);
  // A machine without the driver looks just like a name without a match: code 0 and an iterator at
  // its end.
  EXPECT_EQ(status.code, 0);
  EXPECT_TRUE(it.isEnd());
}

}  // namespace
