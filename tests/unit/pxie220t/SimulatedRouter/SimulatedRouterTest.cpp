// The simulated 220T router (simdrv kind "pxie220t") through real open,
// ioctl and close: block layouts, power-on state, reset, registers,
// privileges, faults, measurement, the call log and the scenario options.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "simdrv/Pxie220tDevice.h"
#include "simdrv/simdrv.h"
#include "unit/pxie220t/SimulatedRouter/RouterClient.h"

using routerclient::Answer;
using routerclient::call;
using simdrv::Pxie220tDevice;

namespace {

// Checks the simulated router from two sides: remote calls go through ioctl on an open descriptor,
// while the sim_220t control calls set and read the same state directly, so that what one side
// writes can be confirmed on the other. The fixture gives each of its tests a fresh router at
// kPath, opened as fd; the option tests add their own devices because they need other power-on
// values. A remote call can fail on two levels, as an errno in Answer::err when the ioctl is
// refused, or as a status among the outputs when the ioctl itself succeeds.
constexpr char kPath[] = "/dev/qxsim/tamsa220t0";
constexpr int32_t kInvalid = Pxie220tDevice::kInvalidArgument;

class SimulatedRouterTest : public testing::Test {
protected:
    void SetUp() override {
        // The simulator's devices outlive a test, so the reset clears what an earlier one left
        // before the same path is added again.
        sim_drv_reset();
        sim_drv_setLogging(1);
        ASSERT_EQ(sim_drv_addDevice(kPath, "pxie220t", nullptr), 0);
        fd = openNode();
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        // A test that closes fd itself sets it to -1, so the number is not closed twice.
        if (fd >= 0) close(fd);
        sim_drv_reset();
    }
    static int openNode() { return open(kPath, O_RDWR | O_CLOEXEC); }
    // Reads a register through the control side, named by the id of its read call. The start value
    // 0xDEAD keeps a get that wrote nothing from passing as a register of 0.
    static uint64_t get(uint32_t id, uint32_t index = 0) {
        uint64_t value = 0xDEAD;
        EXPECT_EQ(sim_220t_get(kPath, id, index, &value), 0) << std::hex << id << ":" << index;
        return value;
    }

    int fd = -1;
};

TEST_F(SimulatedRouterTest, EveryCallAcceptsItsLayoutAndNoOther) {
    uint8_t image[32] = {};
    for (const auto& layout : remotecalls::layouts()) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << layout.id);
        // Eight spare bytes let the oversized calls below still point into memory the vectors own.
        std::vector<uint8_t> in(layout.inSize + 8, 0), out(layout.outSize + 8, 0);
        // These two calls carry the address of a 32-byte image in their first field, and 0x200401
        // answers a zero address with EFAULT. Zero inputs do for the rest, since a bad index or
        // privilege shows in the status and not as a failed ioctl.
        if (layout.id == 0x200401 || layout.id == 0x200402) {
            const uint64_t address = reinterpret_cast<uintptr_t>(image);
            memcpy(in.data(), &address, sizeof address);
        }
        routerclient::CallBlock block{reinterpret_cast<uintptr_t>(in.data()), reinterpret_cast<uintptr_t>(out.data()),
                                      layout.inSize, layout.outSize, 0};
        ASSERT_EQ(ioctl(fd, layout.id, &block), 0) << strerror(errno);
        EXPECT_EQ(block.bytesReturned, layout.outSize);

        // One size at a time is wrong by 4 bytes while the other stays right, so each EINVAL is
        // due to that size alone.
        EXPECT_EQ(routerclient::rawCall(fd, layout.id, in.data(), layout.inSize + 4, out.data(), layout.outSize),
                  EINVAL);
        EXPECT_EQ(routerclient::rawCall(fd, layout.id, in.data(), layout.inSize - 4, out.data(), layout.outSize),
                  EINVAL);
        EXPECT_EQ(routerclient::rawCall(fd, layout.id, in.data(), layout.inSize, out.data(), layout.outSize + 4),
                  EINVAL);
        EXPECT_EQ(routerclient::rawCall(fd, layout.id, in.data(), layout.inSize, out.data(), layout.outSize - 4),
                  EINVAL);
    }
}

TEST_F(SimulatedRouterTest, UnknownIdentifiersFailWithEnotty) {
    uint8_t in[64] = {}, out[64] = {};
    // Several of these lie right beside identifiers in use, such as 0x200100 below 0x200101, so a
    // range check in place of an exact match would show.
    for (uint32_t id : {0x208009u, 0x20800cu, 0x200100u, 0x200126u, 0x200200u, 0x200202u, 0x200300u, 0x200303u,
                        0x200400u, 0x200407u, 0x207f00u, 0x207f07u, 0u}) {
        EXPECT_EQ(routerclient::rawCall(fd, id, in, 8, out, 8), ENOTTY) << std::hex << id;
    }
}

