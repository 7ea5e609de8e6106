// The PXI system behind the stand-in of "libqxvpxi.so.1": the devices that
// tests add (each with its PCI address, chassis and slot), the chassis,
// slots and trigger bridges they make up, and the handles handed out for
// sessions, items, containers and iterators. The entry points
// (qxvpxi.cpp) lock the model, count the call and hand it over here.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/vpxi/qxvpxi.h"

namespace qxvpxi_sim {

// Status codes of the stand-in.
enum : int32_t {
  kInvalidHandle = -41001,     // a handle never handed out, already closed, or of the wrong kind
  kNotFound = -41002,          // no such chassis, slot or device; an item outside any chassis or slot
  kInvalidKind = -41003,       // a container or containing kind the item does not have
  kInvalidAttribute = -41004,  // an attribute id the item does not have
  kInvalidArgument = -41005,   // a version other than 1, a null pointer, a non-zero reserved field,
                               // an iterator of another container or at the end
};

// Attributes of the stand-in besides the ones the binding reads.
enum : uint32_t {
  kNameAttribute = 0x0001,           // string, of every item: "Chassis 1 Slot 4", ...
  kBridgeNumberAttribute = 0x4001,   // unsigned, of a trigger bridge: 1 or 2
};

// Every chassis has this many trigger bridges, numbered from 1.
constexpr uint32_t kTriggerBridgesPerChassis = 2;

struct Failure {
  int32_t code = 0;
  std::string message;
};

struct DeviceRecord {
  PxiDeviceAddress address{};
  uint32_t chassis = 0;  // 0: outside any chassis
  uint32_t slot = 0;     // 0: in no slot
};

enum class ItemKind { session, chassis, slot, triggerBridge, device };

// What a handle stands for; several handles may name one item.
struct ItemRef {
  ItemKind kind = ItemKind::session;
  uint32_t chassis = 0;
  uint32_t slot = 0;
  uint32_t bridge = 0;
  PxiDeviceAddress address{};  // of a device
};

struct HandleRecord {
  ItemRef item;
  uint64_t generation = 0;           // of the system when a session was opened
  uint64_t cancels = 0;              // cancelWaitForInvalidation calls on a session
  std::unique_ptr<char[]> text;      // the last string attribute, until the next call on the handle
};

struct ContainerRecord {
  std::vector<ItemRef> items;
  qxvpxi_IteratorValue iteratorBase = 0;  // iterator values run from here to base + size
  size_t iterators = 0;                   // begun, alive until the container is destroyed
};

class PxiSystemModel {
 public:
  static constexpr const char* kLibrary = "qxvpxi";
  std::mutex mutex;  // every entry point holds it for its whole call
  void atCleanUp() {}
  std::condition_variable changed;  // system changes, cancels and closes, for waiting sessions

  // Calls and injected failures, by entry point name without "qxvpxi_".
  std::map<std::string, size_t> calls;
  std::map<std::string, int32_t> failures;
  std::map<uint32_t, int32_t> attributeFailures;

  // The system.
  void addDevice(const DeviceRecord& device);
  uint64_t generation = 0;  // bumped by every change of the system

  // Handles.
  qxvpxi_Handle openSession();
  qxvpxi_Handle openChassis(qxvpxi_Handle session, uint32_t number, Failure* failure);
  qxvpxi_Handle openSlot(qxvpxi_Handle chassis, uint32_t number, Failure* failure);
  qxvpxi_Handle openDevice(qxvpxi_Handle session, const PxiDeviceAddress& address, Failure* failure);
  qxvpxi_Handle openContaining(qxvpxi_Handle item, uint32_t kind, Failure* failure);
  qxvpxi_Handle duplicate(qxvpxi_Handle item, Failure* failure);
  void close(qxvpxi_Handle item);
  // The record of a live handle of the given kind (any kind when null), or
  // null with the failure set.
  HandleRecord* find(qxvpxi_Handle handle, const ItemKind* kind, Failure* failure);
  // Called at the start of every call on a handle: the text of the previous
  // string attribute is freed.
  void touch(qxvpxi_Handle handle);

  // Attributes.
  uint32_t u32Attribute(qxvpxi_Handle item, uint32_t id, Failure* failure);
  const char* stringAttribute(qxvpxi_Handle item, uint32_t id, Failure* failure);

  // Containers and their iterators.
  qxvpxi_Container newContainer(qxvpxi_Handle item, uint32_t kind, Failure* failure);
  qxvpxi_Container duplicateContainer(qxvpxi_Container container, Failure* failure);
  ContainerRecord* findContainer(qxvpxi_Container container, Failure* failure);
  qxvpxi_Handle nextItem(qxvpxi_Container container, qxvpxi_IteratorValue* iterator, Failure* failure);
  void destroyContainer(qxvpxi_Container container);

  size_t liveHandles() const;
  void clear();

 private:
  qxvpxi_Handle newHandle(const ItemRef& item);
  std::vector<uint32_t> chassisNumbers() const;
  std::vector<uint32_t> slotNumbers(uint32_t chassis) const;
  bool hasChassis(uint32_t chassis) const;

  std::vector<DeviceRecord> devices_;  // in address order
  std::map<qxvpxi_Handle, HandleRecord> handles_;
  std::map<qxvpxi_Container, ContainerRecord> containers_;
  // Above 32 bits, so that a truncated handle or iterator value is caught.
  uint64_t nextHandle_ = 0x100000001ull;
  uint64_t nextIteratorBase_ = 0x200000000000ull;
};

// The process's one model. Called after the library's exit clean-up, it
// says so and aborts.
PxiSystemModel& model();
// The same check for a caller that holds the model's mutex: the clean-up
// takes it, so a call under way finishes first, and one that waited for it
// is caught here.
void refuseAfterCleanUp();

}  // namespace qxvpxi_sim
