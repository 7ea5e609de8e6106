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

// A failure or warning of the model, reported; returns whether it ends the
// call.
bool reported(qxerr_Status* status, const char* func, const Failure& failure) {
  if (failure.code == 0) return false;
  report(status, func, failure.code, failure.message);
  return failure.code < 0;
}

// The frame of an entry point without a status: the call is counted and
// carried out under the model's lock.
template <class Operation>
void statusless(const char* func, Operation&& operation) {
  PxiSystemModel& m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  refuseAfterCleanUp();
  ++m.calls[func];
  operation(m);
}

// The frame of an entry point that takes a status: the call is counted
// under the model's lock, the text of the handle's last string attribute is
// freed (handle 0: the call names no item), a refused call returns the
// empty result, and so does a failure of the model, which is reported.
template <class Result, class Operation>
Result frame(const char* func, qxvpxi_Handle handle, qxerr_Status* status, Operation&& operation) {
  PxiSystemModel& m = model();
  std::lock_guard<std::mutex> lock(m.mutex);
  refuseAfterCleanUp();
  ++m.calls[func];
  if (handle != 0) m.touch(handle);
  if (refused(m, status, func)) return Result{};
  Failure failure;
  const Result result = operation(m, failure);
  return reported(status, func, failure) ? Result{} : result;
}

// An injected failure of one attribute id, as a failure of the model.
bool attributeRefused(const PxiSystemModel& m, uint32_t id, Failure& failure) {
  auto injected = m.attributeFailures.find(id);
  if (injected == m.attributeFailures.end()) return false;
  failure.code = injected->second;
  failure.message = injected->second < 0 ? "injected attribute failure" : "injected attribute warning";
  return injected->second < 0;
}

}  // namespace

// ---------------------------------------------------------------- sessions and items

qxvpxi_Handle qxvpxi_openPXISession(uint32_t version, qxerr_Status* status) {
  return frame<qxvpxi_Handle>("openPXISession", 0, status, [&](PxiSystemModel& m, Failure& failure) {
    if (version == 1) return m.openSession();
    failure = Failure{kInvalidArgument, "unsupported version"};
    return qxvpxi_Handle{0};
  });
}

qxvpxi_Handle qxvpxi_openChassisByNumber(qxvpxi_Handle session, uint32_t chassisNumber, qxerr_Status* status) {
  return frame<qxvpxi_Handle>("openChassisByNumber", session, status, [&](PxiSystemModel& m, Failure& failure) {
    return m.openChassis(session, chassisNumber, &failure);
  });
}

qxvpxi_Handle qxvpxi_openSlotByNumber(qxvpxi_Handle chassis, uint32_t slotNumber, qxerr_Status* status) {
  return frame<qxvpxi_Handle>("openSlotByNumber", chassis, status, [&](PxiSystemModel& m, Failure& failure) {
    return m.openSlot(chassis, slotNumber, &failure);
  });
}

qxvpxi_Handle qxvpxi_openDeviceByAddr(qxvpxi_Handle session, const PxiDeviceAddress* address,
                                      qxerr_Status* status) {
  return frame<qxvpxi_Handle>("openDeviceByAddr", session, status, [&](PxiSystemModel& m, Failure& failure) {
    if (address != nullptr) return m.openDevice(session, *address, &failure);
    failure = Failure{kInvalidArgument, "no address"};
    return qxvpxi_Handle{0};
  });
}

qxvpxi_Handle qxvpxi_openContainingItem(qxvpxi_Handle item, uint32_t kind, qxerr_Status* status) {
  return frame<qxvpxi_Handle>("openContainingItem", item, status, [&](PxiSystemModel& m, Failure& failure) {
    return m.openContaining(item, kind, &failure);
  });
}

qxvpxi_Handle qxvpxi_duplicate(qxvpxi_Handle item, qxerr_Status* status) {
  return frame<qxvpxi_Handle>("duplicate", item, status,
                              [&](PxiSystemModel& m, Failure& failure) { return m.duplicate(item, &failure); });
}

void qxvpxi_close(qxvpxi_Handle item) {
  statusless("close", [&](PxiSystemModel& m) { m.close(item); });
}

// ---------------------------------------------------------------- attributes

uint32_t qxvpxi_getU32Attribute(qxvpxi_Handle item, uint32_t id, qxerr_Status* status) {
  return frame<uint32_t>("getU32Attribute", item, status, [&](PxiSystemModel& m, Failure& failure) {
    if (attributeRefused(m, id, failure)) return 0u;
    // An injected warning is reported together with the value.
    Failure own;
    const uint32_t value = m.u32Attribute(item, id, &own);
    if (own.code != 0) failure = own;
    return value;
  });
}

