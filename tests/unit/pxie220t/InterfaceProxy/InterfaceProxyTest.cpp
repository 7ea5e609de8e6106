// The 220T register proxy through the real system calls on the simulated
// router: every remote call's blocks against the protocol's layouts, and
// the status rules of a call.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "pxie220t/tInterfaceProxy_tamsa.h"
#include "simdrv/Pxie220tDevice.h"
#include "simdrv/simdrv.h"
#include "unit/pxie220t/RemoteCallLayouts.h"

using nQXKORES100::tStatus;
using tamsa220::iInterfaceProxy_tamsa;
using tamsa220::tInterfaceProxy_tamsa;

namespace {

constexpr char kPath[] = "/dev/qxsim/tamsa220t0";
// A warning whose code has bits above the low 32: only those are sent.
constexpr int64_t kHeldWarning = (int64_t{7} << 32) | 0x3FFA4064;

// ASSERT in a helper returns from the helper, not from the test: a refused write is reported, but
// the caller carries on.
void setRegister(uint32_t id, uint32_t index, uint64_t value) {
    ASSERT_EQ(sim_220t_set(kPath, id, index, value), 0) << std::hex << id << ":" << index;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed read is
// reported and gives 0.
uint64_t getRegister(uint32_t id, uint32_t index = 0) {
    uint64_t value = 0;
    EXPECT_EQ(sim_220t_get(kPath, id, index, &value), 0) << std::hex << id << ":" << index;
    return value;
}

// The form in which a pointer argument travels in a request block, for comparison with the bytes
// the router saw.
uint64_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Opens the proxy on a fresh simulated router and gives tests two views of it: the sim_220t
// functions for registers and injected failures, and the device object itself for the raw blocks
// it received.
class InterfaceProxyTest : public testing::Test {
protected:
    void SetUp() override {
        sim_drv_reset();
        sim_drv_setLogging(1);
        ASSERT_EQ(sim_drv_addDevice(kPath, "pxie220t", nullptr), 0);
        // The device object is needed for seenCalls(), which holds the input bytes and the block
        // sizes of each remote call.
        router = std::dynamic_pointer_cast<simdrv::Pxie220tDevice>(simdrv::findDevice(kPath));
        ASSERT_TRUE(router);
        tStatus status;
        proxy.openDevice(kPath, &status);
        ASSERT_EQ(status.code, 0);
        // Opening the device leaves its own traces. Restoring the router and clearing the log here
        // lets a test demand that no call at all was made.
        ASSERT_EQ(sim_220t_restore(kPath), 0);
        simdrv::clearCallLog();
    }
    void TearDown() override { sim_drv_reset(); }

    static tStatus warned(int64_t code, const char* file = "earlier.cpp") {
        tStatus status;
        status.setCode(code, "tamsa", file, 9);
        return status;
    }
    // Checks that the status was filled in by the register proxy itself. Failures of the ioctl are
    // recorded by the channel underneath, under another file name, so the site tells the two kinds
    // apart.
    static void expectProxySite(const tStatus& status) {
        EXPECT_STREQ(status.component, "tamsa");
        EXPECT_NE(std::string(status.file).find("pxie220t/tInterfaceProxy_tamsa.cpp"), std::string::npos)
            << status.file;
        EXPECT_GT(status.line, 0u);
    }

    std::shared_ptr<simdrv::Pxie220tDevice> router;
    tInterfaceProxy_tamsa proxy;
};

// Makes one row's call with arguments of its own, checks what it delivered
// and returns the input fields it must have sent, in order.
using Body = std::function<std::vector<uint64_t>(iInterfaceProxy_tamsa&, tStatus&)>;

// One entry for each remote call, keyed by its id. The returned list leaves out the running
// status, which the test adds itself, and follows the order of the layout's input fields. The
// arguments mostly have distinct bytes, so a swapped, shifted or shortened field shows up in the
// block.
std::map<uint32_t, Body> bodies() {
    std::map<uint32_t, Body> b;
    b[0x208000] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        setRegister(0x208000, 0, 0xA1B2C3D4);
        uint32_t value = 0;
        p.rpc208000(&value, s);
        EXPECT_EQ(value, 0xA1B2C3D4u);
        return {};
    };
    b[0x208001] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        setRegister(0x208001, 0, 0x600DF00D);
        // This argument goes both ways: 0x11223344 is sent and 0x11223345 comes back. The returned
        // list must therefore hold the old value, not h as it is after the call.
        uint32_t h = 0x11223344;
        EXPECT_EQ(p.rpc208001(0x0102030405060708, 0x1112131415161718, 0x21222324, 0x3132333435363738, 0x41424344,
                              0x51525354, 0x6162636465666768, &h, s),
                  0x600DF00Du);
        EXPECT_EQ(h, 0x11223345u);  // the router writes it back incremented
        return {0x0102030405060708, 0x1112131415161718, 0x21222324, 0x3132333435363738, 0x41424344,
                0x51525354, 0x6162636465666768, 0x11223344};
    };
    b[0x208002] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        // This call delivers nothing to check here; the test's comparison of the block is what
        // covers it.
        p.rpc208002(0x89ABCDEF, s);
        return {0x89ABCDEF};
    };
    b[0x208003] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        uint32_t c = 0x55667788;
        p.rpc208003(0x01020304, 0x1122334455667788, &c, s);
        EXPECT_EQ(c, 0x55667789u);
        return {0x01020304, 0x1122334455667788, 0x55667788};
    };
    b[0x208004] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        p.rpc208004(0x44444444, s);
        return {0x44444444};
    };
    b[0x208005] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        p.rpc208005(0x55555555, s);
        return {0x55555555};
    };
    b[0x208006] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        p.rpc208006(0x66666666, s);
        return {0x66666666};
    };
    b[0x208007] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        // A start value near the top of the range shows that all 32 bits travel in both
        // directions.
        uint32_t c = 0xFFFFFFF0;
        p.rpc208007(0x0A0B0C0D, 0xF1F2F3F4F5F6F7F8, &c, s);
        EXPECT_EQ(c, 0xFFFFFFF1u);
        return {0x0A0B0C0D, 0xF1F2F3F4F5F6F7F8, 0xFFFFFFF0};
    };
    b[0x208008] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        p.rpc208008(0x0102030405060708, 0x89ABCDEF, s);
        return {0x0102030405060708, 0x89ABCDEF};
    };
    b[0x20800a] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        p.rpc20800A(0x11111111, 0x22222222, s);
        return {0x11111111, 0x22222222};
    };
    b[0x20800b] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        // The result is planted in the router beforehand, so a proxy that returned 0 or one of its
        // arguments would be noticed.
        setRegister(0x20800b, 0, 0xB00BB00B);
        EXPECT_EQ(p.rpc20800B(0x0102030405060708, 0x89ABCDEF, 0x12345678, s), 0xB00BB00Bu);
        return {0x0102030405060708, 0x89ABCDEF, 0x12345678};
    };
    b[0x200101] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        // A setter is checked through the register of the matching getter, here 0x200102, because
        // the router keeps the value under the reading call's id. The other setter and getter
        // pairs below work the same way.
        p.setTerminalLevel(10, 0x89ABCDEF, s);
        EXPECT_EQ(getRegister(0x200102, 10), 0x89ABCDEFu);
        return {10, 0x89ABCDEF};
    };
    b[0x200102] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        // An index above 127 would turn negative if it passed through a signed byte.
        setRegister(0x200102, 131, 0xFEDCBA98);
        EXPECT_EQ(p.getTerminalLevel(131, s), 0xFEDCBA98u);
        return {131};
    };
    b[0x200103] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        p.setSyncClockSource(1, 123, s);
        EXPECT_EQ(getRegister(0x200104, 1), 123u);
        return {1, 123};
    };
    b[0x200104] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        setRegister(0x200104, 1, 0x89ABCDEF);
        EXPECT_EQ(p.getSyncClockSource(1, s), 0x89ABCDEFu);
        return {1};
    };
    b[0x200105] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        p.setAttribute1150202(0xCAFEBABE, s);
        EXPECT_EQ(getRegister(0x200106), 0xCAFEBABEu);
        return {0xCAFEBABE};
    };
    b[0x200106] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        setRegister(0x200106, 0, 0x13572468);
        EXPECT_EQ(p.getAttribute1150202(s), 0x13572468u);
        return {};
    };
    b[0x200107] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        p.setAttribute1150203(0xDEADBEEF, s);
        EXPECT_EQ(getRegister(0x200108), 0xDEADBEEFu);
        return {0xDEADBEEF};
    };
    b[0x200108] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        setRegister(0x200108, 0, 0x24681357);
        EXPECT_EQ(p.getAttribute1150203(s), 0x24681357u);
        return {};
    };
    b[0x200109] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        p.setAttribute1150600(0xBEEF, s);
        EXPECT_EQ(getRegister(0x20010a), 0xBEEFu);
        return {0xBEEF};
    };
    b[0x20010a] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        setRegister(0x20010a, 0, 0xF00D);
        EXPECT_EQ(p.getAttribute1150600(s), 0xF00Du);
        return {};
    };
    b[0x20010b] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        p.setAttribute1150505Raw(0x8001, s);
        EXPECT_EQ(getRegister(0x20010c), 0x8001u);
        return {0x8001};
    };
    b[0x20010c] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        // All 16 bits are set: a result taken as a signed 16-bit number would compare as
        // 0xFFFFFFFF and fail.
        setRegister(0x20010c, 0, 0xFFFF);
        EXPECT_EQ(p.getAttribute1150505Raw(s), 0xFFFFu);
        return {};
    };
    b[0x20010d] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        // Both counts fill 64 bits and differ in every byte position, so a truncated or exchanged
        // output cannot pass.
        EXPECT_EQ(sim_220t_setMeasurement(kPath, 0, 0x0123456789ABCDEF, 0x0FEDCBA987654321, 0), 0);
        uint64_t edges = 0, elapsed = 0;
        // The tick count is 2^48 - 1, the largest that the measurement in the driver expert sends.
        p.measureFrequency(115, 0x0000FFFFFFFFFFFF, &edges, &elapsed, s);
        EXPECT_EQ(edges, 0x0123456789ABCDEFu);
        EXPECT_EQ(elapsed, 0x0FEDCBA987654321u);
        return {115, 0x0000FFFFFFFFFFFF};
    };
    b[0x20010e] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        setRegister(0x20010e, 0, 0xABCD);
        EXPECT_EQ(p.getAttribute1150306(s), 0xABCDu);
        return {};
    };
    // Getters without arguments that return 32 bits differ in their id and method alone, so one
    // body generated per row covers them.
    const std::pair<uint32_t, uint32_t (iInterfaceProxy_tamsa::*)(tStatus&)> words[] = {
        {0x20010f, &iInterfaceProxy_tamsa::getAttribute1150301},
        {0x200110, &iInterfaceProxy_tamsa::getAttribute1150302},
        {0x200111, &iInterfaceProxy_tamsa::getAttribute1150304},
        {0x200112, &iInterfaceProxy_tamsa::getAttribute1150303},
        {0x200113, &iInterfaceProxy_tamsa::getAttribute1150300},
        {0x200117, &iInterfaceProxy_tamsa::getAttribute1150500},
        {0x20011a, &iInterfaceProxy_tamsa::getFirmwareRevision},
        {0x20011f, &iInterfaceProxy_tamsa::getTemperatureRaw},
        {0x200123, &iInterfaceProxy_tamsa::getCounterResetTerminal},
        {0x207f01, &iInterfaceProxy_tamsa::rpc207F01},
        {0x207f03, &iInterfaceProxy_tamsa::rpc207F03},
        {0x207f04, &iInterfaceProxy_tamsa::rpc207F04},
        {0x207f05, &iInterfaceProxy_tamsa::rpc207F05},
        {0x207f06, &iInterfaceProxy_tamsa::rpc207F06},
    };
    for (const auto& [id, get] : words) {
        // The init-captures copy the two values into the lambda, which runs long after the loop. A
        // structured binding cannot be captured by its plain name in C++17.
        b[id] = [id = id, get = get](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
            // The value is derived from the id, so it is different for each getter; 0x20010f, for
            // example, reads back 0x8020010F. A getter wired to the wrong call would return
            // something else.
            const uint32_t value = 0x80000000u | id;
            setRegister(id, 0, value);
            EXPECT_EQ((p.*get)(s), value);
            return {};
        };
    }
    // The same scheme for getters that return 16 bits.
    const std::pair<uint32_t, uint16_t (iInterfaceProxy_tamsa::*)(tStatus&)> halfWords[] = {
        {0x200114, &iInterfaceProxy_tamsa::getAttribute1150501},
        {0x200119, &iInterfaceProxy_tamsa::getAttribute1150502},
        {0x200403, &iInterfaceProxy_tamsa::getDdsLowRangeFlag},
        {0x207f02, &iInterfaceProxy_tamsa::rpc207F02},
    };
    for (const auto& [id, get] : halfWords) {
        b[id] = [id = id, get = get](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
            // Only the low 12 bits of the id fit beside the top bit: 0x200114 gives 0x8114 and
            // 0x207f02 gives 0x8F02, still different for each row.
            const uint16_t value = static_cast<uint16_t>(0x8000u | (id & 0xFFF));
            setRegister(id, 0, value);
            EXPECT_EQ((p.*get)(s), value);
            return {};
        };
    }
    b[0x200115] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        p.setAttribute1150501(0xC001, s);
        EXPECT_EQ(getRegister(0x200114), 0xC001u);
        return {0xC001};
    };
    b[0x200116] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        p.sendSoftwareTrigger(s);
        // The register reads 1 after one trigger; it starts from zero because the test restores
        // the router before each entry.
        EXPECT_EQ(getRegister(0x200116), 1u);
        return {};
    };
    b[0x200118] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        p.setAttribute1150500(0x7654321F, s);
        EXPECT_EQ(getRegister(0x200117), 0x7654321Fu);
        return {0x7654321F};
    };
    b[0x20011b] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        setRegister(0x20011b, 12, 0xA5);
        EXPECT_EQ(p.getTerminalFlag(12, s), 0xA5u);
        return {12};
    };
    b[0x20011c] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        p.setTerminalFlag(13, 0x5A, s);
        EXPECT_EQ(getRegister(0x20011b, 13), 0x5Au);
        return {13, 0x5A};
    };
    b[0x20011d] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        // The indexed calls and the separate calls for DAC 0 and DAC 1 further down share the
        // register 0x20011e, with the DAC number as its index.
        p.setDacValue(3, 0xFFFE, s);
        EXPECT_EQ(getRegister(0x20011e, 3), 0xFFFEu);
        return {3, 0xFFFE};
    };
    b[0x20011e] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        setRegister(0x20011e, 2, 0x8001);
        EXPECT_EQ(p.getDacValue(2, s), 0x8001u);
        return {2};
    };
    b[0x200120] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        setRegister(0x200120, 0xA5, 0xBEEF);
        EXPECT_EQ(p.readStorageWord(0xA5, s), 0xBEEFu);
        return {0xA5};
    };
    b[0x200121] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        setRegister(0x200120, 1, 0x1111);
        setRegister(0x200120, 200, 0x2222);
        // Static storage keeps both lists alive after the body returns, so the addresses it hands
        // back still belong to them when they are compared with the block.
        static const uint8_t index[3] = {200, 1, 7};
        static uint16_t words[3];
        p.readStorageWords(index, words, 3, s);
        // The words come back in the order of the index list, not of the storage: 200 first, then
        // 1. Index 7 was not set and reads 0.
        EXPECT_EQ(words[0], 0x2222u);
        EXPECT_EQ(words[1], 0x1111u);
        EXPECT_EQ(words[2], 0u);
        return {address(index), address(words), 3};
    };
    // The setter and its getter are again two calls on one register, kept under the getter's id
    // 0x200123.
    b[0x200122] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        p.setCounterResetTerminal(56, s);
        EXPECT_EQ(getRegister(0x200123), 56u);
        return {56};
    };
    b[0x200124] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        p.setDac1Value(0xFEDC, s);
        EXPECT_EQ(getRegister(0x20011e, 1), 0xFEDCu);
        return {0xFEDC};
    };
    b[0x200125] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        // Written under index 1 of the shared DAC register and read through the call that takes no
        // index.
        setRegister(0x20011e, 1, 0x1234);
        EXPECT_EQ(p.getDac1Value(s), 0x1234u);
        return {};
    };
    b[0x200201] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        p.resetDevice(s);
        EXPECT_EQ(getRegister(0x200201), 1u);
        return {};
    };
    b[0x200301] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        p.acquirePrivilege(3, s);
        // The register counts the holds on each privilege, so one acquisition makes it 1.
        EXPECT_EQ(getRegister(0x200301, 3), 1u);
        return {3};
    };
    b[0x200302] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        // The privilege must be held before it can be released without an error. This adds a
        // second remote call, and the release has to come last because the test inspects the last
        // call seen.
        p.acquirePrivilege(2, s);
        p.releasePrivilege(2, s);
        EXPECT_EQ(getRegister(0x200301, 2), 0u);
        return {2};
    };
    b[0x200401] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        uint8_t set[32];
        // The bytes run 1, 8, 15 up to 218 without wrapping, so all 32 differ and a misplaced byte
        // is found.
        for (int i = 0; i < 32; ++i) set[i] = static_cast<uint8_t>(7 * i + 1);
        EXPECT_EQ(sim_220t_setImage(kPath, set, 2), 0);
        // The block carries the address of the buffer, not its contents; the driver fills the
        // buffer through that address.
        static uint8_t image[32];
        p.readClockGenerationImage(image, s);
        EXPECT_EQ(memcmp(image, set, sizeof set), 0);
        return {address(image)};
    };
    b[0x200402] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        static uint8_t image[32];
        // A falling pattern from 0xF0 to 0xD1, different at each position.
        for (int i = 0; i < 32; ++i) image[i] = static_cast<uint8_t>(0xF0 - i);
        p.writeClockGenerationImage(image, 0x89ABCDEF, s);
        // Read back from the simulator, not through the proxy, so a fault shared by the proxy's
        // reading and writing cannot hide.
        uint8_t seen[32];
        uint32_t pathSelect = 0;
        EXPECT_EQ(sim_220t_image(kPath, seen, &pathSelect), 0);
        EXPECT_EQ(memcmp(seen, image, sizeof seen), 0);
        EXPECT_EQ(pathSelect, 0x89ABCDEFu);
        return {address(image), 0x89ABCDEF};
    };
    b[0x200404] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        p.setDdsLowRangeFlag(0xFFFF, s);
        EXPECT_EQ(getRegister(0x200403), 0xFFFFu);
        return {0xFFFF};
    };
    b[0x200405] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        // Writes index 0 of the shared DAC register, the one that getDac0Value reads.
        p.setDac0Value(0x00FF, s);
        EXPECT_EQ(getRegister(0x20011e, 0), 0x00FFu);
        return {0x00FF};
    };
    b[0x200406] = [](iInterfaceProxy_tamsa& p, tStatus& s) -> std::vector<uint64_t> {
        setRegister(0x20011e, 0, 0xA5A5);
        EXPECT_EQ(p.getDac0Value(s), 0xA5A5u);
        return {};
    };
    return b;
}

