#include "config/PxiResourceName.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using qxjsonconfig::kPxiInterfaceNotConfigured;
using qxjsonconfig::kPxiInvalidResourceName;
using qxjsonconfig::parsePxiResourceName;
using qxjsonconfig::PxiResourceName;

constexpr int32_t kInvalid = kPxiInvalidResourceName;
constexpr int32_t kNotConfigured = kPxiInterfaceNotConfigured;

// The record a successful parse must leave: every field but the interface
// type and the board number, which are 5 and 0 on every success.
struct Case {
    std::string text;
    int32_t status;
    PxiResourceName record = {};
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << '"' << c.text << '"'; }

Case ok(std::string text, PxiResourceName record) { return {std::move(text), 0, std::move(record)}; }
Case fails(std::string text, int32_t status = kInvalid) { return {std::move(text), status}; }

std::string pathListOf(std::size_t length) {
    std::string text = "1,";
    while (text.size() < length) {
        text += text.size() % 2 == 0 ? '2' : '.';
    }
    return text;
}

// Every case of the parser: the syntax of each form, the range limits of
// each field, and numbers whose value would wrap a 32-bit accumulator.
std::vector<Case> cases() {
    return {
        // Form 0: bus "-" device ["." function].
        ok("PXI0::3-4::INSTR", {.form = 0, .bus = 3, .device = 4}),
        ok("pxi0::3-4", {.form = 0, .bus = 3, .device = 4}),
        ok("PXI0::3-4.1", {.form = 0, .bus = 3, .device = 4, .function = 1}),
        ok("PCI0::3-4", {.form = 0, .bus = 3, .device = 4}),
        ok("PXI0::3-4::instr", {.form = 0, .bus = 3, .device = 4}),
        ok("PXI70000::3-4", {.form = 0, .bus = 3, .device = 4}),
        fails("PXI1::3-4"),
        fails("PXI0::256-1"),
        fails("PXI0::3-32"),
        fails("PXI0::3-4.8"),
        fails("PXI0::3-"),
        fails("PXI0::3-4."),
        fails("PXI0::3-4.1.2"),
        fails("PXI0::-3-4"),
        // Form 1: device ["::" function] on the bus the board number names.
        ok("PXI2::5::INSTR", {.form = 1, .bus = 2, .device = 5}),
        ok("PXI0::5::1", {.form = 1, .bus = 0, .device = 5, .function = 1}),
        ok("PXI255::31::7", {.form = 1, .bus = 255, .device = 31, .function = 7}),
        fails("PXI256::5"),
        fails("PXI0::5::"),
        // Forms 2 and 3: chassis and slot, with a function or an index.
        ok("PXI0::CHASSIS1::SLOT4", {.form = 2, .chassis = 1, .slot = 4}),
        ok("PXI0::CHASSIS1::SLOT4::FUNC1::INSTR", {.form = 2, .function = 1, .chassis = 1, .slot = 4}),
        ok("PXI0::chassis1::Slot4::index2", {.form = 3, .chassis = 1, .slot = 4, .index = 2}),
        fails("PXI0::CHASSIS1::SLOT19"),
        fails("PXI0::CHASSIS1::SLOT0"),
        fails("PXI0::CHASSIS0::SLOT4"),
        fails("PXI0::CHASSIS1::SLOT-4"),
        fails("PXI0::CHASSIS-1::SLOT4"),
        fails("PXI0::CHASSIS1::SLOT4::FUNC8"),
        fails("PXI0::CHASSIS1::SLOT4::FUNC"),
        fails("PXI0::CHASSIS1::SLOT4::"),
        fails("PXI0::CHASSIS1::SLOT4::BUS1"),
        fails("PXI0::CHASSIS-::SLOT4"),
        fails("PXI1::CHASSIS1::SLOT4"),
        // Form 4: path lists.
        ok("PXI0::1,2.3", {.form = 4, .pathList = "1,2.3"}),
        ok("PXI0::1,2.3::INSTR", {.form = 4, .pathList = "1,2.3"}),
        fails("PXI1::1,2", kNotConfigured),
        fails("PXI0::1.2"),
        fails("PXI0::1,2x"),
        // Form 5: memory access.
        ok("PXI0::MEMACC", {.form = 5}),
        ok("PXI0::memacc", {.form = 5}),
        fails("PXI0::XMEMACC"),
        fails("PXI0::MEMACC::INSTR"),
        fails("PXI1::MEMACC", kNotConfigured),
        // Form 6: a chassis backplane.
        ok("PXI0::2::BACKPLANE", {.form = 6, .chassis = 2}),
        ok("PXI0::32767::backplane", {.form = 6, .chassis = 32767}),
        fails("PXI0::-2::BACKPLANE"),
        fails("PXI0::0::BACKPLANE"),
        fails("PXI0::32768::BACKPLANE"),
        fails("PXI0::::BACKPLANE"),
        fails("PXI0::2::BACKPLANE::INSTR"),
        fails("PXI1::2::BACKPLANE", kNotConfigured),
        // Prefixes.
        fails("PXI"),
        fails("PXI0"),
        fails("PXI0:"),
        fails("PXI0::"),
        fails("GPIB0::3-4"),
        fails(""),
        // Range limits of each field.
        ok("PXI0::255-0", {.form = 0, .bus = 255}),
        fails("PXI0::256-0"),
        ok("PXI0::0-31", {.form = 0, .device = 31}),
        fails("PXI0::0-32"),
        ok("PXI0::0-0.7", {.form = 0, .function = 7}),
        fails("PXI0::0-0.8"),
        ok("PXI0::CHASSIS1::SLOT1", {.form = 2, .chassis = 1, .slot = 1}),
        ok("PXI0::CHASSIS1::SLOT18", {.form = 2, .chassis = 1, .slot = 18}),
        fails("PXI0::CHASSIS1::SLOT19"),
        ok("PXI0::CHASSIS32767::SLOT1", {.form = 2, .chassis = 32767, .slot = 1}),
        fails("PXI0::CHASSIS32768::SLOT1"),
        ok("PXI0::CHASSIS1::SLOT1::INDEX65535", {.form = 3, .chassis = 1, .slot = 1, .index = 65535}),
        fails("PXI0::CHASSIS1::SLOT1::INDEX65536"),
        ok("PXI0::" + pathListOf(239), {.form = 4, .pathList = pathListOf(239)}),
        fails("PXI0::" + pathListOf(240)),
        // Numbers that a wrapping 32-bit accumulator would bring into range.
        fails("PXI0::4294967299-4"),
        fails("PXI0::3-4294967300"),
        fails("PXI0::3-4.4294967297"),
        fails("PXI0::4294967301::INSTR"),
        fails("PXI0::CHASSIS1::SLOT4294967300"),
        fails("PXI0::CHASSIS4294967297::SLOT4"),
        fails("PXI0::CHASSIS1::SLOT4::INDEX4294967298"),
        fails("PXI0::4294967298::BACKPLANE"),
        fails("PXI0::99999999999999999999999999-4"),
        // A board number out of range is ignored, whatever its size.
        ok("PXI4294967297::3-4", {.form = 0, .bus = 3, .device = 4}),
        ok("PXI4294967298::5", {.form = 1, .bus = 0, .device = 5}),
    };
}

