/*
 * Implements the client library object by forwarding each call to the function of the same name in
 * binding. A text form calls its character form with tdmStringAllocator, keeps the returned block
 * in a LibraryText and copies it into the caller's string. The character form adds a status record
 * and calls the library, so library errors surface there as exceptions and pass through the text
 * form, whose LibraryText still frees its block. getApiVersion, finalize and DeviceIter_finalize
 * take no status and go straight to the binding.
 */
#include "tidex/DynlibApi.h"

#include <cstdlib>

#include <tamsa.h>

#include "support/Raise.h"
#include "support/ThrowingStatus.h"

// One function serves to allocate, resize and release: a null block makes realloc allocate, and
// size 0 frees. Size 0 is handled apart because what realloc does with it varies between
// implementations. When realloc fails it returns null and the old block stays valid. Blocks from
// here must be released with free, as LibraryText does.
extern "C" void* tdmStringAllocator(void* block, size_t size) {
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, size);
}

namespace qxtidex {

namespace {

// A text the library allocated; released with free on every way out.
struct LibraryText {
    // Starts as null, so the destructor's free does nothing if the library throws or returns
    // before storing a text.
    char* text = nullptr;
    LibraryText() = default;
    // A copy would free the same block a second time.
    LibraryText(const LibraryText&) = delete;
    LibraryText& operator=(const LibraryText&) = delete;
    ~LibraryText() { std::free(text); }