TEST_F(SimulatedRouterTest, EveryPaddingByteMustBeZero) {
    for (const auto& layout : remotecalls::layouts()) {
        // Marks the input bytes that belong to a declared field; what stays unmarked is padding.
        // The 12 input bytes of 0x200101, for example, are three 4-byte fields, so that call adds
        // no case here.
        std::vector<bool> covered(layout.inSize, false);
        for (const auto& field : layout.in)
            for (uint32_t i = 0; i < field.size; ++i) covered[field.offset + i] = true;
        for (uint32_t at = 0; at < layout.inSize; ++at) {
            if (covered[at]) continue;
            // Fresh zeroed buffers for every byte tried, so the one set byte is the sole reason
            // for the refusal.
            std::vector<uint8_t> in(layout.inSize, 0), out(layout.outSize, 0);
            in[at] = 1;
            EXPECT_EQ(routerclient::rawCall(fd, layout.id, in.data(), layout.inSize, out.data(), layout.outSize),
                      EINVAL)
                << std::hex << layout.id << " padding byte " << std::dec << at;
        }
    }
    // The calls with padding were all tried above; one of them for certain.
    EXPECT_EQ(call(fd, 0x20010d, {10, 0}).err, 0);
}

TEST_F(SimulatedRouterTest, PowerOnState) {
    EXPECT_EQ(get(0x200104, 0), 121u);
    EXPECT_EQ(get(0x200104, 1), 121u);
    EXPECT_EQ(get(0x20011f), 230u);
    EXPECT_EQ(get(0x200119), 1u);
    for (uint32_t id : {0x200106u, 0x200108u, 0x20010au, 0x20010cu, 0x20010eu, 0x20010fu, 0x200113u, 0x200114u,
                        0x200117u, 0x20011au, 0x200123u, 0x200125u, 0x200403u, 0x200406u, 0x207f01u, 0x208000u}) {
        EXPECT_EQ(get(id), 0u) << std::hex << id;
    }
    EXPECT_EQ(get(0x200102, 1), 0u);
    EXPECT_EQ(get(0x20011b, 131), 0u);
    EXPECT_EQ(get(0x20011e, 3), 0u);
    EXPECT_EQ(get(0x200120, 255), 0u);
    for (uint32_t privilege = 0; privilege < 4; ++privilege) EXPECT_EQ(get(0x200301, privilege), 0u);

    uint8_t image[32];
    // Starts at a value other than the expected 0, so the check below proves that the control call
    // wrote it.
    uint32_t pathSelect = 99;
    ASSERT_EQ(sim_220t_image(kPath, image, &pathSelect), 0);
    uint8_t stop[32] = {};
    // The power-on image is zero except for byte 9.
    stop[9] = 1;
    EXPECT_EQ(memcmp(image, stop, sizeof stop), 0);
    EXPECT_EQ(pathSelect, 0u);

    // The calls answer the same.
    EXPECT_EQ(call(fd, 0x200104, {1}).field(0), 121u);
    EXPECT_EQ(call(fd, 0x20011f).field(0), 230u);
    EXPECT_EQ(call(fd, 0x200119).field(0), 1u);
    uint8_t read[32];
    memset(read, 0xEE, sizeof read);
    EXPECT_EQ(call(fd, 0x200401, {reinterpret_cast<uintptr_t>(read)}).status(), 0);
    EXPECT_EQ(memcmp(read, stop, sizeof stop), 0);
}

// A write call, and the read call and register that show it.
struct RoundTrip {
    const char* what;
    uint32_t setId;
    std::vector<uint64_t> setArgs;  // the value last
    uint32_t getId;
    // Empty when the read call takes no index.
    std::vector<uint64_t> getArgs;
    uint32_t index;  // of the register as the control calls name it
};

TEST_F(SimulatedRouterTest, WritesAreReadBackByTheirReadCall) {
    // Some rows write through one call and read through a different one, to show that both reach
    // the same register: 0x1234 written to index 1 by 0x20011d comes back from 0x200125, and 0x55
    // written by 0x200124 comes back from 0x20011e at index 1.
    const RoundTrip trips[] = {
        {"terminal level", 0x200101, {14, 3300}, 0x200102, {14}, 14},
        {"sync source", 0x200103, {1, 123}, 0x200104, {1}, 1},
        {"1150202", 0x200105, {0xFEDCBA98}, 0x200106, {}, 0},
        {"1150203", 0x200107, {7}, 0x200108, {}, 0},
        {"1150600", 0x200109, {0xBEEF}, 0x20010a, {}, 0},
        {"1150505", 0x20010b, {1}, 0x20010c, {}, 0},
        {"1150501", 0x200115, {0x8001}, 0x200114, {}, 0},
        {"1150500", 0x200118, {0x89ABCDEF}, 0x200117, {}, 0},
        {"terminal flag", 0x20011c, {131, 2}, 0x20011b, {131}, 131},
        {"DAC 2", 0x20011d, {2, 0xFFFF}, 0x20011e, {2}, 2},
        {"DAC 1 by index", 0x20011d, {1, 0x1234}, 0x200125, {}, 0},
        {"DAC 1", 0x200124, {0x55}, 0x20011e, {1}, 1},
        {"DAC 0", 0x200405, {0xAB}, 0x20011e, {0}, 0},
        {"DAC 0 by index", 0x20011d, {0, 0x77}, 0x200406, {}, 0},
        {"counter reset", 0x200122, {73}, 0x200123, {}, 0},
        {"low range", 0x200404, {1}, 0x200403, {}, 0},
    };
    for (const RoundTrip& trip : trips) {
        SCOPED_TRACE(trip.what);
        // call takes an initializer_list, which cannot be built from a vector, so the one-argument
        // and two-argument forms are spelled out. A row with more arguments would need another
        // form.
        Answer set = trip.setArgs.size() == 1 ? call(fd, trip.setId, {trip.setArgs[0]})
                                              : call(fd, trip.setId, {trip.setArgs[0], trip.setArgs[1]});
        ASSERT_EQ(set.err, 0);
        EXPECT_EQ(set.status(), 0);
        Answer got = trip.getArgs.empty() ? call(fd, trip.getId) : call(fd, trip.getId, {trip.getArgs[0]});
        EXPECT_EQ(got.status(), 0);
        EXPECT_EQ(got.field(0), trip.setArgs.back());
        // The control side must agree, or the write and read calls could share a mistake
        // unnoticed.
        EXPECT_EQ(get(trip.getId, trip.index), trip.setArgs.back());
    }
    // Read-only words and storage words are set from outside only.
    ASSERT_EQ(sim_220t_set(kPath, 0x20011a, 0, 0x18031509), 0);
    EXPECT_EQ(call(fd, 0x20011a).field(0), 0x18031509u);
    ASSERT_EQ(sim_220t_set(kPath, 0x200120, 6, 0xCAFE), 0);
    EXPECT_EQ(call(fd, 0x200120, {6}).field(0), 0xCAFEu);
    ASSERT_EQ(sim_220t_set(kPath, 0x207f02, 0, 0x1234), 0);
    EXPECT_EQ(call(fd, 0x207f02).field(0), 0x1234u);
}