// Walks the protocol's layouts, runs the matching body and compares the block the router saw byte
// for byte with one built from the layout.
TEST_F(InterfaceProxyTest, EveryCallSendsAndReceivesItsLayout) {
    const auto table = bodies();
    ASSERT_EQ(remotecalls::layouts().size(), 63u);
    // The loop below finds a layout without a body; this count also catches a body without a
    // layout. A new remote call has to be added to both tables and to the two numbers.
    ASSERT_EQ(table.size(), 63u);
    for (const remotecalls::Layout& layout : remotecalls::layouts()) {
        SCOPED_TRACE(testing::Message() << "remote call 0x" << std::hex << layout.id);
        auto body = table.find(layout.id);
        ASSERT_NE(body, table.end());
        // Clears what the previous entry left in the registers, since several bodies rely on unset
        // ones reading zero.
        ASSERT_EQ(sim_220t_restore(kPath), 0);
        // A warning does not stop a call, so it can be used to see the running status being sent.
        // Of 0x73FFA4064 just 0x3FFA4064 fits the 32-bit field.
        tStatus status = warned(kHeldWarning);
        const std::vector<uint64_t> sent = body->second(proxy, status);

        // The driver answered 0: the held warning stays as it was.
        EXPECT_EQ(status.code, kHeldWarning);
        EXPECT_STREQ(status.file, "earlier.cpp");
        const auto calls = router->seenCalls();
        ASSERT_FALSE(calls.empty());
        // Some bodies make a preparing call first, so the call under test is the last one.
        const auto& last = calls.back();
        EXPECT_EQ(last.request, layout.id);
        EXPECT_EQ(last.block.inSize, layout.inSize);
        EXPECT_EQ(last.block.outSize, layout.outSize);
        ASSERT_EQ(last.in.size(), layout.inSize);
        // The layout has one input field more than the body returns: the running status at its
        // end.
        ASSERT_EQ(sent.size() + 1, layout.in.size());

        // The expected block starts as zeros, so padding between the fields must be sent as zeros
        // too. Copying the first bytes of a 64-bit value yields its low part on a little-endian
        // machine, which suits the narrower fields.
        std::string expected(layout.inSize, '\0');
        for (size_t k = 0; k < sent.size(); ++k) memcpy(&expected[layout.in[k].offset], &sent[k], layout.in[k].size);
        const uint32_t running = 0x3FFA4064;  // the low 32 bits of the held code
        memcpy(&expected[layout.in.back().offset], &running, sizeof running);
        // Compared as printed byte lists, so a mismatch shows the numbers instead of unreadable
        // characters.
        EXPECT_EQ(testing::PrintToString(std::vector<uint8_t>(last.in.begin(), last.in.end())),
                  testing::PrintToString(std::vector<uint8_t>(expected.begin(), expected.end())));
    }
}