    // The library promised a text; without one there is nothing to build
    // the result from.
    const char* require(const char* func) const {
        if (!text)
            TAMSA_RAISE(tamsaerr_internalSoftware)
                .add("func", func)
                .add("message", "The client library reported success without a text.")
                .raise();
        // The block still belongs to this object, so the caller must copy the text before the
        // object goes out of scope.
        return text;
    }
};

} // namespace

int32_t DynlibApi::getApiVersion() { return binding->getApiVersion(); }

void DynlibApi::initialize(qxtdmapi_Handle& handle, const std::string& devicePath) {
    // Taking the address and the c_str() selects the pointer overload; passing the arguments on
    // unchanged would call this function again without end.
    initialize(&handle, devicePath.c_str());
}

void DynlibApi::finalize(qxtdmapi_Handle handle) { binding->finalize(handle); }

bool DynlibApi::getSelectedTrId(qxtdmapi_Handle handle, std::string& trId) {
    LibraryText text;
    bool selected = getSelectedTrId(handle, tdmStringAllocator, &text.text);
    // A text is demanded only when something is selected. On false, trId keeps its former value
    // and a missing text is no error.
    if (selected)
        trId = text.require("getSelectedTrId");
    return selected;
}

bool DynlibApi::getSelectedTrOffsetNanos(qxtdmapi_Handle handle, int64_t& offsetNanos) {
    return getSelectedTrOffsetNanos(handle, &offsetNanos);
}

void DynlibApi::getTdmAttrJson(qxtdmapi_Handle handle, const std::string& attribute, std::string& json) {
    LibraryText text;
    getTdmAttrJson(handle, attribute.c_str(), tdmStringAllocator, &text.text);
    // Reached only when the call above did not throw, so json keeps its old value after a library
    // error or a missing text.
    json = text.require("getTdmAttrJson");
}

void DynlibApi::getTdmMetadataJson(qxtdmapi_Handle handle, std::string& json) {
    LibraryText text;
    getTdmMetadataJson(handle, tdmStringAllocator, &text.text);
    json = text.require("getTdmMetadataJson");
}

void DynlibApi::getTrAttrJson(qxtdmapi_Handle handle, const std::string& trId, const std::string& attribute,
                              std::string& json) {
    LibraryText text;
    // The c_str() pointers stay valid for the duration of this call. A NUL inside trId or
    // attribute ends the text there for a reader of C strings.
    getTrAttrJson(handle, trId.c_str(), attribute.c_str(), tdmStringAllocator, &text.text);
    json = text.require("getTrAttrJson");
}

void DynlibApi::getTrMetadataJson(qxtdmapi_Handle handle, const std::string& trId, std::string& json) {
    LibraryText text;
    getTrMetadataJson(handle, trId.c_str(), tdmStringAllocator, &text.text);
    json = text.require("getTrMetadataJson");
}

void DynlibApi::setTrAttr(qxtdmapi_Handle handle, const std::string& trId, const std::string& attribute,
                          const std::string& value) {
    // No LibraryText is needed here, since texts only travel towards the library.
    setTrAttr(handle, trId.c_str(), attribute.c_str(), value.c_str());
}

void DynlibApi::updateTrFromConfig(qxtdmapi_Handle handle, const std::string& trId) {
    updateTrFromConfig(handle, trId.c_str());
}

// The calls below hand the library a fresh status record, which throws the
// library's error when the call returns.

void DynlibApi::restartService(qxtdmapi_Handle handle) {
    // The status must be a named local that outlives the call: the library writes to it through
    // the pointer, and its error is thrown as this scope ends.
    qxerr::ThrowingStatus status;
    binding->restartService(handle, &status);
}

void DynlibApi::bringDownService(qxtdmapi_Handle handle) {
    qxerr::ThrowingStatus status;
    binding->bringDownService(handle, &status);
}

void DynlibApi::bringUpService(qxtdmapi_Handle handle) {
    qxerr::ThrowingStatus status;
    binding->bringUpService(handle, &status);
}

void DynlibApi::persistConfig(qxtdmapi_Handle handle) {
    qxerr::ThrowingStatus status;
    binding->persistConfig(handle, &status);
}

int32_t DynlibApi::adjustTime(qxtdmapi_Handle handle, uint64_t timeReferenceNanos, uint64_t timeKeeperNanos) {
    qxerr::ThrowingStatus status;
    // The return value is computed before the status goes out of scope, so on an error the
    // exception replaces it and the caller gets no result.
    return binding->adjustTime(handle, timeReferenceNanos, timeKeeperNanos, &status);
}

void DynlibApi::DeviceIter_initialize(void* iterator) {
    qxerr::ThrowingStatus status;
    binding->DeviceIter_initialize(iterator, &status);
}

void DynlibApi::DeviceIter_finalize(void* iterator) { binding->DeviceIter_finalize(iterator); }

void* DynlibApi::DeviceIter_next(void* iterator) {
    qxerr::ThrowingStatus status;
    // The library's pointer is passed on as it is, without a null check or a change of ownership.
    return binding->DeviceIter_next(iterator, &status);
}

void DynlibApi::initialize(qxtdmapi_Handle* handle, const char* devicePath) {
    qxerr::ThrowingStatus status;
    // The library gets the caller's handle pointer itself, so there is no local copy to carry
    // back.
    binding->initialize(handle, devicePath, &status);
}

bool DynlibApi::getSelectedTrId(qxtdmapi_Handle handle, qxtdmapi_Allocator allocator, char** trId) {
    qxerr::ThrowingStatus status;
    // The allocator and trId are the caller's own. Anything stored in *trId before an error is
    // thrown is the caller's to release, which is why the text form holds it in a LibraryText.
    return binding->getSelectedTrId(handle, allocator, trId, &status);
}

bool DynlibApi::getSelectedTrOffsetNanos(qxtdmapi_Handle handle, int64_t* offsetNanos) {
    qxerr::ThrowingStatus status;
    return binding->getSelectedTrOffsetNanos(handle, offsetNanos, &status);
}

void DynlibApi::getTdmAttrJson(qxtdmapi_Handle handle, const char* attribute, qxtdmapi_Allocator allocator,
                               char** json) {
    qxerr::ThrowingStatus status;
    // Unlike the text form, this does not check that a text arrived; a direct caller must test
    // *json itself.
    binding->getTdmAttrJson(handle, attribute, allocator, json, &status);
}

void DynlibApi::getTdmMetadataJson(qxtdmapi_Handle handle, qxtdmapi_Allocator allocator, char** json) {
    qxerr::ThrowingStatus status;
    binding->getTdmMetadataJson(handle, allocator, json, &status);
}

void DynlibApi::getTrAttrJson(qxtdmapi_Handle handle, const char* trId, const char* attribute,
                              qxtdmapi_Allocator allocator, char** json) {
    qxerr::ThrowingStatus status;
    binding->getTrAttrJson(handle, trId, attribute, allocator, json, &status);
}

void DynlibApi::getTrMetadataJson(qxtdmapi_Handle handle, const char* trId, qxtdmapi_Allocator allocator,
                                  char** json) {
    qxerr::ThrowingStatus status;
    binding->getTrMetadataJson(handle, trId, allocator, json, &status);
}

void DynlibApi::setTrAttr(qxtdmapi_Handle handle, const char* trId, const char* attribute, const char* value) {
    qxerr::ThrowingStatus status;
    binding->setTrAttr(handle, trId, attribute, value, &status);
}

void DynlibApi::updateTrFromConfig(qxtdmapi_Handle handle, const char* trId) {
    qxerr::ThrowingStatus status;
    binding->updateTrFromConfig(handle, trId, &status);
}

} // namespace qxtidex