// Walks the edges of the index ranges: terminals run from 1 to 131, sync sources from 0 to 1, DACs
// from 0 to 3, storage words from 0 to 255 and privileges from 0 to 3. A register without an index
// accepts just index 0.
TEST_F(SimulatedRouterTest, ControlCallsNameRegistersAndRefuseOthers) {
    uint64_t value = 0;
    EXPECT_EQ(sim_220t_set(kPath, 0x200102, 0, 1), -1);    // terminal ids start at 1
    EXPECT_EQ(sim_220t_set(kPath, 0x200102, 132, 1), -1);
    EXPECT_EQ(sim_220t_set(kPath, 0x200104, 2, 1), -1);
    EXPECT_EQ(sim_220t_set(kPath, 0x20011e, 4, 1), -1);
    EXPECT_EQ(sim_220t_set(kPath, 0x200120, 256, 1), -1);
    EXPECT_EQ(sim_220t_set(kPath, 0x200106, 1, 1), -1);
    EXPECT_EQ(sim_220t_set(kPath, 0x200101, 10, 1), -1);   // a setter names no register
    EXPECT_EQ(sim_220t_set(kPath, 0x20011b, 10, 0x100), -1);  // wider than the flag byte
    EXPECT_EQ(sim_220t_set(kPath, 0x200120, 0, 0x10000), -1);
    EXPECT_EQ(sim_220t_set(kPath, 0x200116, 0, 1), -1);    // counts are get only
    EXPECT_EQ(sim_220t_set(kPath, 0x200301, 0, 1), -1);
    EXPECT_EQ(sim_220t_get(kPath, 0x200301, 4, &value), -1);
    EXPECT_EQ(sim_220t_get(kPath, 0x208009, 0, &value), -1);
    EXPECT_EQ(sim_220t_get("/dev/qxsim/none", 0x20011f, 0, &value), -1);
    // The widest value a flag byte holds, next to the refused 0x100 above.
    EXPECT_EQ(sim_220t_set(kPath, 0x20011b, 10, 0xFF), 0);
    EXPECT_EQ(sim_220t_set(kPath, 0x200125, 0, 9), 0);  // DAC 1
    EXPECT_EQ(get(0x20011e, 1), 9u);

    // A node of another kind is not a router.
    ASSERT_EQ(sim_drv_addDevice("/dev/qxsim/generic", "remote-call", nullptr), 0);
    EXPECT_EQ(sim_220t_get("/dev/qxsim/generic", 0x20011f, 0, &value), -1);
    EXPECT_EQ(sim_220t_restore("/dev/qxsim/generic"), -1);
    // The count has no error value, so a node of another kind reads as having no calls.
    EXPECT_EQ(sim_220t_callCount("/dev/qxsim/generic"), 0u);
}

TEST_F(SimulatedRouterTest, BadArgumentsAnswerAnErrorAndChangeNothing) {
    struct Bad {
        uint32_t id;
        std::vector<uint64_t> args;
    };
    // Most rows sit one step outside a range, such as terminals 0 and 132 around 1 to 131. The
    // ioctl succeeds for them all and the refusal arrives as kInvalidArgument in the status.
    const Bad bad[] = {
        {0x200101, {0, 5}}, {0x200101, {132, 5}}, {0x200102, {0}},   {0x20011b, {132}},  {0x20011c, {0, 1}},
        {0x200103, {2, 10}}, {0x200104, {2}},     {0x20011d, {4, 1}}, {0x20011e, {4}},    {0x20010d, {0, 100}},
        {0x200301, {4}},    {0x200302, {4}},
    };
    for (const Bad& b : bad) {
        Answer answer = b.args.size() == 1 ? call(fd, b.id, {b.args[0]}) : call(fd, b.id, {b.args[0], b.args[1]});
        EXPECT_EQ(answer.err, 0) << std::hex << b.id;
        EXPECT_EQ(answer.status(), kInvalid) << std::hex << b.id;
        // Calls that return data besides the status must write 0 there; the reply buffer is filled
        // with 0xEE beforehand, so an untouched field would show.
        if (answer.layout->out.size() > 1) {
            EXPECT_EQ(answer.field(0), 0u) << std::hex << b.id;
        }
    }
    // The refused writes to sync source 2 and DAC 4 must not have landed on a neighbouring
    // register.
    EXPECT_EQ(get(0x200104, 0), 121u);
    EXPECT_EQ(get(0x20011e, 3), 0u);
}

