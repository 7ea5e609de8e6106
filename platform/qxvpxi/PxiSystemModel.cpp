/*
 * Keeps a simulated PXI system in memory and answers queries on it through numeric handles. Only
 * devices are stored; chassis and slots are worked out from the device list each time they are
 * asked for, so they exist as long as some device names them. A session handle leads to chassis,
 * slots and devices, either directly by number or address or by walking a container with an
 * iterator. Each handle holds its own copy of what it refers to, so later changes to the devices
 * do not alter it. Lookups that fail fill in the caller's failure record and return 0 or null.
 */
#include "PxiSystemModel.h"

#include "simcommon/LazyModel.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <tuple>

namespace qxvpxi_sim {

namespace {

// Successive containers get bases this far apart, so their iterator values do not overlap while a
// container holds fewer items than this. The end value, base plus size, then also stays below the
// next base.
constexpr uint64_t kIteratorSpan = 0x100000;  // positions of one container's iterator values

// Orders addresses by bus, then device, then function, as numbers: bus 2 comes before bus 10. The
// reserved field takes no part.
auto key(const PxiDeviceAddress& a) { return std::make_tuple(a.bus, a.device, a.function); }

bool sameAddress(const PxiDeviceAddress& a, const PxiDeviceAddress& b) { return key(a) == key(b); }

// Writes through the pointer unchecked, so callers must pass a real failure record. The result is
// always false; callers whose result is a handle or pointer drop it with a comma and return 0 or
// null instead.
bool fail(Failure* failure, int32_t code, const char* message) {
  failure->code = code;
  failure->message = message;
  return false;
}

// Numbers are printed in decimal, so bus 16, device 3, function 0 gives "PCI 16:3.0".
std::string nameOf(const ItemRef& item) {
  const std::string chassis = "Chassis " + std::to_string(item.chassis);
  switch (item.kind) {
    case ItemKind::session:
      return "PXI System";
    case ItemKind::chassis:
      return chassis;
    case ItemKind::slot:
      return chassis + " Slot " + std::to_string(item.slot);
    case ItemKind::triggerBridge:
      return chassis + " Trigger Bridge " + std::to_string(item.bridge);
    case ItemKind::device:
      return "PCI " + std::to_string(item.address.bus) + ":" + std::to_string(item.address.device) + "." +
             std::to_string(item.address.function);
  }
  return "";
}

}  // namespace

PxiSystemModel& model() { return simcommon::LazyModel<PxiSystemModel>::get(); }

void refuseAfterCleanUp() { simcommon::LazyModel<PxiSystemModel>::refuseAfterCleanUp(); }

// ---------------------------------------------------------------- the system

void PxiSystemModel::addDevice(const DeviceRecord& device) {
  auto found = std::find_if(devices_.begin(), devices_.end(),
                            [&](const DeviceRecord& d) { return sameAddress(d.address, device.address); });
  // An address occurs at most once: adding it again replaces the chassis and slot in place, which
  // keeps the order intact. Handles already open on the device keep the old chassis and slot.
  if (found != devices_.end()) {
    *found = device;
  } else {
    // Inserting at the sorted position makes device containers list their items in address order,
    // whatever the order of the calls.
    devices_.insert(std::upper_bound(devices_.begin(), devices_.end(), device,
                                     [](const DeviceRecord& a, const DeviceRecord& b) {
                                       return key(a.address) < key(b.address);
                                     }),
                    device);
  }
  // Raised before the wake-up, so a woken waiter that compares generations sees the change.
  // Replacing a device with an identical record counts as a change too.
  ++generation;
  changed.notify_all();
}

std::vector<uint32_t> PxiSystemModel::chassisNumbers() const {
  // The set drops duplicates and sorts: devices in chassis 2, 1 and 2 give 1, 2.
  std::set<uint32_t> numbers;
  for (const auto& d : devices_) {
    if (d.chassis != 0) numbers.insert(d.chassis);
  }
  return {numbers.begin(), numbers.end()};
}

std::vector<uint32_t> PxiSystemModel::slotNumbers(uint32_t chassis) const {
  std::set<uint32_t> numbers;
  for (const auto& d : devices_) {
    // A device with slot 0 adds no slot, so a chassis can exist and still have an empty slot list.
    if (d.chassis == chassis && d.slot != 0) numbers.insert(d.slot);
  }
  return {numbers.begin(), numbers.end()};
}

bool PxiSystemModel::hasChassis(uint32_t chassis) const {
  // Without the test for 0, a device outside any chassis would make chassis 0 appear to exist.
  return chassis != 0 &&
         std::any_of(devices_.begin(), devices_.end(), [&](const DeviceRecord& d) { return d.chassis == chassis; });
}

// ---------------------------------------------------------------- handles

qxvpxi_Handle PxiSystemModel::newHandle(const ItemRef& item) {
  // Containers draw from the same counter, so a container's number is never found among the item
  // handles, nor the reverse. Closed numbers are not reused until clear() resets the counter.
  const qxvpxi_Handle handle = nextHandle_++;
  handles_[handle].item = item;
  return handle;
}

qxvpxi_Handle PxiSystemModel::openSession() {
  const qxvpxi_Handle handle = newHandle(ItemRef{});
  // Remembers the state of the system at opening; a later difference from the model's generation
  // shows that the system has changed since.
  handles_[handle].generation = generation;
  return handle;
}

// The returned pointer stays valid while other handles are opened or closed, because map entries
// do not move. It ends when this handle is closed or the model is cleared.
HandleRecord* PxiSystemModel::find(qxvpxi_Handle handle, const ItemKind* kind, Failure* failure) {
  auto found = handles_.find(handle);
  if (found == handles_.end()) return fail(failure, kInvalidHandle, "unknown handle"), nullptr;
  if (kind != nullptr && found->second.item.kind != *kind) {
    return fail(failure, kInvalidHandle, "handle of another kind of item"), nullptr;
  }
  return &found->second;
}

void PxiSystemModel::touch(qxvpxi_Handle handle) {
  auto found = handles_.find(handle);
  // This ends the life of the pointer stringAttribute returned for the handle. An unknown handle
  // is ignored here; the lookup that follows reports it.
  if (found != handles_.end()) found->second.text.reset();
}

qxvpxi_Handle PxiSystemModel::openChassis(qxvpxi_Handle session, uint32_t number, Failure* failure) {
  const ItemKind kind = ItemKind::session;
  if (find(session, &kind, failure) == nullptr) return 0;
  if (!hasChassis(number)) return fail(failure, kNotFound, "no such chassis"), 0;
  ItemRef chassis{ItemKind::chassis, number, 0, 0, {}};
  return newHandle(chassis);
}

qxvpxi_Handle PxiSystemModel::openSlot(qxvpxi_Handle chassis, uint32_t number, Failure* failure) {
  const ItemKind kind = ItemKind::chassis;
  const HandleRecord* record = find(chassis, &kind, failure);
  if (record == nullptr) return 0;
  const auto slots = slotNumbers(record->item.chassis);
  // Slot 0 is refused here as well, since slotNumbers never lists it.
  if (std::find(slots.begin(), slots.end(), number) == slots.end()) return fail(failure, kNotFound, "no such slot"), 0;
  ItemRef slot{ItemKind::slot, record->item.chassis, number, 0, {}};
  return newHandle(slot);
}

qxvpxi_Handle PxiSystemModel::openDevice(qxvpxi_Handle session, const PxiDeviceAddress& address, Failure* failure) {
  const ItemKind kind = ItemKind::session;
  if (find(session, &kind, failure) == nullptr) return 0;
  // Has to be checked separately, because the address comparison below ignores this field and
  // would accept the device.
  if (address.reserved != 0) return fail(failure, kInvalidArgument, "reserved field of the address is not 0"), 0;
  auto found = std::find_if(devices_.begin(), devices_.end(),
                            [&](const DeviceRecord& d) { return sameAddress(d.address, address); });
  if (found == devices_.end()) return fail(failure, kNotFound, "no device at this address"), 0;
  ItemRef device{ItemKind::device, found->chassis, found->slot, 0, found->address};
  return newHandle(device);
}

qxvpxi_Handle PxiSystemModel::openContaining(qxvpxi_Handle item, uint32_t kind, Failure* failure) {
  const HandleRecord* record = find(item, nullptr, failure);
  if (record == nullptr) return 0;
  // The answer comes from the numbers stored in the handle, not from the current devices. A device
  // opened in chassis 1 and then moved to chassis 2 still leads to chassis 1 through this handle.
  const ItemRef ref = record->item;
  if (kind == QXVPXI_CONTAINING_CHASSIS &&
      (ref.kind == ItemKind::slot || ref.kind == ItemKind::triggerBridge || ref.kind == ItemKind::device)) {
    if (ref.chassis == 0) return fail(failure, kNotFound, "the device is in no chassis"), 0;
    return newHandle(ItemRef{ItemKind::chassis, ref.chassis, 0, 0, {}});
  }
  if (kind == QXVPXI_CONTAINING_SLOT && ref.kind == ItemKind::device) {
    if (ref.chassis == 0 || ref.slot == 0) return fail(failure, kNotFound, "the device is in no slot"), 0;
    return newHandle(ItemRef{ItemKind::slot, ref.chassis, ref.slot, 0, {}});
  }
  return fail(failure, kInvalidKind, "no containing item of this kind"), 0;
}

qxvpxi_Handle PxiSystemModel::duplicate(qxvpxi_Handle item, Failure* failure) {
  const HandleRecord* record = find(item, nullptr, failure);
  if (record == nullptr) return 0;
  // The copy takes over the original's generation, not the current one: a session opened at
  // generation 5 and duplicated at 7 still counts as opened at 5. Its cancel count starts at 0,
  // and the text is not shared.
  const uint64_t generationOfSession = record->generation;
  const qxvpxi_Handle handle = newHandle(record->item);
  handles_[handle].generation = generationOfSession;
  return handle;
}

void PxiSystemModel::close(qxvpxi_Handle item) {
  // Wakes waiters so that one waiting on this handle can notice it is gone. Duplicates have
  // records of their own and stay open; closing an unknown handle does nothing.
  if (handles_.erase(item) != 0) changed.notify_all();
}

// ---------------------------------------------------------------- attributes

uint32_t PxiSystemModel::u32Attribute(qxvpxi_Handle item, uint32_t id, Failure* failure) {
  const HandleRecord* record = find(item, nullptr, failure);
  if (record == nullptr) return 0;
  const ItemRef& ref = record->item;
  // True for a device outside any chassis too, which then reports chassis number 0 without a
  // failure. A result of 0 therefore does not signal an error; the failure record does.
  const bool inChassis = ref.kind != ItemKind::session;
  switch (id) {
    case QXVPXI_ATTR_CHASSIS_NUMBER:
      if (inChassis) return ref.chassis;
      break;
    case QXVPXI_ATTR_SLOT_NUMBER:
      if (ref.kind == ItemKind::slot || ref.kind == ItemKind::device) return ref.slot;
      break;
    case QXVPXI_ATTR_PCI_BUS:
      if (ref.kind == ItemKind::device) return ref.address.bus;
      break;
    case QXVPXI_ATTR_PCI_DEVICE:
      if (ref.kind == ItemKind::device) return ref.address.device;
      break;
    case QXVPXI_ATTR_PCI_FUNCTION:
      if (ref.kind == ItemKind::device) return ref.address.function;
      break;
    case kBridgeNumberAttribute:
      if (ref.kind == ItemKind::triggerBridge) return ref.bridge;
      break;
    default:
      break;
  }
  return fail(failure, kInvalidAttribute, "the item has no such attribute"), 0;
}

const char* PxiSystemModel::stringAttribute(qxvpxi_Handle item, uint32_t id, Failure* failure) {
  HandleRecord* record = find(item, nullptr, failure);
  if (record == nullptr) return nullptr;
  if (id != kNameAttribute) return fail(failure, kInvalidAttribute, "the item has no such attribute"), nullptr;
  const std::string name = nameOf(record->item);
  // The handle's record owns the buffer, and a new request frees the previous one. The extra byte
  // is for the terminating zero: "Chassis 1 Slot 4" has 16 characters and takes 17 bytes.
  record->text = std::make_unique<char[]>(name.size() + 1);
  std::memcpy(record->text.get(), name.c_str(), name.size() + 1);
  return record->text.get();
}

// ---------------------------------------------------------------- containers

qxvpxi_Container PxiSystemModel::newContainer(qxvpxi_Handle item, uint32_t kind, Failure* failure) {
  const HandleRecord* record = find(item, nullptr, failure);
  if (record == nullptr) return 0;
  const ItemRef ref = record->item;
  // Filled once, as a snapshot: devices added later do not appear in it. A kind that fits the item
  // but matches nothing gives an empty container, not a failure.
  ContainerRecord container;
  if (ref.kind == ItemKind::session && kind == QXVPXI_CONTAINER_CHASSIS) {
    for (uint32_t number : chassisNumbers()) container.items.push_back({ItemKind::chassis, number, 0, 0, {}});
  } else if (ref.kind == ItemKind::chassis && kind == QXVPXI_CONTAINER_SLOTS) {
    for (uint32_t number : slotNumbers(ref.chassis)) {
      container.items.push_back({ItemKind::slot, ref.chassis, number, 0, {}});
    }
  } else if (ref.kind == ItemKind::chassis && kind == QXVPXI_CONTAINER_TRIGGER_BRIDGES) {
    for (uint32_t number = 1; number <= kTriggerBridgesPerChassis; ++number) {
      container.items.push_back({ItemKind::triggerBridge, ref.chassis, 0, number, {}});
    }
  } else if (ref.kind == ItemKind::slot && kind == QXVPXI_CONTAINER_DEVICES) {
    for (const auto& d : devices_) {
      if (d.chassis == ref.chassis && d.slot == ref.slot) {
        container.items.push_back({ItemKind::device, d.chassis, d.slot, 0, d.address});
      }
    }
  } else {
    return fail(failure, kInvalidKind, "the item has no container of this kind"), 0;
  }
  // The base is taken only after the kind was accepted, so refused requests use up neither a
  // handle nor a range. The first container starts at 0x200000000000, the second at
  // 0x200000100000.
  container.iteratorBase = nextIteratorBase_;
  nextIteratorBase_ += kIteratorSpan;
  const qxvpxi_Container handle = nextHandle_++;
  containers_[handle] = std::move(container);
  return handle;
}

ContainerRecord* PxiSystemModel::findContainer(qxvpxi_Container container, Failure* failure) {
  auto found = containers_.find(container);
  if (found == containers_.end()) return fail(failure, kInvalidHandle, "unknown container"), nullptr;
  return &found->second;
}

qxvpxi_Container PxiSystemModel::duplicateContainer(qxvpxi_Container container, Failure* failure) {
  const ContainerRecord* record = findContainer(container, failure);
  if (record == nullptr) return 0;
  ContainerRecord copy;
  copy.items = record->items;
  // A range of its own means that iterators of the original are refused on the copy. The count of
  // begun iterators is not copied either and starts at 0.
  copy.iteratorBase = nextIteratorBase_;
  nextIteratorBase_ += kIteratorSpan;
  const qxvpxi_Container handle = nextHandle_++;
  containers_[handle] = std::move(copy);
  return handle;
}

qxvpxi_Handle PxiSystemModel::nextItem(qxvpxi_Container container, qxvpxi_IteratorValue* iterator,
                                       Failure* failure) {
  const ContainerRecord* record = findContainer(container, failure);
  if (record == nullptr) return 0;
  if (iterator == nullptr) return fail(failure, kInvalidArgument, "no iterator"), 0;
  // With base 0x200000000000 and two items, the values ending in 0 and 1 are accepted and the one
  // ending in 2 is the end. An empty container refuses every value.
  if (*iterator < record->iteratorBase || *iterator >= record->iteratorBase + record->items.size()) {
    return fail(failure, kInvalidArgument, "the iterator is at the end or of another container"), 0;
  }
  const ItemRef item = record->items[*iterator - record->iteratorBase];
  // Moves on only after a successful read; a failed call leaves the iterator where it was. Each
  // item returned is a new handle that the caller has to close.
  ++*iterator;
  return newHandle(item);
}

// Handles already obtained from the container stay open; its iterators stop counting as live along
// with it.
void PxiSystemModel::destroyContainer(qxvpxi_Container container) { containers_.erase(container); }

size_t PxiSystemModel::liveHandles() const {
  size_t count = handles_.size() + containers_.size();
  // One session and one container with two begun iterators give 1 + 1 + 2 = 4.
  for (const auto& [handle, container] : containers_) count += container.iterators;
  return count;
}

void PxiSystemModel::clear() {
  calls.clear();
  failures.clear();
  attributeFailures.clear();
  devices_.clear();
  handles_.clear();
  containers_.clear();
  // Numbering starts over, so old handle and iterator values can come up again for new items and
  // must not be kept across this call.
  nextHandle_ = 0x100000001ull;
  nextIteratorBase_ = 0x200000000000ull;
  // The generation goes on counting instead of returning to 0, so that waiters woken below see a
  // change.
  ++generation;
  changed.notify_all();
}

}  // namespace qxvpxi_sim
