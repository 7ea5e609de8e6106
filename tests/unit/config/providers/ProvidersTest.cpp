// The generic attribute providers, their write patterns and the composite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/numeric/conversion/converter_policies.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "config/AliasAttributeProvider.h"
#include "config/CompositeAttributeProvider.h"
#include "config/ConfigurationData.h"
#include "config/DeviceMatchingTokenAttributeProvider.h"
#include "config/InterfacePathAttributeProvider.h"
#include "config/IsSimulatedAndIsPresentAttributeProvider.h"
#include "config/PCIAttributeProvider.h"
#include "config/ProviderJson.h"
#include "config/SerialNumberAttributeProvider.h"
#include "unit/config/ConfigFakes.h"

namespace {

using configtest::compact;
using configtest::completeDevice;
using configtest::FakeDeviceIterator;
using configtest::Json;
using configtest::parse;
using configtest::provide;
using configtest::Provided;
using configtest::thrownCode;
using qxjsonconfig::ConfigurationData;
using testing::_;
using testing::Return;
using testing::StrictMock;

// Names match without regard to letter case, and only the first match is replaced. The new member
// takes over its position but carries the name as the caller spells it. A second match further on
// stays as it was, so duplicates are not merged.
TEST(ProviderJson, SetOrReplaceTakesThePlaceAndTheSpellingOfTheFirstMatch)
{
    Json object = parse(R"({"a":1,"Serial_NUMBER":"old","serial_number":"second","z":2})");
    qxjsonconfig::setOrReplaceString(object.get(), "serial_number", "new");
    EXPECT_EQ(compact(object.get()), R"({"a":1,"serial_number":"new","serial_number":"second","z":2})");

    // With no match the member goes to the end, whereas "A" finds "a" and renames it in place.
    // 4294967295 is the largest 32-bit unsigned value; passing it through a signed 32-bit integer
    // would lose it.
    qxjsonconfig::setOrReplaceInt(object.get(), "added", -5);
    qxjsonconfig::setOrReplaceUInt(object.get(), "A", 4294967295u);
    EXPECT_EQ(compact(object.get()), R"({"A":4294967295,"serial_number":"new","serial_number":"second","z":2,"added":-5})");

    // "Z" meets the existing "z", so neither the value 9 nor the new spelling arrives. Only
    // "fresh", which matches nothing, is appended.
    qxjsonconfig::addMemberWhenAbsent(object.get(), "Z", cJSON_CreateNumber(9));
    qxjsonconfig::addMemberWhenAbsent(object.get(), "fresh", cJSON_CreateTrue());
    EXPECT_EQ(compact(object.get()),
              R"({"A":4294967295,"serial_number":"new","serial_number":"second","z":2,"added":-5,"fresh":true})");
}

// An array, a text and a null pointer stand for the targets that can hold no named member. All
// three write functions must refuse them with the same code, so that callers need not check the
// target beforehand.
TEST(ProviderJson, EveryPatternRequiresAnObject)
{
    Json array = parse("[1]");
    Json text = parse(R"("device")");
    for (cJSON* target : {array.get(), text.get(), static_cast<cJSON*>(nullptr)}) {
        EXPECT_EQ(thrownCode([&] { qxjsonconfig::setOrReplaceBool(target, "x", true); }), -52004);
        EXPECT_EQ(thrownCode([&] { qxjsonconfig::addMember(target, "x", cJSON_CreateTrue()); }), -52004);
        EXPECT_EQ(thrownCode([&] { qxjsonconfig::addMemberWhenAbsent(target, "x", cJSON_CreateTrue()); }), -52004);
    }
    // The array has come through three refused writes unchanged, so the type is checked before
    // anything is attached.
    EXPECT_EQ(compact(array.get()), "[1]");
}

// An enumerated device's number overrides the stored one, whose differently spelled name is
// replaced in place. Without a device a stored number is kept with its spelling, and an empty text
// is added only where there is none.
TEST(SerialNumberAttributeProvider, EnumeratedReplacesStoredOnlyFillsAGap)
{
    qxjsonconfig::SerialNumberAttributeProvider provider;
    FakeDeviceIterator iterator({completeDevice("PCI:x", 0x5B51, 3)});

    EXPECT_EQ(compact(provide(provider, &iterator, R"({"alias":"a","Serial_Number":"OLD"})").persistent.get()),
              R"({"alias":"a","serial_number":"1A2B"})");
    EXPECT_EQ(compact(provide(provider, nullptr, R"({"alias":"a"})").persistent.get()),
              R"({"alias":"a","serial_number":""})");
    EXPECT_EQ(compact(provide(provider, nullptr, R"({"SERIAL_NUMBER":"7"})").persistent.get()),
              R"({"SERIAL_NUMBER":"7"})");
    EXPECT_EQ(thrownCode([&] { provide(provider, nullptr, "[]"); }), -52004);
    // Read as text by every session: a stored one of another type leaves its record out.
    for (const char* stored : {R"({"serial_number":5})", R"({"Serial_Number":null})", R"({"serial_number":["1A2B"]})"}) {
        // These are refused even though no device is there to supply another number. A null value
        // counts as a wrong type and not as a gap, and a name in other letter case is checked all
        // the same.
        EXPECT_EQ(thrownCode([&] { provide(provider, nullptr, stored); }), -52004) << stored;
    }
}

// A missing "simulated" is stored as false, while one in another spelling counts as present and is
// not added twice. The text "yes" passes for an enumerated device, because being enumerated
// already settles is_present and the stored value is left alone.
TEST(IsSimulatedAndIsPresentAttributeProvider, PresentWhenEnumeratedOrSimulated)
{
    struct Case {
        const char* stored;
        bool enumerated;
        const char* persistent;
        const char* runtime;
    };
    const Case cases[] = {
        {"{}", true, R"({"simulated":false})", R"({"is_present":true})"},
        {"{}", false, R"({"simulated":false})", R"({"is_present":false})"},
        {R"({"simulated":true})", false, R"({"simulated":true})", R"({"is_present":true})"},
        {R"({"Simulated":false})", true, R"({"Simulated":false})", R"({"is_present":true})"},
        {R"({"simulated":"yes"})", true, R"({"simulated":"yes"})", R"({"is_present":true})"},
    };
    qxjsonconfig::IsSimulatedAndIsPresentAttributeProvider provider;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        FakeDeviceIterator iterator({completeDevice("PCI:x", 0x5B51, 3)});
        // A null iterator is how a device that is not enumerated is told to a provider; the stored
        // object is the same either way.
        const Provided out = provide(provider, c.enumerated ? &iterator : nullptr, c.stored);
        EXPECT_EQ(compact(out.persistent.get()), c.persistent);
        EXPECT_EQ(compact(out.runtime.get()), c.runtime);
    }
    // Without enumeration the stored value alone decides is_present, so here it has to be a real
    // boolean: the number 1 is refused and not taken as true.
    EXPECT_EQ(thrownCode([&] { provide(provider, nullptr, R"({"simulated":1})"); }), -52004);
}