TEST_F(SimulatedRouterTest, ResetRestoresPowerOnRegistersButKeepsStorageAndPrivileges) {
    ASSERT_EQ(call(fd, 0x200101, {10, 1800}).status(), 0);
    ASSERT_EQ(call(fd, 0x200103, {0, 123}).status(), 0);
    ASSERT_EQ(call(fd, 0x200404, {1}).status(), 0);
    ASSERT_EQ(call(fd, 0x200405, {200}).status(), 0);
    // Set to something other than 230 so that the reset has a value to undo; the storage word on
    // the next line is the counterpart that must survive.
    ASSERT_EQ(sim_220t_set(kPath, 0x20011f, 0, 1024), 0);
    ASSERT_EQ(sim_220t_set(kPath, 0x200120, 12, 0x20), 0);
    uint8_t image[32] = {1, 2, 3};
    ASSERT_EQ(call(fd, 0x200402, {reinterpret_cast<uintptr_t>(image), 2}).status(), 0);
    ASSERT_EQ(call(fd, 0x200301, {3}).status(), 0);

    ASSERT_EQ(call(fd, 0x200201).status(), 0);
    // The reset counts itself and does not clear its own counter.
    EXPECT_EQ(get(0x200201), 1u);
    EXPECT_EQ(get(0x200102, 10), 0u);
    EXPECT_EQ(get(0x200104, 0), 121u);
    EXPECT_EQ(get(0x200403), 0u);
    EXPECT_EQ(get(0x20011e, 0), 0u);
    EXPECT_EQ(get(0x20011f), 230u);
    EXPECT_EQ(get(0x200120, 12), 0x20u);
    EXPECT_EQ(get(0x200301, 3), 1u);
    // Any value but 0 would do; the check below needs to see it overwritten.
    uint32_t pathSelect = 7;
    ASSERT_EQ(sim_220t_image(kPath, image, &pathSelect), 0);
    EXPECT_EQ(image[0], 0);
    EXPECT_EQ(image[9], 1);
    EXPECT_EQ(pathSelect, 0u);
    // The privilege still belongs to this file.
    EXPECT_EQ(call(fd, 0x200302, {3}).status(), 0);
}

TEST_F(SimulatedRouterTest, PrivilegesNestPerFileAndEndWithIt) {
    const int other = openNode();
    ASSERT_GE(other, 0);
    ASSERT_EQ(call(fd, 0x200301, {0}).status(), 0);
    ASSERT_EQ(call(fd, 0x200301, {0}).status(), 0);  // the holder again: at once
    ASSERT_EQ(call(fd, 0x200301, {2}).status(), 0);
    // Reading 0x200301 from the control side gives the nesting depth, so two grants to the same
    // file read as 2.
    EXPECT_EQ(get(0x200301, 0), 2u);
    EXPECT_EQ(get(0x200301, 2), 1u);

    // Two ways of not being the holder: another file holds the privilege, or nobody does. Neither
    // release may lower the depth.
    EXPECT_EQ(call(other, 0x200302, {0}).status(), Pxie220tDevice::kNotHeld);
    EXPECT_EQ(call(fd, 0x200302, {1}).status(), Pxie220tDevice::kNotHeld);
    EXPECT_EQ(get(0x200301, 0), 2u);

    EXPECT_EQ(call(fd, 0x200302, {0}).status(), 0);  // one level
    EXPECT_EQ(get(0x200301, 0), 1u);

    close(fd);  // ends every hold of the file
    // Keeps TearDown from closing a descriptor number that is no longer this test's.
    fd = -1;
    EXPECT_EQ(get(0x200301, 0), 0u);
    EXPECT_EQ(get(0x200301, 2), 0u);
    EXPECT_EQ(call(other, 0x200301, {0}).status(), 0);
    EXPECT_EQ(call(other, 0x200301, {2}).status(), 0);
    close(other);
}

TEST_F(SimulatedRouterTest, AHeldPrivilegeFailsWithTheChosenErrno) {
    const int other = openNode();
    ASSERT_GE(other, 0);
    // With an errno chosen, a request for a privilege that another file holds fails instead of
    // waiting. This lets a single thread play both sides without blocking itself.
    ASSERT_EQ(sim_220t_privilegeMode(kPath, EBUSY), 0);
    ASSERT_EQ(call(fd, 0x200301, {1}).status(), 0);
    EXPECT_EQ(call(other, 0x200301, {1}).err, EBUSY);
    EXPECT_EQ(call(other, 0x200301, {2}).status(), 0);  // a free one is granted
    // The refused request left the holder's depth as it was.
    EXPECT_EQ(get(0x200301, 1), 1u);
    EXPECT_EQ(sim_220t_privilegeMode(kPath, -1), -1);
    close(other);
}

