// The client library as an object: text forms over the character forms the
// library's functions take.
#pragma once

#include <cstdint>
#include <string>

#include "tidex/qxtdmapi.h"

namespace qxtidex {

// Most operations come in two overloads under one name, one with std::string and references, one
// with plain pointers. A derived class that declares just one overload of a name hides the others
// from calls made through the derived type. No method takes a status argument, so an
// implementation must report errors another way; DynlibApi throws them.
class ApiInterface {
public:
    virtual ~ApiInterface() = default;

    virtual int32_t getApiVersion() = 0;
    // Fills in the handle that the other calls take by value.
    virtual void initialize(qxtdmapi_Handle& handle, const std::string& devicePath) = 0;
    virtual void finalize(qxtdmapi_Handle handle) = 0;
    // The result says whether trId was filled in; DynlibApi leaves trId as it was when it returns
    // false.
    virtual bool getSelectedTrId(qxtdmapi_Handle handle, std::string& trId) = 0;
    virtual bool getSelectedTrOffsetNanos(qxtdmapi_Handle handle, int64_t& offsetNanos) = 0;
    virtual void getTdmAttrJson(qxtdmapi_Handle handle, const std::string& attribute, std::string& json) = 0;
    virtual void getTdmMetadataJson(qxtdmapi_Handle handle, std::string& json) = 0;
    virtual void getTrAttrJson(qxtdmapi_Handle handle, const std::string& trId, const std::string& attribute,
                               std::string& json) = 0;
    virtual void getTrMetadataJson(qxtdmapi_Handle handle, const std::string& trId, std::string& json) = 0;
    virtual void setTrAttr(qxtdmapi_Handle handle, const std::string& trId, const std::string& attribute,
                           const std::string& value) = 0;
    virtual void restartService(qxtdmapi_Handle handle) = 0;
    virtual void bringDownService(qxtdmapi_Handle handle) = 0;
    virtual void bringUpService(qxtdmapi_Handle handle) = 0;
    virtual void persistConfig(qxtdmapi_Handle handle) = 0;
    virtual void updateTrFromConfig(qxtdmapi_Handle handle, const std::string& trId) = 0;
    // Both times are plain uint64_t nanoseconds, so swapped arguments compile without a warning.
    virtual int32_t adjustTime(qxtdmapi_Handle handle, uint64_t timeReferenceNanos, uint64_t timeKeeperNanos) = 0;
    // The iterator is an untyped pointer supplied by the caller, so the compiler cannot check what
    // it points to.
    virtual void DeviceIter_initialize(void* iterator) = 0;
    virtual void DeviceIter_finalize(void* iterator) = 0;
    virtual void* DeviceIter_next(void* iterator) = 0;

    // Character forms; texts come back allocated through the allocator.
    virtual void initialize(qxtdmapi_Handle* handle, const char* devicePath) = 0;
    // The caller has to release the text in a way that matches the allocator it passed, for
    // instance with free for one built on realloc.
    virtual bool getSelectedTrId(qxtdmapi_Handle handle, qxtdmapi_Allocator allocator, char** trId) = 0;
    virtual bool getSelectedTrOffsetNanos(qxtdmapi_Handle handle, int64_t* offsetNanos) = 0;
    virtual void getTdmAttrJson(qxtdmapi_Handle handle, const char* attribute, qxtdmapi_Allocator allocator,
                                char** json) = 0;
    virtual void getTdmMetadataJson(qxtdmapi_Handle handle, qxtdmapi_Allocator allocator, char** json) = 0;
    virtual void getTrAttrJson(qxtdmapi_Handle handle, const char* trId, const char* attribute,
                               qxtdmapi_Allocator allocator, char** json) = 0;
    virtual void getTrMetadataJson(qxtdmapi_Handle handle, const char* trId, qxtdmapi_Allocator allocator,
                                   char** json) = 0;
    virtual void setTrAttr(qxtdmapi_Handle handle, const char* trId, const char* attribute, const char* value) = 0;
    virtual void updateTrFromConfig(qxtdmapi_Handle handle, const char* trId) = 0;
};

} // namespace qxtidex