// Both members are written with or without a device, and an empty text stands for an unknown one.
TEST(PathAndMatchingTokenProviders, IteratorTextsOrEmpty)
{
    qxjsonconfig::InterfacePathAttributeProvider path;
    qxjsonconfig::DeviceMatchingTokenAttributeProvider matching;
    FakeDeviceIterator iterator({completeDevice("qx0", 0x5B51, 3)});
    EXPECT_EQ(compact(provide(path, &iterator).runtime.get()), R"({"interface_path":"/dev/qx0"})");
    EXPECT_EQ(compact(provide(matching, &iterator).runtime.get()), R"({"device_matching_token":"match:qx0"})");
    EXPECT_EQ(compact(provide(path, nullptr).runtime.get()), R"({"interface_path":""})");
    EXPECT_EQ(compact(provide(matching, nullptr).runtime.get()), R"({"device_matching_token":""})");
}

// Identity is filled member by member: a stored device_id of 1 stays although 23377 is enumerated,
// and only the missing subsystem_id is added. Location and link widths are written to the run-time
// object on each call, with 0 for the location and -1 for the widths when there is no device.
TEST(PCIAttributeProvider, IdentityIsAddedOnceLocationEveryTime)
{
    struct Case {
        const char* stored;
        bool enumerated;
        const char* persistent;
        const char* runtime;
    };
    // Bus, device and function are the 3, 4 and 5 given to the fake device below; the two widths
    // are the ones it has by default.
    const char* const enumeratedRuntime =
        R"({"pci_bus":3,"pci_device":4,"pci_function":5,"pci_link_width":4,"pci_max_link_width":8})";
    const Case cases[] = {
        {"{}", true, R"({"device_id":23377,"subsystem_id":18})", enumeratedRuntime},
        {R"({"device_id":1})", true, R"({"device_id":1,"subsystem_id":18})", enumeratedRuntime},
        {R"({"Device_ID":1,"subsystem_id":2})", true, R"({"Device_ID":1,"subsystem_id":2})", enumeratedRuntime},
        {"{}", false, R"({"device_id":0,"subsystem_id":0})",
         R"({"pci_bus":0,"pci_device":0,"pci_function":0,"pci_link_width":-1,"pci_max_link_width":-1})"},
    };
    qxjsonconfig::PCIAttributeProvider provider;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        FakeDeviceIterator iterator({completeDevice("PCI:x", 0x5B51, 3, 4, 5)});
        const Provided out = provide(provider, c.enumerated ? &iterator : nullptr, c.stored);
        EXPECT_EQ(compact(out.persistent.get()), c.persistent);
        EXPECT_EQ(compact(out.runtime.get()), c.runtime);
    }
}