TEST_F(SimulatedRouterTest, FaultsByErrnoDeliverNothingAndChangeNothing) {
    // After the id come the errno, the status, the number of calls to let through first and the
    // number of calls to fail.
    ASSERT_EQ(sim_220t_fail(kPath, 0x200101, EIO, 0, 0, 1), 0);
    Answer failed = call(fd, 0x200101, {10, 500});
    EXPECT_EQ(failed.err, EIO);
    // The reply consists of the 4-byte status alone, and it still holds the 0xEE that call put
    // there, so nothing was delivered.
    EXPECT_EQ(failed.out, std::vector<uint8_t>(4, 0xEE));
    EXPECT_EQ(get(0x200102, 10), 0u);
    EXPECT_EQ(call(fd, 0x200101, {10, 500}).status(), 0);  // once only
    EXPECT_EQ(get(0x200102, 10), 500u);

    ASSERT_EQ(sim_220t_fail(kPath, 0x200301, ETIMEDOUT, 0, 0, 1), 0);
    EXPECT_EQ(call(fd, 0x200301, {0}).err, ETIMEDOUT);
    // The failed request must not leave a hold behind, since the caller was told it had none.
    EXPECT_EQ(get(0x200301, 0), 0u);
}

TEST_F(SimulatedRouterTest, FaultsByStatusDeliverOutputsAndAnErrorChangesNothing) {
    ASSERT_EQ(sim_220t_set(kPath, 0x200102, 12, 2500), 0);
    ASSERT_EQ(sim_220t_fail(kPath, 0x200102, 0, -12345, 0, 1), 0);
    Answer read = call(fd, 0x200102, {12});
    EXPECT_EQ(read.err, 0);
    EXPECT_EQ(read.status(), -12345);
    // A read with an injected error status still delivers the register's value beside it.
    EXPECT_EQ(read.field(0), 2500u);

    ASSERT_EQ(sim_220t_fail(kPath, 0x200101, 0, -12345, 0, 1), 0);
    EXPECT_EQ(call(fd, 0x200101, {12, 1}).status(), -12345);
    // A negative status suppresses the write, so the 2500 set above remains; the positive status
    // further down lets the write through.
    EXPECT_EQ(get(0x200102, 12), 2500u);
    ASSERT_EQ(sim_220t_fail(kPath, 0x200301, 0, -52031, 0, 1), 0);
    EXPECT_EQ(call(fd, 0x200301, {2}).status(), -52031);
    EXPECT_EQ(get(0x200301, 2), 0u);

    // A warning: the call is carried out.
    ASSERT_EQ(sim_220t_fail(kPath, 0x200101, 0, 0x3FFA4064, 0, 1), 0);
    EXPECT_EQ(call(fd, 0x200101, {12, 1}).status(), 0x3FFA4064);
    EXPECT_EQ(get(0x200102, 12), 1u);
}

TEST_F(SimulatedRouterTest, FaultsCountSkippedCallsAndTimes) {
    // Skips two calls, then fails two: five calls answer 0, 0, -7, -7, 0.
    ASSERT_EQ(sim_220t_fail(kPath, 0x20011f, 0, -7, 2, 2), 0);
    std::vector<int32_t> seen;
    for (int i = 0; i < 5; ++i) seen.push_back(call(fd, 0x20011f).status());
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 0, -7, -7, 0}));

    // A count of -1 fails calls without limit, and the count of 0 below removes the fault again.
    ASSERT_EQ(sim_220t_fail(kPath, 0x20011f, 0, -7, 0, -1), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(call(fd, 0x20011f).status(), -7);
    EXPECT_EQ(call(fd, 0x200119).status(), 0);  // only its own id
    ASSERT_EQ(sim_220t_fail(kPath, 0x20011f, 0, 0, 0, 0), 0);
    EXPECT_EQ(call(fd, 0x20011f).status(), 0);

    // Calls the driver refuses for their layout do not count.
    ASSERT_EQ(sim_220t_fail(kPath, 0x20011f, 0, -7, 1, 1), 0);
    uint8_t in[8] = {}, out[8] = {};
    // If this refused call used up the one skipped call, the next good call would already answer
    // -7.
    EXPECT_EQ(routerclient::rawCall(fd, 0x20011f, in, 8, out, 8), EINVAL);
    EXPECT_EQ(call(fd, 0x20011f).status(), 0);
    EXPECT_EQ(call(fd, 0x20011f).status(), -7);

    EXPECT_EQ(sim_220t_fail(kPath, 0x208009, EIO, 0, 0, 1), -1);
    EXPECT_EQ(sim_220t_fail(kPath, 0x20011f, -1, 0, 0, 1), -1);
    EXPECT_EQ(sim_220t_fail("/dev/qxsim/none", 0x20011f, EIO, 0, 0, 1), -1);
}

