// Stand-in of the PXI chassis-query library "libqxvpxi.so.1": the 17
// entry points over the in-memory PXI system, defined from the prototypes
// of the binding's header.
//
// Every entry point that takes a status does nothing while the status holds
// an error, and reports its own failure as a negative code with the detail
// {"qxvpxi_debug":{"func": entry point, "message": reason}}, written
// through the record's own reallocJson. An injected warning is reported
// the same way and the call goes on.
//
// Built with QXVPXI_SIM_LACK_CANCEL the library lacks
// cancelWaitForInvalidation, with QXVPXI_SIM_LACK_CONTAINER
// getItemContainer.

#define QXVPXI_EXPORT __attribute__((visibility("default")))

#include <chrono>
#include <string>

#include "PxiSystemModel.h"
#include "config/vpxi/qxvpxi.h"
#include "support/lumo.h"
#include "support/qxerr.h"

using namespace qxvpxi_sim;

namespace {

void report(qxerr_Status* status, const char* func, int32_t code, const std::string& message) {
  if (status == nullptr || !qxerr_setCode(status, code)) return;
  lumo_Grower grower{qxerr_growJsonCallback, status};
  char* position = qxerr_reserveJson(status, 2);
  position = lumo_beginObject(position, "qxvpxi_debug", grower);
  position = lumo_addString(position, "func", func, grower);
  lumo_addString(position, "message", message.c_str(), grower);
}

// The common start of an entry point with a status, after the call is
// counted: a status that already holds an error, or an injected error,
// ends the call.
bool refused(PxiSystemModel& m, qxerr_Status* status, const char* func) {
  if (status != nullptr && status->code < 0) return true;
  auto injected = m.failures.find(func);
  if (injected == m.failures.end()) return false;
  report(status, func, injected->second, injected->second < 0 ? "injected failure" : "injected warning");
  return injected->second < 0;
}

// A failure of the model, reported; returns whether there was one.
bool reported(qxerr_Status* status, const char* func, const Failure& failure) {
  if (failure.code == 0) return false;
  report(status, func, failure.code, failure.message);
  return true;
}

}  // namespace

#define LOCKED_CALL(func)                                   \
  PxiSystemModel& m = model();                              \
  std::unique_lock<std::mutex> lock(m.mutex);               \
  ++m.calls[func]

#define REFUSE_OR(func, value) \
  if (refused(m, status, func)) return value

// ---------------------------------------------------------------- sessions and items

qxvpxi_Handle qxvpxi_openPXISession(uint32_t version, qxerr_Status* status) {
  LOCKED_CALL("openPXISession");
  REFUSE_OR("openPXISession", 0);
  if (version != 1) return report(status, "openPXISession", kInvalidArgument, "unsupported version"), 0;
  return m.openSession();
}

qxvpxi_Handle qxvpxi_openChassisByNumber(qxvpxi_Handle session, uint32_t chassisNumber, qxerr_Status* status) {
  LOCKED_CALL("openChassisByNumber");
  m.touch(session);
  REFUSE_OR("openChassisByNumber", 0);
  Failure failure;
  const qxvpxi_Handle chassis = m.openChassis(session, chassisNumber, &failure);
  return reported(status, "openChassisByNumber", failure) ? 0 : chassis;
}

qxvpxi_Handle qxvpxi_openSlotByNumber(qxvpxi_Handle chassis, uint32_t slotNumber, qxerr_Status* status) {
  LOCKED_CALL("openSlotByNumber");
  m.touch(chassis);
  REFUSE_OR("openSlotByNumber", 0);
  Failure failure;
  const qxvpxi_Handle slot = m.openSlot(chassis, slotNumber, &failure);
  return reported(status, "openSlotByNumber", failure) ? 0 : slot;
}

qxvpxi_Handle qxvpxi_openDeviceByAddr(qxvpxi_Handle session, const PxiDeviceAddress* address,
                                      qxerr_Status* status) {
  LOCKED_CALL("openDeviceByAddr");
  m.touch(session);
  REFUSE_OR("openDeviceByAddr", 0);
  if (address == nullptr) return report(status, "openDeviceByAddr", kInvalidArgument, "no address"), 0;
  Failure failure;
  const qxvpxi_Handle device = m.openDevice(session, *address, &failure);
  return reported(status, "openDeviceByAddr", failure) ? 0 : device;
}

qxvpxi_Handle qxvpxi_openContainingItem(qxvpxi_Handle item, uint32_t kind, qxerr_Status* status) {
  LOCKED_CALL("openContainingItem");
  m.touch(item);
  REFUSE_OR("openContainingItem", 0);
  Failure failure;
  const qxvpxi_Handle containing = m.openContaining(item, kind, &failure);
  return reported(status, "openContainingItem", failure) ? 0 : containing;
}

qxvpxi_Handle qxvpxi_duplicate(qxvpxi_Handle item, qxerr_Status* status) {
  LOCKED_CALL("duplicate");
  m.touch(item);
  REFUSE_OR("duplicate", 0);
  Failure failure;
  const qxvpxi_Handle copy = m.duplicate(item, &failure);
  return reported(status, "duplicate", failure) ? 0 : copy;
}

void qxvpxi_close(qxvpxi_Handle item) {
  LOCKED_CALL("close");
  m.close(item);
}

// ---------------------------------------------------------------- attributes