// A record full of values no parse leaves, to show that the parser resets it.
PxiResourceName dirtyRecord() {
    PxiResourceName record;
    record.interfaceType = 9;
    record.boardNumber = 9;
    record.form = 9;
    record.bus = record.device = record.function = record.index = 9;
    record.chassis = record.slot = 9;
    record.pathList = "9,9";
    return record;
}

void expectCase(const Case& c, const char* text, std::size_t length) {
    PxiResourceName record = dirtyRecord();
    ASSERT_EQ(parsePxiResourceName(text, length, record), c.status);
    if (c.status != 0) {
        return;
    }
    EXPECT_EQ(record.interfaceType, 5);
    EXPECT_EQ(record.boardNumber, 0);
    EXPECT_EQ(record.form, c.record.form);
    EXPECT_EQ(record.bus, c.record.bus);
    EXPECT_EQ(record.device, c.record.device);
    EXPECT_EQ(record.function, c.record.function);
    EXPECT_EQ(record.chassis, c.record.chassis);
    EXPECT_EQ(record.slot, c.record.slot);
    EXPECT_EQ(record.index, c.record.index);
    EXPECT_EQ(record.pathList, c.record.pathList);
}

TEST(PxiResourceNameTest, EveryFormItsLimitsAndItsErrors) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c);
        expectCase(c, c.text.c_str(), c.text.size());
    }
}

// Each text in a heap block of exactly its size, with no NUL after it: a
// read past the given length is an error under AddressSanitizer.
TEST(PxiResourceNameTest, ReadsNothingBeyondTheGivenLength) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c);
        const std::size_t size = c.text.size();
        std::unique_ptr<char[]> exact(new char[size > 0 ? size : 1]);
        std::memcpy(exact.get(), c.text.data(), size);
        expectCase(c, size > 0 ? exact.get() : exact.get() + 1, size);
    }
}

TEST(PxiResourceNameTest, BytesAfterTheLengthAreNotPartOfTheName) {
    const std::string text = "PXI0::3-45::INSTR";
    PxiResourceName record;
    ASSERT_EQ(parsePxiResourceName(text.data(), 9, record), 0);
    EXPECT_EQ(record.form, 0);
    EXPECT_EQ(record.bus, 3);
    EXPECT_EQ(record.device, 4);
    EXPECT_EQ(parsePxiResourceName(text.data(), 2, record), kInvalid);
}

TEST(PxiResourceNameTest, NoTextIsAnInvalidName) {
    PxiResourceName record = dirtyRecord();
    EXPECT_EQ(parsePxiResourceName(nullptr, 9, record), kInvalid);
    EXPECT_EQ(record.interfaceType, 0);
    EXPECT_EQ(record.pathList, "");
}

}  // namespace