TEST_F(SimulatedRouterTest, MeasurementCountsEdgesOfTheSignalOrAnswersTheFixedPair) {
    // The second argument of the call is a gate time in ticks, and 100000000 ticks make one
    // second: a signal of 1000.0 gives 1000 edges, and the ticks come back as the second output.
    ASSERT_EQ(sim_220t_setMeasurement(kPath, 1000.0, 0, 0, 0), 0);
    Answer second = call(fd, 0x20010d, {115, 100000000});
    EXPECT_EQ(second.status(), 0);
    EXPECT_EQ(second.field(0), 1000u);
    EXPECT_EQ(second.field(1), 100000000u);
    ASSERT_EQ(sim_220t_setMeasurement(kPath, 3.3, 0, 0, 0), 0);
    EXPECT_EQ(call(fd, 0x20010d, {115, 123456789}).field(0), 4u);  // floor of 4.07
    EXPECT_EQ(call(fd, 0x20010d, {115, 0}).field(0), 0u);

    // A signal of 0 selects the fixed pair, which is answered whatever gate time the call asks
    // for.
    ASSERT_EQ(sim_220t_setMeasurement(kPath, 0, 77, 55, 0), 0);
    Answer fixed = call(fd, 0x20010d, {115, 100000000});
    EXPECT_EQ(fixed.field(0), 77u);
    EXPECT_EQ(fixed.field(1), 55u);
    // A negative or NaN signal is refused by the control call itself.
    EXPECT_EQ(sim_220t_setMeasurement(kPath, -1, 0, 0, 0), -1);
    EXPECT_EQ(sim_220t_setMeasurement(kPath, std::nan(""), 0, 0, 0), -1);
}

TEST_F(SimulatedRouterTest, StorageWordsAreReadThroughTheCallersLists) {
    // Each word encodes its own index, 12 as 0x10C and 255 as 0x1FF, so a word delivered to the
    // wrong place is recognisable.
    for (uint32_t index : {6u, 10u, 11u, 12u, 13u, 255u})
        ASSERT_EQ(sim_220t_set(kPath, 0x200120, index, 0x100 + index), 0);
    // Deliberately unsorted, because the words must come back in the order of the caller's list.
    const uint8_t index[6] = {12, 13, 11, 10, 6, 255};
    uint16_t words[8];
    // The call asks for 6 of the 8 words, and the filler must survive in the last two.
    for (uint16_t& word : words) word = 0xEEEE;
    EXPECT_EQ(call(fd, 0x200121, {reinterpret_cast<uintptr_t>(index), reinterpret_cast<uintptr_t>(words), 6}).status(),
              0);
    EXPECT_EQ(std::vector<uint16_t>(words, words + 8),
              (std::vector<uint16_t>{0x10C, 0x10D, 0x10B, 0x10A, 0x106, 0x1FF, 0xEEEE, 0xEEEE}));

    // One entry above the limit of 256. The call is refused as a whole, so even the first word
    // stays 0, while the same lists with 256 entries are served to the last word.
    std::vector<uint8_t> many(257, 6);
    std::vector<uint16_t> manyWords(257, 0);
    EXPECT_EQ(call(fd, 0x200121,
                   {reinterpret_cast<uintptr_t>(many.data()), reinterpret_cast<uintptr_t>(manyWords.data()), 257})
                  .err,
              EINVAL);
    EXPECT_EQ(manyWords[0], 0u);
    EXPECT_EQ(call(fd, 0x200121,
                   {reinterpret_cast<uintptr_t>(many.data()), reinterpret_cast<uintptr_t>(manyWords.data()), 256})
                  .status(),
              0);
    EXPECT_EQ(manyWords[255], 0x106u);
    // A null index list fails once there is an entry to read; with a count of 0, as in the next
    // call, the addresses are not used.
    EXPECT_EQ(call(fd, 0x200121, {0, reinterpret_cast<uintptr_t>(words), 1}).err, EFAULT);
    EXPECT_EQ(call(fd, 0x200121, {0, 0, 0}).status(), 0);
    EXPECT_EQ(call(fd, 0x200401, {0}).err, EFAULT);
}

TEST_F(SimulatedRouterTest, ImageIsWrittenAndReadWithItsPathSelect) {
    uint8_t written[32];
    // 32 different bytes, from 0xA0 to 0xBF, so a shifted or shortened copy cannot compare equal.
    for (int i = 0; i < 32; ++i) written[i] = static_cast<uint8_t>(0xA0 + i);
    ASSERT_EQ(call(fd, 0x200402, {reinterpret_cast<uintptr_t>(written), 4}).status(), 0);
    uint8_t seen[32];
    uint32_t pathSelect = 0;
    ASSERT_EQ(sim_220t_image(kPath, seen, &pathSelect), 0);
    EXPECT_EQ(memcmp(seen, written, 32), 0);
    EXPECT_EQ(pathSelect, 4u);

    // The opposite direction: set from the control side and read by ioctl. The bytes after the
    // first two are zero and are compared as well, against a buffer filled with 0xEE.
    uint8_t set[32] = {0x11, 0x22};
    ASSERT_EQ(sim_220t_setImage(kPath, set, 8), 0);
    uint8_t read[32];
    memset(read, 0xEE, sizeof read);
    ASSERT_EQ(call(fd, 0x200401, {reinterpret_cast<uintptr_t>(read)}).status(), 0);
    EXPECT_EQ(memcmp(read, set, 32), 0);
    ASSERT_EQ(sim_220t_image(kPath, seen, &pathSelect), 0);
    EXPECT_EQ(pathSelect, 8u);
}

TEST_F(SimulatedRouterTest, TriggersAndResetsAreCounted) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(call(fd, 0x200116).status(), 0);
    ASSERT_EQ(call(fd, 0x200201).status(), 0);
    // The reset comes after the triggers, so this also shows that it leaves their count alone.
    EXPECT_EQ(get(0x200116), 3u);
    EXPECT_EQ(get(0x200201), 1u);
}