namespace {

// An injected failure of one attribute id, reported; returns whether it
// ends the call.
bool attributeRefused(PxiSystemModel& m, qxerr_Status* status, const char* func, uint32_t id) {
  auto injected = m.attributeFailures.find(id);
  if (injected == m.attributeFailures.end()) return false;
  report(status, func, injected->second,
         injected->second < 0 ? "injected attribute failure" : "injected attribute warning");
  return injected->second < 0;
}

}  // namespace

uint32_t qxvpxi_getU32Attribute(qxvpxi_Handle item, uint32_t id, qxerr_Status* status) {
  LOCKED_CALL("getU32Attribute");
  m.touch(item);
  REFUSE_OR("getU32Attribute", 0);
  if (attributeRefused(m, status, "getU32Attribute", id)) return 0;
  Failure failure;
  const uint32_t value = m.u32Attribute(item, id, &failure);
  return reported(status, "getU32Attribute", failure) ? 0 : value;
}

const char* qxvpxi_getStringAttribute(qxvpxi_Handle item, uint32_t id, qxerr_Status* status) {
  LOCKED_CALL("getStringAttribute");
  m.touch(item);
  REFUSE_OR("getStringAttribute", nullptr);
  if (attributeRefused(m, status, "getStringAttribute", id)) return nullptr;
  Failure failure;
  const char* text = m.stringAttribute(item, id, &failure);
  return reported(status, "getStringAttribute", failure) ? nullptr : text;
}

// ---------------------------------------------------------------- containers

#ifndef QXVPXI_SIM_LACK_CONTAINER
qxvpxi_Container qxvpxi_getItemContainer(qxvpxi_Handle item, uint32_t kind, qxerr_Status* status) {
  LOCKED_CALL("getItemContainer");
  m.touch(item);
  REFUSE_OR("getItemContainer", 0);
  Failure failure;
  const qxvpxi_Container container = m.newContainer(item, kind, &failure);
  return reported(status, "getItemContainer", failure) ? 0 : container;
}
#endif

qxvpxi_Container qxvpxi_duplicateItemContainer(qxvpxi_Container container, qxerr_Status* status) {
  LOCKED_CALL("duplicateItemContainer");
  REFUSE_OR("duplicateItemContainer", 0);
  Failure failure;
  const qxvpxi_Container copy = m.duplicateContainer(container, &failure);
  return reported(status, "duplicateItemContainer", failure) ? 0 : copy;
}

qxvpxi_IteratorValue qxvpxi_ItemIterator_begin(qxvpxi_Container container, qxerr_Status* status) {
  LOCKED_CALL("ItemIterator_begin");
  REFUSE_OR("ItemIterator_begin", 0);
  Failure failure;
  ContainerRecord* record = m.findContainer(container, &failure);
  if (reported(status, "ItemIterator_begin", failure)) return 0;
  ++record->iterators;
  return record->iteratorBase;
}

qxvpxi_Handle qxvpxi_ItemIterator_nextItem(qxvpxi_Container container, qxvpxi_IteratorValue* iterator,
                                           qxerr_Status* status) {
  LOCKED_CALL("ItemIterator_nextItem");
  REFUSE_OR("ItemIterator_nextItem", 0);
  Failure failure;
  const qxvpxi_Handle item = m.nextItem(container, iterator, &failure);
  return reported(status, "ItemIterator_nextItem", failure) ? 0 : item;
}

qxvpxi_IteratorValue qxvpxi_ItemIterator_end(qxvpxi_Container container, qxerr_Status* status) {
  LOCKED_CALL("ItemIterator_end");
  REFUSE_OR("ItemIterator_end", 0);
  Failure failure;
  const ContainerRecord* record = m.findContainer(container, &failure);
  if (reported(status, "ItemIterator_end", failure)) return 0;
  return record->iteratorBase + record->items.size();
}

void qxvpxi_destroyItemContainer(qxvpxi_Container container) {
  LOCKED_CALL("destroyItemContainer");
  m.destroyContainer(container);
}

// ---------------------------------------------------------------- invalidation

// Waits at most value milliseconds for the PXI system to change after the
// session was opened: 1 when it did (at once when it already had), 0 after
// the time, a cancel or the close of the session.
uint32_t qxvpxi_waitForSessionInvalidation(qxvpxi_Handle session, uint32_t value, qxerr_Status* status) {
  LOCKED_CALL("waitForSessionInvalidation");
  m.touch(session);
  REFUSE_OR("waitForSessionInvalidation", 0);
  Failure failure;
  const ItemKind kind = ItemKind::session;
  const HandleRecord* record = m.find(session, &kind, &failure);
  if (reported(status, "waitForSessionInvalidation", failure)) return 0;
  const uint64_t opened = record->generation;
  const uint64_t cancels = record->cancels;
  uint32_t result = 0;
  m.changed.wait_for(lock, std::chrono::milliseconds(value), [&] {
    if (m.generation != opened) return result = 1, true;
    Failure gone;
    const HandleRecord* now = m.find(session, &kind, &gone);
    return now == nullptr || now->cancels != cancels;
  });
  return result;
}

#ifndef QXVPXI_SIM_LACK_CANCEL
void qxvpxi_cancelWaitForInvalidation(qxvpxi_Handle session) {
  LOCKED_CALL("cancelWaitForInvalidation");
  m.touch(session);
  const ItemKind kind = ItemKind::session;
  Failure ignored;
  HandleRecord* record = m.find(session, &kind, &ignored);
  if (record == nullptr) return;
  ++record->cancels;
  m.changed.notify_all();
}
#endif