// A negative code in the status makes each operation return at once: results are 0, outputs keep
// their contents, and the code, file and line of the first error survive.
TEST_F(InterfaceProxyTest, AnErrorAlreadyHeldSkipsTheCall) {
    tStatus status = warned(-52024);
    // With 55 in the register, the 0 expected below can only mean that the router was not asked.
    setRegister(0x200102, 10, 55);
    uint64_t edges = 1, elapsed = 2;
    uint32_t value = 3;
    uint8_t image[32];
    memset(image, 0xEE, sizeof image);
    EXPECT_EQ(proxy.getTerminalLevel(10, status), 0u);
    proxy.measureFrequency(10, 100, &edges, &elapsed, status);
    proxy.rpc208000(&value, status);
    EXPECT_EQ(proxy.rpc208001(1, 2, 3, 4, 5, 6, 7, &value, status), 0u);
    proxy.readClockGenerationImage(image, status);
    proxy.acquirePrivilege(0, status);
    EXPECT_EQ(edges, 1u);
    EXPECT_EQ(elapsed, 2u);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(image[0], 0xEE);
    EXPECT_EQ(status.code, -52024);
    EXPECT_STREQ(status.file, "earlier.cpp");
    EXPECT_EQ(status.line, 9u);
    // Both logs stay empty: no remote call reached the router and no system call was made.
    EXPECT_EQ(sim_220t_callCount(kPath), 0u);
    EXPECT_TRUE(simdrv::callLog().empty());
}

