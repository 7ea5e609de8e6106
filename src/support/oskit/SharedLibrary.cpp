/*
 * Wraps one handle of the dynamic loader. The constructors settle the file name and load at once,
 * getSymbol looks names up through the handle, and unload or the destructor gives it back. dlopen,
 * dlsym and dlclose run only when their ExitGate step is admitted. A failed or refused load leaves
 * the handle null, which getSymbol reports when a required symbol is asked for.
 */
#include "support/oskit/SharedLibrary.h"

#include <dlfcn.h>

#include "support/ExitGate.h"
#include "support/oskit/NarrowString.h"
#include "support/oskit/PosixError.h"

namespace qx::oskit::osdep {

namespace {

NarrowString loaderMessage() {
    // dlerror forgets its message once read and may reuse the storage, so the text is copied at
    // once; null becomes empty text.
    const char* message = dlerror();
    return NarrowString(message);
}

// Loads, look-ups and unloads are steps into a platform library, as for
// every library loaded at run time (support/qxdynlib.cpp).
void close(void*& handle) {
    const qxdynlib::ExitGate::PlatformCall step(qxdynlib::ExitGate::PlatformCall::Teardown::moves);
    if (step.admitted()) {
        dlclose(handle);
    }
    // Cleared even when the step was refused, so a later unload or the destructor does not try
    // again.
    handle = nullptr;
}

}  // namespace

// fileName_ is converted from name_, so name_ has to stay declared before it in the class.
SharedLibrary::SharedLibrary(const WideString& name, bool unloadOnDestroy)
    : name_(libraryFileName(name)), fileName_(name_), unloadOnDestroy_(unloadOnDestroy) {
    SharedLibrary::load();
}

SharedLibrary::SharedLibrary(const NarrowString& path, bool unloadOnDestroy)
    : fileName_(path), unloadOnDestroy_(unloadOnDestroy) {
    SharedLibrary::load();
}

SharedLibrary::~SharedLibrary() {
    // Without unloadOnDestroy the library stays loaded after the object is gone, unless unload was
    // called.
    if (unloadOnDestroy_ && handle_ != nullptr) {
        close(handle_);
    }
}

void SharedLibrary::unload() {
    if (handle_ != nullptr) {
        close(handle_);
    }
}

void SharedLibrary::load() {
    // A second load would take a second reference that no unload releases.
    if (handle_ != nullptr || fileName_.isEmpty()) {
        return;
    }
    const qxdynlib::ExitGate::PlatformCall step(qxdynlib::ExitGate::PlatformCall::Teardown::moves,
                                                qxdynlib::ExitGate::libraryNamed(fileName_.data()));
    if (step.admitted()) {
        handle_ = dlopen(fileName_.data(), RTLD_NOW | RTLD_GLOBAL);
    }
}

void* SharedLibrary::getSymbol(const char* symbol, bool optional) {
    if (handle_ == nullptr) {
        if (optional) {
            return nullptr;
        }
        throw PosixError(__FILE__, __LINE__, loaderMessage(), 0);
    }
    const qxdynlib::ExitGate::PlatformCall step;
    // Drops any older loader error, so that a message read after dlsym fails belongs to this
    // look-up.
    dlerror();
    void* address = step.admitted() ? dlsym(handle_, symbol) : nullptr;
    // A symbol whose address is null counts as not found.
    if (address != nullptr) {
        return address;
    }
    if (optional) {
        // Clears the message of the failed look-up, so that a later dlerror does not return it.
        dlerror();
        return nullptr;
    }
    throw PosixError(__FILE__, __LINE__, loaderMessage(), 0);
}

void* SharedLibrary::getSymbol(const wchar_t* symbol, bool optional) {
    // The narrow text must be a named object, since getSymbol reads its bytes through a plain
    // pointer.
    const NarrowString narrow{WideString(symbol)};
    return getSymbol(narrow.data(), optional);
}

WideString SharedLibrary::libraryFileName(const WideString& name) {
    if (name.isEmpty()) {
        return name;
    }
    const uint32_t slash = name.rfind(L"/");
    const wchar_t* component = slash == WideString::npos ? name.begin() : name.begin() + slash + 1;
    const WideString last(component, name.end());
    // Only the last component is tested for a dot: "/opt/v1.2/foo" becomes "/opt/v1.2/libfoo.so",
    // while "foo.1" is returned unchanged.
    if (last.isEmpty() || last.rfind(L".") != WideString::npos) {
        return name;
    }
    WideString result;
    if (slash != WideString::npos) {
        // The directory is the text before the last run of "/".
        uint32_t directoryEnd = slash;
        // For "/opt//foo" the last slash is at 5 and the end moves back to 4, giving
        // "/opt/libfoo.so". For "/foo" the directory is empty and only the slash is added.
        while (directoryEnd != 0 && name.begin()[directoryEnd - 1] == L'/') {
            --directoryEnd;
        }
        result.append(name.begin(), name.begin() + directoryEnd);
        result.append(L"/");
    }
    result.append(L"lib");
    result.append(last);
    result.append(L".so");
    return result;
}

}  // namespace qx::oskit::osdep