const char* qxvpxi_getStringAttribute(qxvpxi_Handle item, uint32_t id, qxerr_Status* status) {
  return frame<const char*>("getStringAttribute", item, status, [&](PxiSystemModel& m, Failure& failure) {
    if (attributeRefused(m, id, failure)) return static_cast<const char*>(nullptr);
    Failure own;
    const char* text = m.stringAttribute(item, id, &own);
    if (own.code != 0) failure = own;
    return text;
  });
}

// ---------------------------------------------------------------- containers

#ifndef QXVPXI_SIM_LACK_CONTAINER
qxvpxi_Container qxvpxi_getItemContainer(qxvpxi_Handle item, uint32_t kind, qxerr_Status* status) {
  return frame<qxvpxi_Container>("getItemContainer", item, status, [&](PxiSystemModel& m, Failure& failure) {
    return m.newContainer(item, kind, &failure);
  });
}
#endif

qxvpxi_Container qxvpxi_duplicateItemContainer(qxvpxi_Container container, qxerr_Status* status) {
  return frame<qxvpxi_Container>("duplicateItemContainer", 0, status, [&](PxiSystemModel& m, Failure& failure) {
    return m.duplicateContainer(container, &failure);
  });
}

qxvpxi_IteratorValue qxvpxi_ItemIterator_begin(qxvpxi_Container container, qxerr_Status* status) {
  return frame<qxvpxi_IteratorValue>("ItemIterator_begin", 0, status, [&](PxiSystemModel& m, Failure& failure) {
    ContainerRecord* record = m.findContainer(container, &failure);
    if (record == nullptr) return qxvpxi_IteratorValue{0};
    ++record->iterators;
    return record->iteratorBase;
  });
}

qxvpxi_Handle qxvpxi_ItemIterator_nextItem(qxvpxi_Container container, qxvpxi_IteratorValue* iterator,
                                           qxerr_Status* status) {
  return frame<qxvpxi_Handle>("ItemIterator_nextItem", 0, status, [&](PxiSystemModel& m, Failure& failure) {
    return m.nextItem(container, iterator, &failure);
  });
}

qxvpxi_IteratorValue qxvpxi_ItemIterator_end(qxvpxi_Container container, qxerr_Status* status) {
  return frame<qxvpxi_IteratorValue>("ItemIterator_end", 0, status, [&](PxiSystemModel& m, Failure& failure) {
    const ContainerRecord* record = m.findContainer(container, &failure);
    return record == nullptr ? qxvpxi_IteratorValue{0} : record->iteratorBase + record->items.size();
  });
}

void qxvpxi_destroyItemContainer(qxvpxi_Container container) {
  statusless("destroyItemContainer", [&](PxiSystemModel& m) { m.destroyContainer(container); });
}

// ---------------------------------------------------------------- invalidation

// Waits at most value milliseconds for the PXI system to change after the
// session was opened: 1 when it did (at once when it already had), 0 after
// the time, a cancel or the close of the session.
uint32_t qxvpxi_waitForSessionInvalidation(qxvpxi_Handle session, uint32_t value, qxerr_Status* status) {
  const ItemKind kind = ItemKind::session;
  HandleRecord start;
  const bool open = frame<bool>("waitForSessionInvalidation", session, status, [&](PxiSystemModel& m, Failure& failure) {
    const HandleRecord* record = m.find(session, &kind, &failure);
    if (record == nullptr) return false;
    start.generation = record->generation;
    start.cancels = record->cancels;
    return true;
  });
  if (!open) return 0;
  // The wait starts from what the first look saw, so a change or a cancel
  // between the two locks still ends it.
  PxiSystemModel& m = model();
  std::unique_lock<std::mutex> lock(m.mutex);
  refuseAfterCleanUp();
  uint32_t result = 0;
  m.changed.wait_for(lock, std::chrono::milliseconds(value), [&] {
    if (m.generation != start.generation) return result = 1, true;
    Failure gone;
    const HandleRecord* now = m.find(session, &kind, &gone);
    return now == nullptr || now->cancels != start.cancels;
  });
  return result;
}

#ifndef QXVPXI_SIM_LACK_CANCEL
void qxvpxi_cancelWaitForInvalidation(qxvpxi_Handle session) {
  statusless("cancelWaitForInvalidation", [&](PxiSystemModel& m) {
    m.touch(session);
    const ItemKind kind = ItemKind::session;
    Failure ignored;
    HandleRecord* record = m.find(session, &kind, &ignored);
    if (record == nullptr) return;
    ++record->cancels;
    m.changed.notify_all();
  });
}
#endif
