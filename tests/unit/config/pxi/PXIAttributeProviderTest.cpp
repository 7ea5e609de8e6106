// The PXI provider: chassis and slot numbers from the chassis-query library
// for enumerated devices, the stored ones otherwise, -1 when unknown or
// simulated; and where a module was last enumerated.
#include "config/PXIAttributeProvider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/numeric/conversion/converter_policies.hpp>

#include <new>
#include <string>

#include "config/ConfigurationData.h"
#include "unit/config/ConfigFakes.h"

namespace {

using configtest::compact;
using configtest::completeDevice;
using configtest::FakeDeviceIterator;
using configtest::Json;
using configtest::MockVPXILibrary;
using configtest::parse;
using qxjsonconfig::ConfigurationData;
using qxjsonconfig::PXIAttributeProvider;
using testing::_;
using testing::NiceMock;
using testing::Return;

// The two handles differ from each other and from the 0 that a failed call returns, so a close can
// be told to be of the session or of a device.
constexpr qxvpxi_Handle kSession = 5;
constexpr qxvpxi_Handle kDevice = 6;

// A library failure is told through the status, here together with a handle or value of 0. The
// status stands at a different position in each library call, so the tests pick it out with
// WithArg.
const auto fail = [](qxerr_Status* status) {
    qxerr_setCode(status, -1074118654);
    return 0;
};

// Sets up a library that works and knows one device. A test changes single answers with a later
// ON_CALL, which goes before the one set here.
class PxiProviderTest : public testing::Test {
protected:
    PxiProviderTest()
    {
        ON_CALL(library, openPXISession(1, _)).WillByDefault(Return(kSession));
        ON_CALL(library, openDeviceByAddr(kSession, _, _))
            .WillByDefault([](qxvpxi_Handle, const PxiDeviceAddress* address, qxerr_Status* status) -> qxvpxi_Handle {
                // Only bus 7, device 8, function 1 is known. Another address fails as the library
                // would, which is how a case with bus 9 gets its -1.
                if (address->bus == 7 && address->device == 8 && address->function == 1) {
                    return kDevice;
                }
                qxerr_setCode(status, -1074118654);
                return 0;
            });
        ON_CALL(library, getU32Attribute(kDevice, QXVPXI_ATTR_CHASSIS_NUMBER, _)).WillByDefault(Return(2));
        ON_CALL(library, getU32Attribute(kDevice, QXVPXI_ATTR_SLOT_NUMBER, _)).WillByDefault(Return(9));
    }

    // The persistent object after one provide.
    std::string provide(PXIAttributeProvider& provider, bool enumerated, const char* stored, uint32_t bus = 7,
                        const char* token = "PCI:x")
    {
        // Device 8 and function 1 are fixed, so the bus alone decides whether the library knows
        // the address; the default of 7 is the one it knows.
        FakeDeviceIterator iterator({completeDevice(token, 0x5B51, bus, 8, 1)});
        ConfigurationData data;
        Json persistent = parse(stored);
        Json runtime = configtest::newObject();
        provider.provide(enumerated ? &iterator : nullptr, data, persistent.get(), runtime.get());
        EXPECT_NE(cJSON_GetObjectItem(runtime.get(), "pci_bus"), nullptr) << "the PCI run-time half ran";
        return compact(persistent.get());
    }