// A warning from the driver does not withhold the value. It is recorded with the proxy's site if
// the status was clean, while a warning held from earlier is kept with its own code and file.
TEST_F(InterfaceProxyTest, AWarningComesWithTheValueAndOnlyIntoACleanStatus) {
    setRegister(0x200106, 0, 7);
    ASSERT_EQ(sim_220t_fail(kPath, 0x200106, 0, 0x3FFA4064, 0, -1), 0);

    tStatus clean;
    EXPECT_EQ(proxy.getAttribute1150202(clean), 7u);
    EXPECT_EQ(clean.code, 0x3FFA4064);
    expectProxySite(clean);

    tStatus earlier = warned(0x3FFA403C);
    EXPECT_EQ(proxy.getAttribute1150202(earlier), 7u);
    EXPECT_EQ(earlier.code, 0x3FFA403C);
    EXPECT_STREQ(earlier.file, "earlier.cpp");
}

// The driver answered, so its outputs are copied out even though it reports an error. Contrast
// this with a failed ioctl, tested below, where nothing is delivered.
TEST_F(InterfaceProxyTest, ADriverErrorStillDeliversTheOutputs) {
    ASSERT_EQ(sim_220t_setMeasurement(kPath, 0, 1000, 100000000, 0), 0);
    ASSERT_EQ(sim_220t_fail(kPath, 0x20010d, 0, -12345, 0, -1), 0);
    uint64_t edges = 0, elapsed = 0;
    tStatus status = warned(0x3FFA4064);  // an error replaces a warning
    proxy.measureFrequency(115, 100000000, &edges, &elapsed, status);
    EXPECT_EQ(edges, 1000u);
    EXPECT_EQ(elapsed, 100000000u);
    EXPECT_EQ(status.code, -12345);
    expectProxySite(status);
    // Kept for comparison with the line another operation records; the line is what tells the
    // proxy's operations apart in a status.
    const uint64_t measureLine = status.line;

    setRegister(0x200102, 10, 1800);
    ASSERT_EQ(sim_220t_fail(kPath, 0x200102, 0, -12346, 0, -1), 0);
    tStatus level;
    EXPECT_EQ(proxy.getTerminalLevel(10, level), 1800u);
    EXPECT_EQ(level.code, -12346);
    expectProxySite(level);
    EXPECT_NE(level.line, measureLine) << "each operation records its own line";

    // The first error of a chain stays.
    ASSERT_EQ(sim_220t_fail(kPath, 0x20010d, 0, 0, 0, 0), 0);
    // The injected error is gone by now, but level still holds -12346, so this call is skipped and
    // cannot replace it.
    proxy.measureFrequency(115, 1, &edges, &elapsed, level);
    EXPECT_EQ(level.code, -12346);
}

