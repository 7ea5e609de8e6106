// The binding to the time-synchronisation client library: its 19 entry
// points, each with a presence test and a forwarder.
#pragma once

#include "tidex/qxtdmapi.h"

// X(name, result, parameters, arguments), in the order the entry points are
// resolved; every function must be present for the library to load.
#define QXTDMAPI_FUNCTIONS(X)                                                                                       \
    X(getApiVersion, int32_t, (), ())                                                                               \
    X(DeviceIter_initialize, void, (void* iterator, qxerr_Status* status), (iterator, status))                      \
    X(DeviceIter_finalize, void, (void* iterator), (iterator))                                                      \
    X(DeviceIter_next, void*, (void* iterator, qxerr_Status* status), (iterator, status))                           \
    X(initialize, void, (qxtdmapi_Handle * handle, const char* devicePath, qxerr_Status* status),                   \
      (handle, devicePath, status))                                                                                 \
    X(finalize, void, (qxtdmapi_Handle handle), (handle))                                                           \
    X(getSelectedTrId, bool, (qxtdmapi_Handle handle, qxtdmapi_Allocator allocator, char** trId, qxerr_Status* status), \
      (handle, allocator, trId, status))                                                                            \
    X(getSelectedTrOffsetNanos, bool, (qxtdmapi_Handle handle, int64_t* offsetNanos, qxerr_Status* status),         \
      (handle, offsetNanos, status))                                                                                \
    X(getTdmAttrJson, void,                                                                                         \
      (qxtdmapi_Handle handle, const char* attribute, qxtdmapi_Allocator allocator, char** json,                    \
       qxerr_Status* status),                                                                                       \
      (handle, attribute, allocator, json, status))                                                                 \
    X(getTdmMetadataJson, void, (qxtdmapi_Handle handle, qxtdmapi_Allocator allocator, char** json, qxerr_Status* status), \
      (handle, allocator, json, status))                                                                            \
    X(getTrAttrJson, void,                                                                                          \
      (qxtdmapi_Handle handle, const char* trId, const char* attribute, qxtdmapi_Allocator allocator, char** json,  \
       qxerr_Status* status),                                                                                       \
      (handle, trId, attribute, allocator, json, status))                                                           \
    X(getTrMetadataJson, void,                                                                                      \
      (qxtdmapi_Handle handle, const char* trId, qxtdmapi_Allocator allocator, char** json, qxerr_Status* status),  \
      (handle, trId, allocator, json, status))                                                                      \
    X(setTrAttr, void,                                                                                              \
      (qxtdmapi_Handle handle, const char* trId, const char* attribute, const char* value, qxerr_Status* status),   \
      (handle, trId, attribute, value, status))                                                                     \
    X(restartService, void, (qxtdmapi_Handle handle, qxerr_Status* status), (handle, status))                       \
    X(bringDownService, void, (qxtdmapi_Handle handle, qxerr_Status* status), (handle, status))                     \
    X(bringUpService, void, (qxtdmapi_Handle handle, qxerr_Status* status), (handle, status))                       \
    X(updateTrFromConfig, void, (qxtdmapi_Handle handle, const char* trId, qxerr_Status* status),                   \
      (handle, trId, status))                                                                                       \
    X(persistConfig, void, (qxtdmapi_Handle handle, qxerr_Status* status), (handle, status))                        \
    X(adjustTime, int32_t,                                                                                          \
      (qxtdmapi_Handle handle, uint64_t timeReferenceNanos, uint64_t timeKeeperNanos, qxerr_Status* status),        \
      (handle, timeReferenceNanos, timeKeeperNanos, status))

namespace qxtidex::dynlib {

// Must equal the number of rows in QXTDMAPI_FUNCTIONS. It sizes the table of names and the array
// of entry points in Library, and it is the count of symbols the loader resolves. If it were too
// small, the initialiser of functionNames would have too many entries and would not compile. If it
// were too large, the code would still compile, but the surplus names would be NULL and the loader
// would be asked to resolve them. Change it together with the list.
inline constexpr int kFunctionCount = 19;

// The functions' names in resolving order, then NULL.
extern const char* const functionNames[kFunctionCount + 1];

// Abstract face of the binding, through which callers can use the functions without knowing where
// the entry points are stored. Library derives from it and expands the same list with a macro that
// defines the overrides, so a row added to the list appears in both classes, and a changed
// signature changes in both. The virtual functions are declared in row order. On common ABIs that
// order fixes the layout of the virtual table, so code built against a different order of rows has
// to be rebuilt.
class LibraryInterface {
public:
    // Virtual so that deleting an implementation through a pointer to this class also destroys the
    // derived part, such as the exit-gate member of Library.
    virtual ~LibraryInterface() = default;

// The parameter list arrives with its own parentheses, which lets its commas pass as one macro
// argument and lets it follow the name directly as a declaration. The arguments column is not
// needed here; the forwarders in Library use it to pass the values on.
#define QXTDMAPI_DECLARE(name, result, parameters, arguments) \
    virtual bool has_##name() const = 0;                      \
    virtual result name parameters = 0;
    // Each row yields two pure virtual functions. The row for finalize, for example, declares
    // has_finalize(), which returns bool, and finalize(qxtdmapi_Handle handle), which returns
    // void. An implementation must override both for every row before it can be instantiated.
    QXTDMAPI_FUNCTIONS(QXTDMAPI_DECLARE)
#undef QXTDMAPI_DECLARE
};

} // namespace qxtidex::dynlib
