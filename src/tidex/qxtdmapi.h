/* The calling convention of the time-synchronisation client library
 * "libqxtdm_clientapi.so.1": one function type per entry point, in the
 * order the binding resolves them. Every function that takes a status
 * record takes it last. */
#ifndef TAMSA_TIDEX_QXTDMAPI_H
#define TAMSA_TIDEX_QXTDMAPI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "support/qxerr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque, pointer-sized session handle; 0 means none. */
typedef void* qxtdmapi_Handle;
/* Reallocates block to size bytes; size 0 frees it and returns NULL. */
typedef void* (*qxtdmapi_Allocator)(void* block, size_t size);

/* Takes neither a handle nor a status record, so it can be called before a session exists, and its
   return value is all it reports. */
typedef int32_t (*qxtdmapi_getApiVersion_t)(void);
/* The iterator is passed by value, so the caller must already own the storage it points to; next
   and finalize are then given the same pointer. */
typedef void (*qxtdmapi_DeviceIter_initialize_t)(void* iterator, qxerr_Status* status);
typedef void (*qxtdmapi_DeviceIter_finalize_t)(void* iterator);
typedef void* (*qxtdmapi_DeviceIter_next_t)(void* iterator, qxerr_Status* status);
/* Takes the handle's address because it writes the new session there; the calls that follow take
   the handle itself. */
typedef void (*qxtdmapi_initialize_t)(qxtdmapi_Handle* handle, const char* devicePath, qxerr_Status* status);
/* The handle arrives by value, so this cannot reset the caller's copy: whoever holds it must set
   it to 0 afterwards. */
typedef void (*qxtdmapi_finalize_t)(qxtdmapi_Handle handle);
/* The text comes back through trId in a block from the allocator passed in, so it is released by
   calling that allocator with size 0. The bool is a second result beside the status. */
typedef bool (*qxtdmapi_getSelectedTrId_t)(qxtdmapi_Handle handle, qxtdmapi_Allocator allocator, char** trId,
                                           qxerr_Status* status);
/* Signed, so an offset can point either way; a fixed-size result needs no allocator. */
typedef bool (*qxtdmapi_getSelectedTrOffsetNanos_t)(qxtdmapi_Handle handle, int64_t* offsetNanos,
                                                    qxerr_Status* status);
typedef void (*qxtdmapi_getTdmAttrJson_t)(qxtdmapi_Handle handle, const char* attribute,
                                          qxtdmapi_Allocator allocator, char** json, qxerr_Status* status);
typedef void (*qxtdmapi_getTdmMetadataJson_t)(qxtdmapi_Handle handle, qxtdmapi_Allocator allocator, char** json,
                                              qxerr_Status* status);
typedef void (*qxtdmapi_getTrAttrJson_t)(qxtdmapi_Handle handle, const char* trId, const char* attribute,
                                         qxtdmapi_Allocator allocator, char** json, qxerr_Status* status);
typedef void (*qxtdmapi_getTrMetadataJson_t)(qxtdmapi_Handle handle, const char* trId, qxtdmapi_Allocator allocator,
                                             char** json, qxerr_Status* status);
typedef void (*qxtdmapi_setTrAttr_t)(qxtdmapi_Handle handle, const char* trId, const char* attribute,
                                     const char* value, qxerr_Status* status);
typedef void (*qxtdmapi_restartService_t)(qxtdmapi_Handle handle, qxerr_Status* status);
typedef void (*qxtdmapi_bringDownService_t)(qxtdmapi_Handle handle, qxerr_Status* status);
typedef void (*qxtdmapi_bringUpService_t)(qxtdmapi_Handle handle, qxerr_Status* status);
typedef void (*qxtdmapi_updateTrFromConfig_t)(qxtdmapi_Handle handle, const char* trId, qxerr_Status* status);
typedef void (*qxtdmapi_persistConfig_t)(qxtdmapi_Handle handle, qxerr_Status* status);
/* Both times are unsigned and of one type, so swapping them compiles without complaint. */
typedef int32_t (*qxtdmapi_adjustTime_t)(qxtdmapi_Handle handle, uint64_t timeReferenceNanos,
                                         uint64_t timeKeeperNanos, qxerr_Status* status);

#ifdef __cplusplus
}
#endif

#endif
