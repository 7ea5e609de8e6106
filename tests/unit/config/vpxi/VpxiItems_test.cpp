// The item classes over the stand-in's PXI system: calls, listings, copies
// and the way library failures become exceptions. Every test ends with no
// handle of the library left open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "MockVPXILibrary.h"
#include "VpxiStandIn.h"
#include "config/vpxi/Chassis.h"
#include "config/vpxi/Device.h"
#include "config/vpxi/DynamicVPXILibrary.h"
#include "config/vpxi/Session.h"
#include "config/vpxi/Slot.h"
#include "config/vpxi/TriggerBridge.h"
#include "support/Exception.h"
#include "unit/support/StatusJson.h"

namespace {

using qxvpxi::Chassis;
using qxvpxi::Device;
using qxvpxi::DynamicVPXILibrary;
using qxvpxi::Item;
using qxvpxi::Session;
using qxvpxi::Slot;
using qxvpxi::TriggerBridge;
using statusjson::OwnedStatus;
using statusjson::stringMember;
using vpxiStandIn::kNameAttribute;

using Address = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;
Address fields(const PxiDeviceAddress& a) { return {a.reserved, a.bus, a.device, a.function}; }

class VpxiItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standIn.loaded()) << dlerror();
    standIn.reset();
    ASSERT_EQ(loadStatus.status.code, 0) << loadStatus.text();
  }
  void TearDown() override { EXPECT_EQ(standIn.liveHandles(), 0u); }

  // A system of two chassis: chassis 1 holds a two-function device in
  // slot 4 and a device in slot 7; chassis 2 one device in slot 3;
  // chassis 5 a device in no slot.
  void addSystem() const {
    standIn.addDevice(0x12, 0, 1, 1, 4);
    standIn.addDevice(0x12, 0, 0, 1, 4);
    standIn.addDevice(0x30, 2, 0, 1, 7);
    standIn.addDevice(0x40, 0, 0, 2, 3);
    standIn.addDevice(0x50, 0, 0, 5, 0);
  }

  // Declared first: the library is unloaded before the test's own
  // reference goes, so the PXI system outlives every binding.
  vpxiStandIn::StandIn standIn;
  OwnedStatus loadStatus;
  DynamicVPXILibrary library{loadStatus.status};
};

std::vector<uint32_t> numbers(std::vector<Chassis> items) {
  std::vector<uint32_t> result;
  for (auto& item : items) result.push_back(item.getU32(QXVPXI_ATTR_CHASSIS_NUMBER));
  return result;
}

std::vector<uint32_t> numbers(std::vector<Slot> items) {
  std::vector<uint32_t> result;
  for (auto& item : items) result.push_back(item.getU32(QXVPXI_ATTR_SLOT_NUMBER));
  return result;
}

std::vector<Address> addresses(std::vector<Device> items) {
  std::vector<Address> result;
  for (auto& item : items) result.push_back(fields(item.getAddress()));
  return result;
}

TEST_F(VpxiItemsTest, WithNothingSetNoDeviceIsKnown) {
  Session session(&library, 1);
  EXPECT_TRUE(session.getChassis().empty());
  for (const PxiDeviceAddress& address : {PxiDeviceAddress{0, 0, 0, 0}, PxiDeviceAddress{0, 0x12, 0, 0}}) {
    try {
      session.openDeviceByAddress(address);
      ADD_FAILURE() << "a device was found in an empty system";
    } catch (const qxerr::Exception& e) {
      EXPECT_EQ(e.code(), vpxiStandIn::kNotFound);
    }
  }
}