// The errno with which the ioctl is made to fail, and the status code the channel must turn it
// into.
struct ChannelFailure {
    int err;
    int64_t code;
};

// GoogleTest finds this function through the namespace of its argument, so it must stay beside the
// type. Without it, a failing case would be printed as raw bytes.
void PrintTo(const ChannelFailure& f, std::ostream* os) { *os << "errno " << f.err << " gives " << f.code; }

class InterfaceProxyChannelFailure : public InterfaceProxyTest, public testing::WithParamInterface<ChannelFailure> {};

// When the ioctl itself fails there is no reply to copy from, so the outputs keep 1 and 2. The
// error still replaces the warning that was held.
TEST_P(InterfaceProxyChannelFailure, DeliversNothingAndMapsTheErrno) {
    ASSERT_EQ(sim_220t_setMeasurement(kPath, 0, 1000, 100000000, 0), 0);
    ASSERT_EQ(sim_220t_fail(kPath, 0x20010d, GetParam().err, 0, 0, -1), 0);
    ASSERT_EQ(sim_220t_fail(kPath, 0x20011f, GetParam().err, 0, 0, -1), 0);
    uint64_t edges = 1, elapsed = 2;
    tStatus status = warned(0x3FFA4064);
    proxy.measureFrequency(115, 100000000, &edges, &elapsed, status);
    EXPECT_EQ(edges, 1u);
    EXPECT_EQ(elapsed, 2u);
    EXPECT_EQ(status.code, GetParam().code);
    // The channel's own site: the ioctl failed, the driver answered nothing.
    EXPECT_NE(std::string(status.file).find("tDeviceInterfaceProxy.cpp"), std::string::npos) << status.file;

    // A getter has no output to leave alone; it returns 0, and the caller must look at the status
    // to know that this is not a reading.
    tStatus raw;
    EXPECT_EQ(proxy.getTemperatureRaw(raw), 0u);
    EXPECT_EQ(raw.code, GetParam().code);
}

