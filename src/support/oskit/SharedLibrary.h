// A shared library loaded through the system's dynamic loader.
#pragma once

#include "support/oskit/NarrowString.h"
#include "support/oskit/WideString.h"

namespace qx::oskit::osdep {

class SharedLibrary {
public:
    // Stores libraryFileName(name) and loads it (RTLD_NOW | RTLD_GLOBAL).
    // A library that cannot be loaded raises nothing; isLoaded() tells.
    SharedLibrary(const WideString& name, bool unloadOnDestroy);
    // Loads the file at the path as it is given: a path the loader reports
    // is bytes in no known character set, which a wide name cannot carry.
    // Its name() is empty.
    SharedLibrary(const NarrowString& path, bool unloadOnDestroy);
    virtual ~SharedLibrary();

    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    virtual void unload();
    virtual void load();

    bool isLoaded() const noexcept { return handle_ != nullptr; }
    const WideString& name() const noexcept { return name_; }

    // Address of the symbol. A required symbol that cannot be had throws
    // PosixError with the loader's message; an optional one gives NULL.
    void* getSymbol(const char* symbol, bool optional = false);
    void* getSymbol(const wchar_t* symbol, bool optional = false);

    // foo -> libfoo.so, /opt/x/foo -> /opt/x/libfoo.so; a name that ends in
    // "/" or whose last component has a "." is kept as it is.
    static WideString libraryFileName(const WideString& name);

private:
    WideString name_;
    NarrowString fileName_;
    void* handle_ = nullptr;
    bool unloadOnDestroy_;
};

}  // namespace qx::oskit::osdep