TEST_F(VpxiItemsTest, WalksChassisSlotsDevicesAndTriggerBridges) {
  addSystem();
  Session session(&library, 1);

  std::vector<Chassis> chassis = session.getChassis();
  EXPECT_EQ(numbers(chassis), (std::vector<uint32_t>{1, 2, 5}));
  std::vector<Slot> slots = chassis[0].getSlots();
  EXPECT_EQ(numbers(slots), (std::vector<uint32_t>{4, 7}));
  EXPECT_EQ(addresses(slots[0].getDevices()), (std::vector<Address>{{0, 0x12, 0, 0}, {0, 0x12, 0, 1}}));
  EXPECT_EQ(addresses(slots[1].getDevices()), (std::vector<Address>{{0, 0x30, 2, 0}}));
  EXPECT_EQ(slots[1].getChassis().getU32(QXVPXI_ATTR_CHASSIS_NUMBER), 1u);

  std::vector<TriggerBridge> bridges = chassis[1].getTriggerBridges();
  ASSERT_EQ(bridges.size(), 2u);
  EXPECT_EQ(bridges[1].getU32(vpxiStandIn::kBridgeNumberAttribute), 2u);
  EXPECT_EQ(bridges[1].getChassis().getU32(QXVPXI_ATTR_CHASSIS_NUMBER), 2u);
  EXPECT_EQ(bridges[1].getString(kNameAttribute), "Chassis 2 Trigger Bridge 2");

  // The generic listing gives plain items of the same kind.
  std::vector<Item> generic = session.getItems(QXVPXI_CONTAINER_CHASSIS);
  ASSERT_EQ(generic.size(), 3u);
  EXPECT_EQ(generic[2].getU32Attribute(QXVPXI_ATTR_CHASSIS_NUMBER), 5u);

  Chassis second = session.openChassisByNumber(2);
  EXPECT_EQ(numbers(second.getSlots()), (std::vector<uint32_t>{3}));
  EXPECT_EQ(second.getString(kNameAttribute), "Chassis 2");
}

TEST_F(VpxiItemsTest, ADeviceKnowsItsSlotChassisAndAddress) {
  addSystem();
  Session session(&library, 1);
  Device device = session.openDeviceByAddress(PxiDeviceAddress{0, 0x30, 2, 0});
  EXPECT_EQ(device.getU32(QXVPXI_ATTR_CHASSIS_NUMBER), 1u);
  EXPECT_EQ(device.getU32(QXVPXI_ATTR_SLOT_NUMBER), 7u);
  EXPECT_EQ(fields(device.getAddress()), (Address{0, 0x30, 2, 0}));
  Slot slot = device.getContainingSlot();
  EXPECT_EQ(slot.getU32(QXVPXI_ATTR_SLOT_NUMBER), 7u);
  EXPECT_EQ(slot.getString(kNameAttribute), "Chassis 1 Slot 7");
  EXPECT_EQ(device.getContainingChassis().getU32(QXVPXI_ATTR_CHASSIS_NUMBER), 1u);
  EXPECT_EQ(device.getString(kNameAttribute), "PCI 48:2.0");

  // A device in no slot still reports its numbers.
  Device loose = session.openDeviceByAddress(PxiDeviceAddress{0, 0x50, 0, 0});
  EXPECT_EQ(loose.getU32(QXVPXI_ATTR_CHASSIS_NUMBER), 5u);
  EXPECT_EQ(loose.getU32(QXVPXI_ATTR_SLOT_NUMBER), 0u);
  EXPECT_THROW(loose.getContainingSlot(), qxerr::Exception);
}

// The library keeps a text only until the next call on the handle; the
// binding's copy stays valid after that call has freed it.
TEST_F(VpxiItemsTest, StringAttributesAreCopiedAtOnce) {
  addSystem();
  Session session(&library, 1);
  Chassis chassis = session.openChassisByNumber(1);
  const std::string first = chassis.getString(kNameAttribute);
  EXPECT_EQ(chassis.getU32(QXVPXI_ATTR_CHASSIS_NUMBER), 1u);
  const std::string second = chassis.getStringAttribute(kNameAttribute);
  chassis.getSlots();
  EXPECT_EQ(first, "Chassis 1");
  EXPECT_EQ(second, "Chassis 1");
}

