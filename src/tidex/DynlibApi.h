#pragma once

#include "tidex/ApiInterface.h"
#include "tidex/dynlib/LibraryInterface.h"

extern "C" {
// The allocator handed to the client library: realloc for a size above 0,
// free for 0. Texts from the library are therefore released with free.
void* tdmStringAllocator(void* block, size_t size);
}

namespace qxtidex {

// The client library's object interface over its loaded entry points. Every
// call that takes a status record raises the error the library leaves in
// it, with the library's code and detail; warnings are dropped.
class DynlibApi : public ApiInterface {
public:
    explicit DynlibApi(dynlib::LibraryInterface* binding) : binding(binding) {}

    int32_t getApiVersion() override;
    void initialize(qxtdmapi_Handle& handle, const std::string& devicePath) override;
    void finalize(qxtdmapi_Handle handle) override;
    bool getSelectedTrId(qxtdmapi_Handle handle, std::string& trId) override;
    bool getSelectedTrOffsetNanos(qxtdmapi_Handle handle, int64_t& offsetNanos) override;
    void getTdmAttrJson(qxtdmapi_Handle handle, const std::string& attribute, std::string& json) override;
    void getTdmMetadataJson(qxtdmapi_Handle handle, std::string& json) override;
    void getTrAttrJson(qxtdmapi_Handle handle, const std::string& trId, const std::string& attribute,
                       std::string& json) override;
    void getTrMetadataJson(qxtdmapi_Handle handle, const std::string& trId, std::string& json) override;
    void setTrAttr(qxtdmapi_Handle handle, const std::string& trId, const std::string& attribute,
                   const std::string& value) override;
    void restartService(qxtdmapi_Handle handle) override;
    void bringDownService(qxtdmapi_Handle handle) override;
    void bringUpService(qxtdmapi_Handle handle) override;
    void persistConfig(qxtdmapi_Handle handle) override;
    void updateTrFromConfig(qxtdmapi_Handle handle, const std::string& trId) override;
    int32_t adjustTime(qxtdmapi_Handle handle, uint64_t timeReferenceNanos, uint64_t timeKeeperNanos) override;
    void DeviceIter_initialize(void* iterator) override;
    void DeviceIter_finalize(void* iterator) override;
    void* DeviceIter_next(void* iterator) override;

    void initialize(qxtdmapi_Handle* handle, const char* devicePath) override;
    bool getSelectedTrId(qxtdmapi_Handle handle, qxtdmapi_Allocator allocator, char** trId) override;
    bool getSelectedTrOffsetNanos(qxtdmapi_Handle handle, int64_t* offsetNanos) override;
    void getTdmAttrJson(qxtdmapi_Handle handle, const char* attribute, qxtdmapi_Allocator allocator,
                        char** json) override;
    void getTdmMetadataJson(qxtdmapi_Handle handle, qxtdmapi_Allocator allocator, char** json) override;
    void getTrAttrJson(qxtdmapi_Handle handle, const char* trId, const char* attribute, qxtdmapi_Allocator allocator,
                       char** json) override;
    void getTrMetadataJson(qxtdmapi_Handle handle, const char* trId, qxtdmapi_Allocator allocator,
                           char** json) override;
    void setTrAttr(qxtdmapi_Handle handle, const char* trId, const char* attribute, const char* value) override;
    void updateTrFromConfig(qxtdmapi_Handle handle, const char* trId) override;

private:
    dynlib::LibraryInterface* binding; // not owned
};

} // namespace qxtidex