TEST_F(SimulatedRouterTest, CallsTheLibraryNeverMakesAnswerFromReadOnlyWords) {
    ASSERT_EQ(sim_220t_set(kPath, 0x208001, 0, 0x600D), 0);
    ASSERT_EQ(sim_220t_set(kPath, 0x20800b, 0, 0xB00B), 0);
    ASSERT_EQ(sim_220t_set(kPath, 0x208000, 0, 0xA000), 0);
    // The first output comes from the word set above and the second is the last argument plus one,
    // here 41 + 1 = 42. The sum wraps at 32 bits, which is why 0xFFFFFFFF gives 0 below.
    Answer first = call(fd, 0x208001, {1, 2, 3, 4, 5, 6, 7, 41});
    EXPECT_EQ(first.field(0), 0x600Du);
    EXPECT_EQ(first.field(1), 42u);
    EXPECT_EQ(call(fd, 0x208003, {1, 2, 9}).field(0), 10u);
    EXPECT_EQ(call(fd, 0x208007, {1, 2, 0xFFFFFFFF}).field(0), 0u);
    EXPECT_EQ(call(fd, 0x20800b, {1, 2, 3}).field(0), 0xB00Bu);
    EXPECT_EQ(call(fd, 0x208000).field(0), 0xA000u);
}

TEST_F(SimulatedRouterTest, LogKeepsEachCallsIdDescriptorAndRawInput) {
    ASSERT_EQ(sim_220t_callCount(kPath), 0u);
    call(fd, 0x200101, {10, 0x12345678}, 0x3FFA4064);  // the running status is logged, not judged
    // Larger than the 64 bytes the log hands out, to tell the recorded size from the copied bytes.
    uint8_t big[72] = {};
    uint8_t out[8];
    // The identifier is unknown and the ioctl fails, yet the call must be logged.
    EXPECT_EQ(routerclient::rawCall(fd, 0x208009, big, sizeof big, out, sizeof out), ENOTTY);
    ASSERT_EQ(sim_220t_callCount(kPath), 2u);

    uint32_t id = 0, inSize = 0;
    uint8_t in[64];
    ASSERT_EQ(sim_220t_call(kPath, 0, &id, in, &inSize), 0);
    EXPECT_EQ(id, 0x200101u);
    EXPECT_EQ(inSize, 12u);
    // The fields in little-endian order: 10, then 0x12345678 as 78 56 34 12, then the running
    // status 0x3FFA4064 as 64 40 FA 3F.
    const uint8_t expected[12] = {10, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0x64, 0x40, 0xFA, 0x3F};
    EXPECT_EQ(memcmp(in, expected, sizeof expected), 0);
    ASSERT_EQ(sim_220t_call(kPath, 1, &id, in, &inSize), 0);
    EXPECT_EQ(id, 0x208009u);
    EXPECT_EQ(inSize, 72u);  // the block's size; 64 bytes of it are copied
    EXPECT_EQ(sim_220t_call(kPath, 2, &id, in, &inSize), -1);

    // sim_220t_call does not return the descriptor, so it is read from the device object, which
    // has to be cast from the simulator's general device type.
    auto device = std::dynamic_pointer_cast<Pxie220tDevice>(simdrv::findDevice(kPath));
    ASSERT_TRUE(device);
    ASSERT_EQ(device->seenCalls().size(), 2u);
    EXPECT_EQ(device->seenCalls()[0].fd, fd);
}

TEST_F(SimulatedRouterTest, RestoreGivesThePowerOnStateWithoutHoldsLogOrFaults) {
    // These lines move every kind of state away from power-on, so that anything the restore
    // forgets shows in a check below.
    ASSERT_EQ(call(fd, 0x200301, {1}).status(), 0);
    ASSERT_EQ(call(fd, 0x200116).status(), 0);
    ASSERT_EQ(sim_220t_set(kPath, 0x20011f, 0, 9), 0);
    ASSERT_EQ(sim_220t_fail(kPath, 0x20011f, EIO, 0, 0, -1), 0);
    ASSERT_EQ(sim_220t_privilegeMode(kPath, EBUSY), 0);
    ASSERT_EQ(sim_220t_setMeasurement(kPath, 0, 5, 5, 0), 0);

    ASSERT_EQ(sim_220t_restore(kPath), 0);
    EXPECT_EQ(sim_220t_callCount(kPath), 0u);
    EXPECT_EQ(get(0x200301, 1), 0u);
    EXPECT_EQ(get(0x200116), 0u);
    EXPECT_EQ(get(0x20011f), 230u);
    // The fault set above has no limit and would still answer EIO here if the restore had kept it.
    EXPECT_EQ(call(fd, 0x20011f).field(0), 230u);
    // Neither a signal nor the fixed pair 5 and 5 is left, so no edges are counted.
    EXPECT_EQ(call(fd, 0x20010d, {10, 7}).field(0), 0u);
    const int other = openNode();
    // The old holder's descriptor is still open, so it is the restore and not a close that freed
    // the privilege.
    EXPECT_EQ(call(other, 0x200301, {1}).status(), 0);  // free again
    close(other);
    EXPECT_EQ(sim_220t_restore("/dev/qxsim/none"), -1);
}