// EPERM and EACCES share the code -52026, so the original errno cannot always be recovered from
// the status.
INSTANTIATE_TEST_SUITE_P(Errnos, InterfaceProxyChannelFailure,
                         testing::Values(ChannelFailure{EBUSY, -52031}, ChannelFailure{EINVAL, -52005},
                                         ChannelFailure{ENOMEM, -52000}, ChannelFailure{EPERM, -52026},
                                         ChannelFailure{EACCES, -52026}, ChannelFailure{EIO, -52024},
                                         ChannelFailure{EINTR, -52025}, ChannelFailure{ETIMEDOUT, -52007},
                                         ChannelFailure{ENOENT, -52006}, ChannelFailure{ENOTTY, -52002},
                                         ChannelFailure{EXDEV, -52008}),
                         [](const testing::TestParamInfo<ChannelFailure>& info) {
                             // Test names must be unique within the suite and may hold letters and
                             // digits, so the errno's number is used instead of the code, which is
                             // negative and not unique.
                             return "errno" + std::to_string(info.param.err);
                         });

// The driver's "not held" and an ioctl failure whose errno the channel
// maps to the same code are told apart by whether the reply came back.
TEST_F(InterfaceProxyTest, AReleaseSaysWhetherTheDriverAnsweredIt) {
    // The first row injects nothing and lets the driver refuse the release; in the others the
    // ioctl fails and no answer comes back.
    const struct {
        const char* what;
        int err;
        bool answered;
        int64_t code;
    } kCases[] = {
        {"the driver's answer", 0, true, simdrv::Pxie220tDevice::kNotHeld},
        {"EPERM", EPERM, false, -52026},
        {"EACCES", EACCES, false, -52026},
        {"EROFS", EROFS, false, -52026},
        {"EIO", EIO, false, -52024},
    };
    for (const auto& c : kCases) {
        // For an errno of 0 the last argument is 0 as well, which leaves the call working and
        // clears what an earlier row injected.
        ASSERT_EQ(sim_220t_fail(kPath, 0x200302, c.err, 0, 0, c.err != 0 ? 1 : 0), 0);
        tStatus status;
        // Privilege 2 is not held by this file.
        EXPECT_EQ(proxy.releasePrivilegeAnswered(2, status), c.answered) << c.what;
        EXPECT_EQ(status.code, c.code) << c.what;
    }
    // A successful release counts as answered too: the return value says whether a reply came, the
    // status whether it was a good one.
    tStatus held;
    proxy.acquirePrivilege(2, held);
    EXPECT_TRUE(proxy.releasePrivilegeAnswered(2, held));
    EXPECT_EQ(held.code, 0);
    // With an error already held the release is skipped, so there is no answer to report.
    tStatus failed = warned(-52024);
    EXPECT_FALSE(proxy.releasePrivilegeAnswered(2, failed)) << "no call is made";
}