TEST_F(VpxiItemsTest, AnEmptyListingDestroysItsContainerOnce) {
  addSystem();
  Session session(&library, 1);
  Chassis loose = session.openChassisByNumber(5);  // its one device is in no slot
  const char* const entryPoints[] = {"getItemContainer", "ItemIterator_begin", "ItemIterator_end",
                                     "ItemIterator_nextItem", "destroyItemContainer"};
  std::vector<size_t> before;
  for (const char* name : entryPoints) before.push_back(standIn.callsTo(name));
  const size_t liveBefore = standIn.liveHandles();

  EXPECT_TRUE(loose.getSlots().empty());
  std::vector<size_t> made;
  for (size_t k = 0; k < before.size(); ++k) made.push_back(standIn.callsTo(entryPoints[k]) - before[k]);
  EXPECT_EQ(made, (std::vector<size_t>{1, 1, 1, 0, 1}));
  EXPECT_EQ(standIn.liveHandles(), liveBefore);
}

// One listing as the library sees it: the container, then per item end,
// next, the copy for the list and the close of the wrapper, then the last
// end and the destruction of the container.
TEST_F(VpxiItemsTest, ListingCallsTheLibraryInItsOrder) {
  using ::testing::_;
  addSystem();
  ::testing::StrictMock<vpxiStandIn::MockVPXILibrary> mock;
  mock.delegateTo(library);
  ::testing::InSequence order;
  EXPECT_CALL(mock, openPXISession(1, _));
  EXPECT_CALL(mock, openChassisByNumber(_, 1, _));
  EXPECT_CALL(mock, getItemContainer(_, QXVPXI_CONTAINER_SLOTS, _));
  EXPECT_CALL(mock, ItemIterator_begin(_, _));
  for (int k = 0; k < 2; ++k) {
    EXPECT_CALL(mock, ItemIterator_end(_, _));
    EXPECT_CALL(mock, ItemIterator_nextItem(_, _, _));
    EXPECT_CALL(mock, duplicate(_, _));
    EXPECT_CALL(mock, close(_));
  }
  EXPECT_CALL(mock, ItemIterator_end(_, _));
  EXPECT_CALL(mock, destroyItemContainer(_));
  // The address is read function first.
  EXPECT_CALL(mock, openDeviceByAddr(_, _, _));
  EXPECT_CALL(mock, getU32Attribute(_, QXVPXI_ATTR_PCI_FUNCTION, _));
  EXPECT_CALL(mock, getU32Attribute(_, QXVPXI_ATTR_PCI_DEVICE, _));
  EXPECT_CALL(mock, getU32Attribute(_, QXVPXI_ATTR_PCI_BUS, _));
  EXPECT_CALL(mock, close(_)).Times(5);

  Session session(&mock, 1);
  Chassis chassis = session.openChassisByNumber(1);
  std::vector<Slot> slots = chassis.getSlots();
  EXPECT_EQ(fields(session.openDeviceByAddress(PxiDeviceAddress{0, 0x12, 0, 1}).getAddress()),
            (Address{0, 0x12, 0, 1}));
}

// A failure after some items were collected closes them and destroys the
// container once; the exception is the library's failure.
TEST_F(VpxiItemsTest, AFailureInTheMiddleOfAListClosesTheItemsCollected) {
  using ::testing::_;
  for (const char* failing : {"ItemIterator_nextItem", "duplicate", "ItemIterator_end"}) {
    SCOPED_TRACE(failing);
    standIn.reset();
    for (uint32_t slot = 2; slot <= 6; ++slot) standIn.addDevice(0x10 + slot, 0, 0, 1, slot);
    ::testing::NiceMock<vpxiStandIn::MockVPXILibrary> mock;
    mock.delegateTo(library);
    // From the third step of the iterator on, the chosen call fails: two or
    // three items are in the list by then.
    int nexts = 0;
    ON_CALL(mock, ItemIterator_nextItem).WillByDefault([&](qxvpxi_Container c, qxvpxi_IteratorValue* i,
                                                           qxerr_Status* s) {
      if (++nexts == 3) standIn.fail(failing, -7100);
      return library.ItemIterator_nextItem(c, i, s);
    });
    EXPECT_CALL(mock, ItemIterator_nextItem).Times(::testing::AtLeast(1));
    EXPECT_CALL(mock, destroyItemContainer(_)).Times(1);

    Session session(&mock, 1);
    Chassis chassis = session.openChassisByNumber(1);
    const size_t liveBefore = standIn.liveHandles();
    const size_t closesBefore = standIn.callsTo("close");
    try {
      chassis.getSlots();
      ADD_FAILURE() << "the listing succeeded";
    } catch (const qxerr::Exception& e) {
      EXPECT_EQ(e.code(), -7100);
    }
    standIn.fail(failing, 0);
    EXPECT_EQ(standIn.liveHandles(), liveBefore);
    EXPECT_EQ(standIn.callsTo("destroyItemContainer"), 1u);
    EXPECT_GE(standIn.callsTo("close") - closesBefore, 4u);  // two wrappers, two list entries
  }
}

