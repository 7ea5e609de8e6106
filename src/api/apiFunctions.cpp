// The exported dispatchers and stubs of the operation list, and the four
// dispatchers that convert a text result or a host text handle.

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "api/ApiFrame.h"
#include "api/Globals.h"
#include "api/GwRuntime.h"
#include "api/Session.h"
#include "support/Raise.h"

// A dispatcher finds the session and calls its operation outside the
// registry lock; the copied reference keeps the session alive for the call.
#define TAMSA_API_DISPATCH(name, exportName, params)                                     \
    TAMSA_EXPORT ViStatus tamsa_##exportName(ViSession vi TAMSA_PARAM_DECLS_AFTER(params)) { \
        return tamsa::apiFrame([&] {                                                     \
            tamsa::getSessionDB().getSession(vi)->name(TAMSA_PARAM_NAMES(params));       \
            return VI_SUCCESS;                                                           \
        });                                                                              \
    }
// A stub reads neither the handle nor its arguments and touches nothing
// shared, so it answers even after a failed set-up.
#define TAMSA_API_STUB(name, exportName, params)                                            \
    TAMSA_EXPORT ViStatus tamsa_##exportName(ViSession TAMSA_PARAM_TYPES_AFTER(params)) {    \
        return tamsa::apiFrame([] { return tamsaerr_featureNotSupported; });                \
    }
#define TAMSA_API_TEXT(name, exportName, params)
#define TAMSA_API_INTERNAL(name, exportName, params)
#define TAMSA_OPERATION(name, exportName, form, fallback, params) TAMSA_API_##form(name, exportName, params)
#include "api/SessionOperations.def"
#undef TAMSA_OPERATION

namespace {

// The text protocol of the character-buffer dispatchers: a size query
// returns the needed size, the text's length and its NUL; otherwise the
// buffer receives the text and NUL bytes up to bufferSize.
ViStatus copyTextOut(const std::string& text, bool sizeQuery, ViInt32 bufferSize, ViChar* buffer,
                     const char* func) {
    const std::size_t needed = text.size() + 1;
    if (sizeQuery) {
        return static_cast<ViStatus>(needed);
    }
    // A negative size is no room at all, not a huge one.
    if (buffer == nullptr || bufferSize < 0 || static_cast<std::size_t>(bufferSize) < needed) {
        TAMSA_RAISE(tamsaerr_invParameter).add("func", func).raise();
    }
    std::strncpy(buffer, text.c_str(), static_cast<std::size_t>(bufferSize));
    return VI_SUCCESS;
}

bool hostTextRuntimePresent() {
    return GwAllocZeroedHandle != nullptr && GwResizeZeroedHandle != nullptr && GwCopyBytes != nullptr;
}

// The session behind a host-text-handle call. Outside the graphical
// environment there are no host handles, and the runtime's functions are
// never called.
std::shared_ptr<tamsa::Session> sessionForHostText(ViSession vi, const char* func) {
    auto session = tamsa::getSessionDB().getSession(vi);
    if (!hostTextRuntimePresent()) {
        TAMSA_RAISE(tamsaerr_featureNotSupported).add("func", func).add("msg", "host runtime absent").raise();
    }
    return session;
}

}  // namespace

TAMSA_EXPORT ViStatus tamsa_GetTimeReferenceNames(ViSession vi, ViInt32 bufferSize, ViChar* names) {
    return tamsa::apiFrame([&] {
        auto session = tamsa::getSessionDB().getSession(vi);
        std::string text;
        session->getTimeReferenceNames(text);
        const bool sizeQuery = bufferSize == 0 && (names == nullptr || names[0] == '\0');
        return copyTextOut(text, sizeQuery, bufferSize, names, "tamsa_GetTimeReferenceNames");
    });
}

TAMSA_EXPORT ViStatus tamsa_GetAttributeViString(ViSession vi, ViConstString terminalName, ViAttr attribute,
                                                 ViInt32 bufferSize, ViChar* value) {
    return tamsa::apiFrame([&] {
        auto session = tamsa::getSessionDB().getSession(vi);
        std::string text;
        session->getAttributeViString(terminalName, attribute, text);
        const bool sizeQuery = bufferSize == 0 && value == nullptr;
        return copyTextOut(text, sizeQuery, bufferSize, value, "tamsa_GetAttributeViString");
    });
}

TAMSA_EXPORT ViStatus tamsa_GetAttributeGwTextHandle(ViSession vi, ViConstString activeItem, ViAttr attribute,
                                                     GwTextHandle* value) {
    static constexpr const char* func = "tamsa_GetAttributeGwTextHandle";
    return tamsa::apiFrame([&] {
        auto session = sessionForHostText(vi, func);
        std::string text;
        session->getAttributeViString(activeItem, attribute, text);
        const uint64_t blockSize = text.size() + sizeof(ViInt32);
        if (value == nullptr) {
            TAMSA_RAISE(tamsaerr_invParameter).add("func", func).raise();
        }
        if (*value != nullptr) {
            if (GwResizeZeroedHandle(*value, blockSize) != 0) {
                TAMSA_RAISE(tamsaerr_allocationFailed).add("func", func).raise();
            }
        } else {
            void* handle = GwAllocZeroedHandle(blockSize);
            if (handle == nullptr) {
                TAMSA_RAISE(tamsaerr_allocationFailed).add("func", func).raise();
            }
            *value = static_cast<GwTextHandle>(handle);
        }
        GwTextBlock* block = **value;
        block->count = static_cast<ViInt32>(text.size());
        GwCopyBytes(text.data(), block->text, text.size());
        return VI_SUCCESS;
    });
}

TAMSA_EXPORT ViStatus tamsa_SetAttributeGwTextHandle(ViSession vi, ViConstString activeItem, ViAttr attribute,
                                                     GwTextHandle* value) {
    static constexpr const char* func = "tamsa_SetAttributeGwTextHandle";
    return tamsa::apiFrame([&] {
        auto session = sessionForHostText(vi, func);
        if (value == nullptr || *value == nullptr || **value == nullptr) {
            TAMSA_RAISE(tamsaerr_invParameter).add("func", func).raise();
        }
        const GwTextBlock* block = **value;
        if (block->count < 0) {
            throw std::length_error("negative text count in host text handle");
        }
        const std::string text(block->text, static_cast<std::size_t>(block->count));
        session->setAttributeViString(activeItem, attribute, text.c_str());
        return VI_SUCCESS;
    });
}

// No session has ViSession-valued attributes.
TAMSA_EXPORT ViStatus tamsa_GetAttributeViSession(ViSession, ViConstString, ViAttr, ViSession*) {
    return tamsa::apiFrame([] { return VI_SUCCESS; });
}

TAMSA_EXPORT ViStatus tamsa_SetAttributeViSession(ViSession, ViConstString, ViAttr, ViSession) {
    return tamsa::apiFrame([] { return VI_SUCCESS; });
}