TEST(SimulatedRouterOptions, SetPowerOnValuesThatResetAndRestoreKeep) {
    sim_drv_reset();
    // One bad entry rejects the whole string although the entries before it are valid. No device
    // is left behind, so the same path can be added right after.
    ASSERT_EQ(sim_drv_addDevice(kPath, "pxie220t", "0x20011f:0=1024 0x200104:1=123 0x200120:6=0x1ff 20:1=2"), -1)
        << "20 is no register's id";
    ASSERT_EQ(sim_drv_addDevice(kPath, "pxie220t", "0x20011f:0=1024 0x200104:1=123 0x200120:6=0x1ff 2097410:14=3300"),
              0);
    const int fd = open(kPath, O_RDWR);
    ASSERT_GE(fd, 0);
    uint64_t value = 0;
    // The comma operator runs the get first and then yields the value it stored; the get's own
    // result is dropped.
    EXPECT_EQ((sim_220t_get(kPath, 0x20011f, 0, &value), value), 1024u);
    EXPECT_EQ((sim_220t_get(kPath, 0x200104, 1, &value), value), 123u);
    EXPECT_EQ((sim_220t_get(kPath, 0x200104, 0, &value), value), 121u);
    EXPECT_EQ((sim_220t_get(kPath, 0x200102, 14, &value), value), 3300u);  // named in decimal
    ASSERT_EQ(sim_220t_set(kPath, 0x20011f, 0, 1), 0);
    ASSERT_EQ(call(fd, 0x200201).status(), 0);
    // The reset returns to the option's 1024, not to the built-in 230.
    EXPECT_EQ((sim_220t_get(kPath, 0x20011f, 0, &value), value), 1024u);
    ASSERT_EQ(sim_220t_set(kPath, 0x200120, 6, 2), 0);
    // A reset keeps storage words, so it takes the restore to bring back 0x1FF.
    ASSERT_EQ(sim_220t_restore(kPath), 0);
    EXPECT_EQ((sim_220t_get(kPath, 0x200120, 6, &value), value), 0x1FFu);
    close(fd);
    sim_drv_reset();
}

TEST(SimulatedRouterOptions, PrivilegeModeOption) {
    sim_drv_reset();
    // The option takes an errno as a number; 16 is EBUSY on Linux.
    ASSERT_EQ(sim_drv_addDevice(kPath, "pxie220t", "privileges=16"), 0);
    const int first = open(kPath, O_RDWR), second = open(kPath, O_RDWR);
    ASSERT_EQ(call(first, 0x200301, {0}).status(), 0);
    EXPECT_EQ(call(second, 0x200301, {0}).err, EBUSY);
    // Changes the mode so that the restore has something to undo.
    ASSERT_EQ(sim_220t_privilegeMode(kPath, 0), 0);
    ASSERT_EQ(sim_220t_restore(kPath), 0);  // back to the option's mode, no holds
    ASSERT_EQ(call(first, 0x200301, {0}).status(), 0);
    EXPECT_EQ(call(second, 0x200301, {0}).err, EBUSY);
    close(first);
    close(second);
    sim_drv_reset();
}

TEST(SimulatedRouterOptions, UnknownOrBadOptionsRejectTheDevice) {
    sim_drv_reset();
    // Covers unknown names, bad privilege modes, indexes and values out of range, ids that cannot
    // be set, and malformed entries that lack an index or value or carry trailing characters.
    for (const char* options : {"bogus", "window=4096", "privileges=", "privileges=0", "privileges=busy",
                                "privileges=-5", "0x200102:0=1", "0x200102:132=1", "0x200116:0=1", "0x200301:0=1",
                                "0x20011b:10=256", "0x200120:6=0x10000", "0x20011f:0", "0x20011f=1", "0x20011f:0=",
                                "0x20011f:0=1x", "0x20011f:0=-1", "0x20011f:x=1"}) {
        EXPECT_EQ(sim_drv_addDevice(kPath, "pxie220t", options), -1) << options;
        EXPECT_EQ(simdrv::findDevice(kPath), nullptr) << options;
    }
    // The accepted counterpart: a named mode together with a register option, at 255, the largest
    // value a flag takes.
    EXPECT_EQ(sim_drv_addDevice(kPath, "pxie220t", "privileges=wait 0x20011b:10=255"), 0);
}

TEST(SimulatedRouterOptions, ScenarioStatementAddsTheRouter) {
    sim_drv_reset();
    // A writable array, because mkstemp replaces the X characters in place and the path is used
    // again below.
    char path[] = "/tmp/pxie220t-scenario-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    const std::string text = "simdrv.device /dev/qxsim/scenario220t pxie220t 0x200119:0=0 privileges=wait\n";
    ASSERT_EQ(write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // Closed before loading, since the simulator opens the file by its path.
    close(file);
    EXPECT_EQ(sim_drv_loadScenario(path), 0);
    // Starts at 1, which is also this register's built-in power-on value, so the 0 below can come
    // from the scenario's option alone.
    uint64_t value = 1;
    EXPECT_EQ(sim_220t_get("/dev/qxsim/scenario220t", 0x200119, 0, &value), 0);
    EXPECT_EQ(value, 0u);
    unlink(path);
    sim_drv_reset();
}

}  // namespace