// Each call that takes a status gets a fresh one; a negative code comes
// back as the exception, with the library's detail unchanged.
TEST_F(VpxiItemsTest, ANegativeStatusBecomesTheExceptionWithItsDetail) {
  addSystem();
  struct Case {
    const char* entryPoint;
    std::function<void(Session&)> call;
  };
  const PxiDeviceAddress address{0, 0x12, 0, 0};
  const std::vector<Case> cases = {
      {"openPXISession", [&](Session&) { Session other(&library, 1); }},
      {"openDeviceByAddr", [&](Session& s) { s.openDeviceByAddress(address); }},
      {"openChassisByNumber", [&](Session& s) { s.openChassisByNumber(1); }},
      {"openContainingItem", [&](Session& s) { s.openDeviceByAddress(address).getContainingSlot(); }},
      {"getU32Attribute", [&](Session& s) { s.openDeviceByAddress(address).getU32(QXVPXI_ATTR_SLOT_NUMBER); }},
      {"getStringAttribute", [&](Session& s) { s.openDeviceByAddress(address).getString(kNameAttribute); }},
      {"getItemContainer", [&](Session& s) { s.getChassis(); }},
      {"ItemIterator_begin", [&](Session& s) { s.getChassis(); }},
      {"ItemIterator_end", [&](Session& s) { s.getChassis(); }},
      {"ItemIterator_nextItem", [&](Session& s) { s.getChassis(); }},
      {"duplicate", [&](Session& s) { s.getChassis(); }},
      {"waitForSessionInvalidation", [&](Session& s) { s.waitForInvalidation(0); }},
  };
  int32_t code = -7001;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entryPoint);
    Session session(&library, 1);
    standIn.fail(c.entryPoint, code);
    try {
      c.call(session);
      ADD_FAILURE() << "no exception";
    } catch (const qxerr::Exception& e) {
      EXPECT_EQ(e.code(), code);
      auto detail = statusjson::parse(e.what());
      ASSERT_TRUE(detail) << e.what();
      EXPECT_EQ(statusjson::memberNames(detail.get()), (std::vector<std::string>{"qxvpxi_debug"}));
      const cJSON* debug = cJSON_GetObjectItemCaseSensitive(detail.get(), "qxvpxi_debug");
      EXPECT_EQ(stringMember(debug, "func"), c.entryPoint);
      EXPECT_EQ(stringMember(debug, "message"), "injected failure");
    }
    standIn.fail(c.entryPoint, 0);
    --code;
  }

  // A failure of the library's own, seen as any std::exception.
  Session session(&library, 1);
  try {
    session.openDeviceByAddress(PxiDeviceAddress{0, 0x99, 0, 0});
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    auto detail = statusjson::parse(e.what());
    EXPECT_EQ(stringMember(cJSON_GetObjectItemCaseSensitive(detail.get(), "qxvpxi_debug"), "message"),
              "no device at this address");
  }
}