    // The provider closes its session through this object when it is destroyed. As a member of the
    // fixture it outlives the providers, which are locals of the tests.
    NiceMock<MockVPXILibrary> library;
};

// For an enumerated device the library's answer replaces the stored numbers even when there is
// none: with bus 9, or without the library, the stored 3 and 4 become -1 and do not linger.
// Without enumeration the stored numbers stay, and fractions are cut off, so 2.9 becomes 2 and a
// bus of 6.5 becomes 6.
TEST_F(PxiProviderTest, NumbersByEnumerationAndStorage)
{
    struct Case {
        bool withLibrary;
        bool enumerated;
        uint32_t bus;
        const char* stored;
        const char* expected;
    };
    const char* const stored = R"({"device_id":1,"subsystem_id":2,"pxi_chassis_number":3,"pxi_slot_number":4})";
    const Case cases[] = {
        {true, true, 7, stored,
         R"({"device_id":1,"subsystem_id":2,"pxi_chassis_number":2,"pxi_slot_number":9,"pci_bus_number":7,)"
         R"("pci_device_number":8})"},
        {true, true, 9, stored,
         R"({"device_id":1,"subsystem_id":2,"pxi_chassis_number":-1,"pxi_slot_number":-1,"pci_bus_number":9,)"
         R"("pci_device_number":8})"},
        {false, true, 7, stored,
         R"({"device_id":1,"subsystem_id":2,"pxi_chassis_number":-1,"pxi_slot_number":-1,"pci_bus_number":7,)"
         R"("pci_device_number":8})"},
        {true, false, 7, stored, stored},
        {false, false, 7, R"({"device_id":1,"subsystem_id":2,"PXI_Chassis_Number":2.9,"pxi_slot_number":-1})",
         R"({"device_id":1,"subsystem_id":2,"pxi_chassis_number":2,"pxi_slot_number":-1})"},
        {false, false, 7, R"({"device_id":1,"subsystem_id":2})",
         R"({"device_id":1,"subsystem_id":2,"pxi_chassis_number":-1,"pxi_slot_number":-1})"},
        {true, true, 7, "{}",
         R"({"device_id":23377,"subsystem_id":18,"pxi_chassis_number":2,"pxi_slot_number":9,"pci_bus_number":7,)"
         R"("pci_device_number":8})"},
        // Where the module was last enumerated stays with it, and is put
        // right where seen again.
        {true, false, 7, R"({"pci_bus_number":6.5,"pci_device_number":0,"pxi_chassis_number":1,"pxi_slot_number":4})",
         R"({"pci_bus_number":6,"pci_device_number":0,"pxi_chassis_number":1,"pxi_slot_number":4,"device_id":0,)"
         R"("subsystem_id":0})"},
        {true, true, 7, R"({"device_id":1,"subsystem_id":2,"PCI_Bus_Number":6,"pci_device_number":0})",
         R"({"device_id":1,"subsystem_id":2,"pci_bus_number":7,"pci_device_number":8,"pxi_chassis_number":2,)"
         R"("pxi_slot_number":9})"},
    };
    // Both providers are used for several cases, so numbers found for one device must not reach
    // the next.
    PXIAttributeProvider withLibrary(&library);
    PXIAttributeProvider withoutLibrary(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(provide(c.withLibrary ? withLibrary : withoutLibrary, c.enumerated, c.stored, c.bus), c.expected);
    }
}

// Opening a session is done once and shared by all calls, while a device handle lives only for one
// query. Two calls of provide therefore mean one session opened, two devices closed, and the
// session closed by the provider's destructor.
TEST_F(PxiProviderTest, OneSessionForTheProvidersLife)
{
    EXPECT_CALL(library, openPXISession(1, _)).Times(1);
    EXPECT_CALL(library, close(kSession)).Times(0);
    {
        PXIAttributeProvider provider(&library);
        // Each device is opened and closed again.
        EXPECT_CALL(library, close(kDevice)).Times(2);
        provide(provider, true, "{}");
        provide(provider, true, "{}");
        // Checks here that the session is still open after both calls, and clears the expectation
        // of no close. The one close expected next has to be set before the scope ends, since the
        // destructor makes it.
        testing::Mock::VerifyAndClearExpectations(&library);
        EXPECT_CALL(library, close(kSession)).Times(1);
    }
}

// Neither an error status nor an exception from opening the session may reach the caller. Both
// lead to the same result: chassis and slot are -1, and bus 7 and device 8 are recorded anyway,
// since they come from the iterator and not from the library.
TEST_F(PxiProviderTest, ASessionThatCannotBeOpenedLeavesNone)
{
    ON_CALL(library, openPXISession(1, _)).WillByDefault(testing::WithArg<1>(fail));
    PXIAttributeProvider failed(&library);
    // Without a session no device may be looked up. The expectation holds for both providers of
    // this test.
    EXPECT_CALL(library, openDeviceByAddr(_, _, _)).Times(0);
    EXPECT_EQ(provide(failed, true, "{}"),
              R"({"device_id":23377,"subsystem_id":18,"pxi_chassis_number":-1,"pxi_slot_number":-1,)"
              R"("pci_bus_number":7,"pci_device_number":8})");

    ON_CALL(library, openPXISession(1, _)).WillByDefault([](uint32_t, qxerr_Status*) -> qxvpxi_Handle {
        throw std::bad_alloc();
    });
    PXIAttributeProvider unallocated(&library);
    EXPECT_EQ(provide(unallocated, true, "{}"),
              R"({"device_id":23377,"subsystem_id":18,"pxi_chassis_number":-1,"pxi_slot_number":-1,)"
              R"("pci_bus_number":7,"pci_device_number":8})");
}

// The chassis would still be answered with 2, but it is given up along with the slot, so a record
// never holds one real number beside an unknown one.
TEST_F(PxiProviderTest, AFailingAttributeGivesMinusOneForBoth)
{
    ON_CALL(library, getU32Attribute(kDevice, QXVPXI_ATTR_SLOT_NUMBER, _)).WillByDefault(testing::WithArg<2>(fail));
    PXIAttributeProvider provider(&library);
    EXPECT_EQ(provide(provider, true, R"({"device_id":1,"subsystem_id":2})"),
              R"({"device_id":1,"subsystem_id":2,"pxi_chassis_number":-1,"pxi_slot_number":-1,"pci_bus_number":7,)"
              R"("pci_device_number":8})");
}

// What a simulated-device file says of its place gives it no chassis and
// slot, even where the library knows a device at the address it claims,
// nor a place it keeps: the library is not asked.
TEST_F(PxiProviderTest, ASimulatedDeviceIsAtNoChassisAndSlot)
{
    // The token is what differs from an ordinary device: the address is 7, 8, 1, which the library
    // knows. The stored chassis 2 is overwritten with -1, and no pci_bus_number or
    // pci_device_number is added.
    PXIAttributeProvider provider(&library);
    EXPECT_CALL(library, openDeviceByAddr(_, _, _)).Times(0);
    EXPECT_EQ(provide(provider, true, R"({"device_id":1,"subsystem_id":2,"pxi_chassis_number":2})", 7,
                      "FAKE:TAMSA:a"),
              R"({"device_id":1,"subsystem_id":2,"pxi_chassis_number":-1,"pxi_slot_number":-1})");
}

TEST_F(PxiProviderTest, StoredNumbersMustBeInt32)
{
    // Without a device the stored numbers are the ones read, so each bad value below reaches the
    // conversion.
    PXIAttributeProvider provider(nullptr);
    EXPECT_EQ(configtest::thrownCode([&] { provide(provider, false, R"({"pxi_slot_number":"4"})"); }), -52004);
    // 2147483648 and -2147483649 are each one step outside the signed 32-bit range.
    EXPECT_THROW(provide(provider, false, R"({"pxi_chassis_number":2147483648})"), boost::numeric::positive_overflow);
    EXPECT_THROW(provide(provider, false, R"({"pxi_slot_number":-2147483649})"), boost::numeric::negative_overflow);
    // So must a stored PCI location be one.
    EXPECT_EQ(configtest::thrownCode([&] { provide(provider, false, R"({"pci_bus_number":"6"})"); }), -52004);
    // -1 is a valid chassis or slot, meaning unknown, but not a valid PCI location, which is
    // converted to an unsigned number.
    EXPECT_THROW(provide(provider, false, R"({"pci_device_number":-1})"), boost::numeric::negative_overflow);
    // The fraction is cut towards zero, so -2147483648.5 becomes -2147483648, which just fits, and
    // is accepted.
    EXPECT_EQ(provide(provider, false, R"({"device_id":1,"subsystem_id":2,"pxi_chassis_number":-2147483648.5})"),
              R"({"device_id":1,"subsystem_id":2,"pxi_chassis_number":-2147483648,"pxi_slot_number":-1})");
}

// A property missing from the iterator is an error of its own and throws, whereas a failure of the
// library only gives -1. The query is called directly, so the code cannot come from the PCI half,
// which reads the same property.
TEST_F(PxiProviderTest, AMissingBusPropertyPropagates)
{
    PXIAttributeProvider provider(&library);
    configtest::FakeDevice device = completeDevice("PCI:x", 0x5B51, 7, 8, 1);
    device.numbers.erase("pciFunctionNumber");
    FakeDeviceIterator iterator({device});
    int32_t chassis = 0;
    int32_t slot = 0;
    EXPECT_EQ(configtest::thrownCode([&] { provider.queryChassisAndSlot(iterator, chassis, slot); }), -52006);
}

}  // namespace
