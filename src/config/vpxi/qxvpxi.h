// The C interface of the PXI chassis-query library "libqxvpxi.so.1": its
// handle types, the device address, the attribute ids and container kinds
// the library is asked for, and its 17 entry points in the order of its
// name table. The binding resolves them at run time; the stand-in defines
// them from the same prototypes, so neither can stray from the other.
#pragma once

#include <stdint.h>

#include "support/qxerr.h"

#ifdef __cplusplus
extern "C" {
#endif

// Every handle of the library (sessions, chassis, slots, devices, trigger
// bridges, item containers) and every iterator value is an opaque 64-bit
// value, passed back unchanged; 0 is never a live handle.
typedef uint64_t qxvpxi_Handle;
typedef uint64_t qxvpxi_Container;
typedef uint64_t qxvpxi_IteratorValue;

// A device by its PCI location; the first field is always 0.
typedef struct PxiDeviceAddress {
  uint32_t reserved;
  uint32_t bus;
  uint32_t device;
  uint32_t function;
} PxiDeviceAddress;

#ifdef __cplusplus
static_assert(sizeof(PxiDeviceAddress) == 16, "PxiDeviceAddress is 16 bytes");
#else
_Static_assert(sizeof(PxiDeviceAddress) == 16, "PxiDeviceAddress is 16 bytes");
#endif

// Unsigned 32-bit attributes.
enum {
  QXVPXI_ATTR_CHASSIS_NUMBER = 0x1000,  // of a device (and of what lies in a chassis)
  QXVPXI_ATTR_SLOT_NUMBER = 0x2008,     // of a device or a slot
  QXVPXI_ATTR_PCI_BUS = 0x3000,         // of a device
  QXVPXI_ATTR_PCI_DEVICE = 0x3001,
  QXVPXI_ATTR_PCI_FUNCTION = 0x3002,
};

// Container kinds of qxvpxi_getItemContainer.
enum {
  QXVPXI_CONTAINER_CHASSIS = 0,              // the chassis of a session
  QXVPXI_CONTAINER_SLOTS = 0x1000,           // the slots of a chassis
  QXVPXI_CONTAINER_TRIGGER_BRIDGES = 0x1001, // the trigger bridges of a chassis
  QXVPXI_CONTAINER_DEVICES = 0x2000,         // the devices of a slot
};

// Kinds of qxvpxi_openContainingItem.
enum {
  QXVPXI_CONTAINING_CHASSIS = 1,
  QXVPXI_CONTAINING_SLOT = 2,
};

// The entry points in table order; the symbol of each is "qxvpxi_"
// followed by the name. Every one that can fail takes the status last, does
// nothing while it holds an error and reports its own failure in it.
//
// X(name, result type, (parameters), (arguments))
#define QXVPXI_ENTRY_POINTS(X)                                                                                 \
  X(openPXISession, qxvpxi_Handle, (uint32_t version, qxerr_Status* status), (version, status))                \
  X(openChassisByNumber, qxvpxi_Handle, (qxvpxi_Handle session, uint32_t chassisNumber, qxerr_Status* status), \
    (session, chassisNumber, status))                                                                          \
  X(openSlotByNumber, qxvpxi_Handle, (qxvpxi_Handle chassis, uint32_t slotNumber, qxerr_Status* status),       \
    (chassis, slotNumber, status))                                                                             \
  X(openDeviceByAddr, qxvpxi_Handle,                                                                           \
    (qxvpxi_Handle session, const PxiDeviceAddress* address, qxerr_Status* status), (session, address, status)) \
  X(openContainingItem, qxvpxi_Handle, (qxvpxi_Handle item, uint32_t kind, qxerr_Status* status),              \
    (item, kind, status))                                                                                      \
  X(getU32Attribute, uint32_t, (qxvpxi_Handle item, uint32_t id, qxerr_Status* status), (item, id, status))    \
  X(getStringAttribute, const char*, (qxvpxi_Handle item, uint32_t id, qxerr_Status* status),                  \
    (item, id, status))                                                                                        \
  X(getItemContainer, qxvpxi_Container, (qxvpxi_Handle item, uint32_t kind, qxerr_Status* status),             \
    (item, kind, status))                                                                                      \
  X(duplicateItemContainer, qxvpxi_Container, (qxvpxi_Container container, qxerr_Status* status),              \
    (container, status))                                                                                       \
  X(ItemIterator_begin, qxvpxi_IteratorValue, (qxvpxi_Container container, qxerr_Status* status),              \
    (container, status))                                                                                       \
  X(ItemIterator_nextItem, qxvpxi_Handle,                                                                      \
    (qxvpxi_Container container, qxvpxi_IteratorValue* iterator, qxerr_Status* status),                        \
    (container, iterator, status))                                                                             \
  X(ItemIterator_end, qxvpxi_IteratorValue, (qxvpxi_Container container, qxerr_Status* status),                \
    (container, status))                                                                                       \
  X(destroyItemContainer, void, (qxvpxi_Container container), (container))                                     \
  X(duplicate, qxvpxi_Handle, (qxvpxi_Handle item, qxerr_Status* status), (item, status))                      \
  X(close, void, (qxvpxi_Handle item), (item))                                                                 \
  X(waitForSessionInvalidation, uint32_t, (qxvpxi_Handle session, uint32_t value, qxerr_Status* status),       \
    (session, value, status))                                                                                  \
  X(cancelWaitForInvalidation, void, (qxvpxi_Handle session), (session))

#define QXVPXI_ENTRY_POINT_COUNT 17

// The library exports these; a definer sets QXVPXI_EXPORT to its
// visibility attribute before including this header.
#ifndef QXVPXI_EXPORT
#define QXVPXI_EXPORT
#endif
#define QXVPXI_DECLARE_ENTRY_POINT(name, result, params, args) QXVPXI_EXPORT result qxvpxi_##name params;
QXVPXI_ENTRY_POINTS(QXVPXI_DECLARE_ENTRY_POINT)
#undef QXVPXI_DECLARE_ENTRY_POINT

#ifdef __cplusplus
}
#endif