// A warning is dropped with its detail and the result is used.
TEST_F(VpxiItemsTest, APositiveStatusIsDiscarded) {
  addSystem();
  for (const char* entryPoint : {"openPXISession", "openDeviceByAddr", "getU32Attribute", "getStringAttribute",
                                 "getItemContainer", "ItemIterator_nextItem", "duplicate"}) {
    standIn.fail(entryPoint, 17);
  }
  standIn.failAttribute(QXVPXI_ATTR_CHASSIS_NUMBER, 18);
  Session session(&library, 1);
  Device device = session.openDeviceByAddress(PxiDeviceAddress{0, 0x40, 0, 0});
  EXPECT_EQ(device.getU32(QXVPXI_ATTR_CHASSIS_NUMBER), 2u);
  EXPECT_EQ(device.getU32(QXVPXI_ATTR_SLOT_NUMBER), 3u);
  EXPECT_EQ(device.getString(kNameAttribute), "PCI 64:0.0");
  EXPECT_EQ(numbers(session.getChassis()), (std::vector<uint32_t>{1, 2, 5}));
}

TEST_F(VpxiItemsTest, AnAttributeFailureConcernsThatAttributeOnly) {
  addSystem();
  standIn.failAttribute(QXVPXI_ATTR_SLOT_NUMBER, -7200);
  Session session(&library, 1);
  Device device = session.openDeviceByAddress(PxiDeviceAddress{0, 0x40, 0, 0});
  EXPECT_EQ(device.getU32(QXVPXI_ATTR_CHASSIS_NUMBER), 2u);
  try {
    device.getU32(QXVPXI_ATTR_SLOT_NUMBER);
    ADD_FAILURE() << "no exception";
  } catch (const qxerr::Exception& e) {
    EXPECT_EQ(e.code(), -7200);
  }
  EXPECT_EQ(device.getU32(QXVPXI_ATTR_PCI_BUS), 0x40u);
}

TEST_F(VpxiItemsTest, CopiesHoldDuplicatedHandlesOfTheSameItem) {
  addSystem();
  Session session(&library, 1);
  Device device = session.openDeviceByAddress(PxiDeviceAddress{0, 0x40, 0, 0});
  const size_t live = standIn.liveHandles();
  {
    Device copy = device;
    EXPECT_EQ(standIn.callsTo("duplicate"), 1u);
    EXPECT_NE(copy.handle(), device.handle());
    EXPECT_EQ(copy.library(), device.library());
    EXPECT_EQ(copy.getU32(QXVPXI_ATTR_SLOT_NUMBER), 3u);
    EXPECT_EQ(standIn.liveHandles(), live + 1);

    // Assigning duplicates the source and closes what the target held.
    Device other = session.openDeviceByAddress(PxiDeviceAddress{0, 0x12, 0, 0});
    const size_t closes = standIn.callsTo("close");
    other = device;
    EXPECT_EQ(standIn.callsTo("duplicate"), 2u);
    EXPECT_EQ(standIn.callsTo("close"), closes + 1);
    EXPECT_EQ(other.getU32(QXVPXI_ATTR_SLOT_NUMBER), 3u);

    // Moving hands the handle over.
    Device moved = std::move(copy);
    EXPECT_EQ(standIn.callsTo("duplicate"), 2u);
    EXPECT_EQ(copy.handle(), 0u);
    EXPECT_EQ(moved.getU32(QXVPXI_ATTR_CHASSIS_NUMBER), 2u);
  }
  EXPECT_EQ(standIn.liveHandles(), live);

  // A null handle stays null and is never closed.
  const size_t closes = standIn.callsTo("close");
  {
    const Item empty(&library, 0);
    const Item copy = empty;
    EXPECT_EQ(copy.handle(), 0u);
  }
  EXPECT_EQ(standIn.callsTo("duplicate"), 2u);
  EXPECT_EQ(standIn.callsTo("close"), closes);

  // A failed copy throws and leaves the source as it was.
  standIn.fail("duplicate", -7300);
  EXPECT_THROW({ Device failed = device; }, qxerr::Exception);
  standIn.fail("duplicate", 0);
  EXPECT_EQ(device.getU32(QXVPXI_ATTR_SLOT_NUMBER), 3u);
}

}  // namespace