TEST_F(InterfaceProxyTest, ReadStorageWordsSendsTheCallersLists) {
    // Each word is 0x100 plus its index, so index 12 reads 0x10C and the result shows which entry
    // was fetched.
    for (uint32_t index : {12u, 13u, 11u, 10u, 14u, 15u}) setRegister(0x200120, index, 0x100 + index);
    const uint8_t index[6] = {12, 13, 11, 10, 14, 15};
    uint16_t words[8];
    // Two more words than are requested, all prefilled; the last two must still be 0xEEEE, which
    // proves that nothing is written past the count.
    for (uint16_t& word : words) word = 0xEEEE;
    tStatus status;
    proxy.readStorageWords(index, words, 6, status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(std::vector<uint16_t>(words, words + 8),
              (std::vector<uint16_t>{0x10C, 0x10D, 0x10B, 0x10A, 0x10E, 0x10F, 0xEEEE, 0xEEEE}));
    // The block begins with three 8-byte fields: the address of the indexes, the address of the
    // words, and the count. The caller's own buffers are passed, not copies.
    const std::string in = router->seenCalls().back().in;
    uint64_t sentIndex = 0, sentWords = 0, count = 0;
    memcpy(&sentIndex, in.data(), 8);
    memcpy(&sentWords, in.data() + 8, 8);
    memcpy(&count, in.data() + 16, 8);
    EXPECT_EQ(sentIndex, address(index));  // a 6-byte list
    EXPECT_EQ(sentWords, address(words));  // 12 bytes are written
    EXPECT_EQ(count, 6u);
}

// The value 2 shows that the flag is handed on as a byte and not reduced to 0 or 1.
TEST_F(InterfaceProxyTest, TerminalFlagByteComesBackUnchanged) {
    setRegister(0x20011b, 10, 2);
    tStatus status;
    EXPECT_EQ(proxy.getTerminalFlag(10, status), 2u);
    EXPECT_EQ(status.code, 0);
}

// A null output pointer is skipped without an error, and a null pointer to a value that goes both
// ways sends 0 in its place.
TEST_F(InterfaceProxyTest, NullPointerArgumentsAreReadAsZeroAndNotWritten) {
    tStatus status;
    proxy.rpc208000(nullptr, status);
    proxy.rpc208003(1, 2, nullptr, status);
    proxy.measureFrequency(115, 1, nullptr, nullptr, status);
    EXPECT_EQ(status.code, 0);
    uint32_t c = 0;
    // Entry 1 is the second call, rpc208003. Its third field lies at offset 16, behind a 4-byte
    // field padded to 8 and an 8-byte one.
    memcpy(&c, router->seenCalls()[1].in.data() + 16, 4);
    EXPECT_EQ(c, 0u);
}

// The proxy has two base classes, and either may be the type through which its owner deletes it.
// Both ways must run the full destructor and close the device exactly once.
TEST_F(InterfaceProxyTest, DestroyingThroughEitherViewClosesTheDevice) {
    for (int view = 0; view < 2; ++view) {
        // Allocated by hand because the delete expression is what is being tested.
        auto* owned = new tInterfaceProxy_tamsa;
        tStatus status;
        owned->openDevice(kPath, &status);
        ASSERT_EQ(status.code, 0);
        // Drops the entries made by opening, so the log below holds what the deletion did and
        // nothing else.
        simdrv::clearCallLog();
        if (view == 0) {
            delete static_cast<iInterfaceProxy_tamsa*>(owned);
        } else {
            delete static_cast<tamsa::nQXKORE000::tDeviceInterfaceProxy*>(owned);
        }
        const auto log = simdrv::callLog();
        ASSERT_EQ(log.size(), 1u) << view;
        EXPECT_EQ(log[0].op, "close");
    }
}

}  // namespace