// 0x80000000 is 2147483648, one more than a signed 32-bit integer holds. Either width alone must
// stop the call, and the object must still be empty then. So both widths are converted before the
// first member is written, and moving a conversion after a write would break this.
TEST(PCIAttributeProvider, LinkWidthBeyondInt32ThrowsBeforeAnyWrite)
{
    qxjsonconfig::PCIAttributeProvider provider;
    for (const char* property : {"pcieLinkWidth", "pcieMaxLinkWidth"}) {
        SCOPED_TRACE(property);
        configtest::FakeDevice device = completeDevice("PCI:x", 0x5B51, 3);
        device.numbers[property] = 0x80000000u;
        FakeDeviceIterator iterator({device});
        Json runtime = configtest::newObject();
        // The run-time half is called directly on an object owned by the test, which can then
        // still be examined after the throw.
        EXPECT_THROW(provider.provideRuntime(&iterator, runtime.get()), boost::numeric::positive_overflow);
        EXPECT_EQ(compact(runtime.get()), "{}");
    }
    // 0x7FFFFFFF is 2147483647, the largest width that still fits; with the case above it pins the
    // limit from both sides.
    configtest::FakeDevice widest = completeDevice("PCI:x", 0x5B51, 3);
    widest.numbers["pcieLinkWidth"] = 0x7FFFFFFFu;
    FakeDeviceIterator iterator({widest});
    Json runtime = configtest::newObject();
    provider.provideRuntime(&iterator, runtime.get());
    EXPECT_EQ(cJSON_GetObjectItem(runtime.get(), "pci_link_width")->valuedouble, 2147483647.0);
}

// The function number is only one of several properties read, yet its absence fails the whole
// call. The iterator's error code comes through unchanged and is not turned into a default.
TEST(PCIAttributeProvider, AMissingPropertyPropagates)
{
    qxjsonconfig::PCIAttributeProvider provider;
    configtest::FakeDevice device = completeDevice("PCI:x", 0x5B51, 3);
    device.numbers.erase("pciFunctionNumber");
    FakeDeviceIterator iterator({device});
    EXPECT_EQ(thrownCode([&] { provide(provider, &iterator); }), -52006);
}

// The factory is a strict mock that expects exactly one call, so a request made for either of the
// two later objects fails the test by itself, whatever text comes back.
TEST(AliasAttributeProvider, AsksTheFactoryOnlyForAnEnumeratedDeviceWithoutAlias)
{
    StrictMock<configtest::MockAliasFactory> factory;
    qxjsonconfig::AliasAttributeProvider provider(&factory);
    FakeDeviceIterator iterator({completeDevice("PCI:x", 0x5B51, 3)});

    // Ref compares addresses: the factory must be given the very iterator the provider received.
    EXPECT_CALL(factory, makeAlias(testing::Ref(iterator), _)).WillOnce(Return("Sync7"));
    EXPECT_EQ(compact(provide(provider, &iterator, R"({"serial_number":"1"})").persistent.get()),
              R"({"serial_number":"1","alias":"Sync7"})");
    // Stored in other letter case, or not enumerated: left alone.
    EXPECT_EQ(compact(provide(provider, &iterator, R"({"Alias":"mine"})").persistent.get()), R"({"Alias":"mine"})");
    EXPECT_EQ(compact(provide(provider, nullptr).persistent.get()), "{}");
}

// A composite without members changes nothing. With members it passes the same iterator, data and
// objects to each in the order they were added, and lets an exception through.
TEST(CompositeAttributeProvider, CallsInOrderAndStopsAtTheFirstFailure)
{
    qxjsonconfig::CompositeAttributeProvider empty;
    EXPECT_EQ(compact(provide(empty, nullptr, R"({"a":1})").persistent.get()), R"({"a":1})");

    // A real provider comes first because its write shows that it ran before the failure. The
    // third is a strict mock without an expectation, so calling it after the second has thrown
    // fails the test.
    qxjsonconfig::SerialNumberAttributeProvider first;
    StrictMock<configtest::MockAttributeProvider> second;
    StrictMock<configtest::MockAttributeProvider> third;
    qxjsonconfig::CompositeAttributeProvider composite;
    // The composite is given the addresses of these locals. They are declared before it and so
    // outlive it.
    composite.addProvider(&first);
    composite.addProvider(&second);
    composite.addProvider(&third);

    ConfigurationData data;
    Json persistent = configtest::newObject();
    Json runtime = configtest::newObject();
    EXPECT_CALL(second, provide(nullptr, testing::Ref(data), persistent.get(), runtime.get()))
        .WillOnce([](auto*, auto&, cJSON* p, cJSON*) {
            // The member is written before the throw, to show below that a failing provider's own
            // partial work stays in the object too, next to what the first one wrote.
            qxjsonconfig::setOrReplaceInt(p, "partial", 1);
            throw std::runtime_error("second fails");
        });
    EXPECT_THROW(composite.provide(nullptr, data, persistent.get(), runtime.get()), std::runtime_error);
    EXPECT_EQ(compact(persistent.get()), R"({"serial_number":"","partial":1})");
}

}  // namespace
