#include "config/StdPathTable.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "support/ExitGate.h"
#include "support/Raise.h"
#include "support/ThrowingStatus.h"
#include "support/qxdynlib.h"
#include "support/qxkore/tStatus.h"

namespace qxpth {

namespace {

constexpr char kRelocationLibrary[] = "libqxrelocations.so.0";
constexpr int kRelocationBufferSize = 255;

struct Default {
    const char* name;
    const char* value;
};

// In table order; "lib32dir" is the same folder as "libdir".
constexpr Default kDefaults[] = {
    {"prefixdir", "/usr"},
    {"execprefixdir", "/usr"},
    {"bindir", "/usr/bin"},
    {"sbindir", "/usr/sbin"},
    {"libdir", "/usr/lib"},
    {"lib32dir", "/usr/lib"},
    {"lib64dir", "/usr/lib64"},
    {"nativelibdir", "/usr/lib64"},
    {"multiarchlibdir", "/usr/lib/x86_64-linux-gnu"},
    {"libexecdir", "/usr/libexec"},
    {"sharedstatedir", "/var/lib"},
    {"datarootdir", "/usr/share"},
    {"datadir", "/usr/share"},
    {"sysconfdir", "/etc"},
    {"localstatedir", "/var"},
    {"runstatedir", "/var/run"},
    {"includedir", "/usr/include"},
    {"docdir", "/usr/share/doc"},
    {"initddir", "/etc/init.d"},
};

void releaseJson(qxerr_Status& status) {
    if (status.capacity != 0 || status.json != nullptr) {
        status.reallocJson(&status, 0);
    }
}

// The table's texts report a failed allocation in the status passed along
// instead of throwing, so building the table at load never throws.
struct Text {
    char* data = nullptr;
    std::size_t length = 0;

    void assign(const char* text, std::size_t n, qxerr_Status& status) noexcept {
        if (status.code < 0) {
            return;
        }
        char* copy = static_cast<char*>(std::malloc(n + 1));
        if (copy == nullptr) {
            qxerr_setCode(&status, qxkoreerr_memoryFull);
            return;
        }
        std::memcpy(copy, text, n);
        copy[n] = '\0';
        std::free(data);
        data = copy;
        length = n;
    }
    void release() noexcept {
        std::free(data);
        data = nullptr;
        length = 0;
    }
};

}  // namespace

struct StdPathTable::StdPathEntry {
    Text name;
    Text defaultValue;
    Text currentValue;
};

// Never destroyed: a library loaded after an exit handler was registered
// would destroy it before that handler runs, which may still look up the
// configuration folder.
const StdPathTable& StdPathTable::instance(qxerr_Status& status) {
    static const StdPathTable* const table = new StdPathTable(kRelocationLibrary);
    qxerr_mergeStatus(&status, &table->status_, nullptr);
    return *table;
}

StdPathTable::StdPathTable(const char* relocationLibrary) : status_(QXERR_STATUS_INIT) {
    addDefaults(status_);

    // Without the library or its entry point the defaults stay, silently.
    qxerr_Status loadStatus = QXERR_STATUS_INIT;
    void* library = qxdynlib_load(relocationLibrary, RTLD_NOW | RTLD_GLOBAL, &loadStatus);
    getRelocatedDir_ = reinterpret_cast<GetRelocatedDir>(qxdynlib_getSymbol(library, "get_relocated_dir", &loadStatus));
    if (loadStatus.code >= 0 && getRelocatedDir_ != nullptr) {
        applyRelocations(status_);
    }
    getRelocatedDir_ = nullptr;
    if (library != nullptr) {
        qxdynlib_unload(library);
    }
    releaseJson(loadStatus);
}

StdPathTable::~StdPathTable() {
    for (std::size_t i = 0; i < count_; ++i) {
        entries_[i].name.release();
        entries_[i].defaultValue.release();
        entries_[i].currentValue.release();
    }
    std::free(entries_);
    releaseJson(status_);
}

void StdPathTable::addDefaults(qxerr_Status& status) {
    for (const Default& entry : kDefaults) {
        addEntry(entry.name, entry.value, status);
    }
}

void StdPathTable::addEntry(const char* name, const char* value, qxerr_Status& status) {
    if (status.code < 0) {
        return;
    }
    if (count_ == capacity_) {
        // Grows by half, to at least 8 entries.
        std::size_t capacity = capacity_ + capacity_ / 2;
        if (capacity < 8) {
            capacity = 8;
        }
        void* grown = std::realloc(entries_, capacity * sizeof(StdPathEntry));
        if (grown == nullptr) {
            qxerr_setCode(&status, qxkoreerr_memoryFull);
            return;
        }
        entries_ = static_cast<StdPathEntry*>(grown);
        capacity_ = capacity;
    }
    StdPathEntry& entry = *new (&entries_[count_++]) StdPathEntry();
    const std::size_t length = std::strlen(value);
    entry.name.assign(name, std::strlen(name), status);
    entry.defaultValue.assign(value, length, status);
    entry.currentValue.assign(value, length, status);
}

void StdPathTable::applyRelocations(qxerr_Status& status) {
    qxdynlib::ExitGate::FirstSteps library{qxdynlib::ExitGate::Library::relocation};
    for (std::size_t i = 0; i < count_ && status.code >= 0; ++i) {
        StdPathEntry& entry = entries_[i];
        // Zeroed, so that a library that claims a value without writing one
        // yields an empty text rather than stale bytes.
        char buffer[kRelocationBufferSize] = {};
        // A step into the relocation library (ExitGate); refused, the
        // default stays.
        const qxdynlib::ExitGate::PlatformCall step(library);
        const int result = step.admitted() ? getRelocatedDir_(entry.name.data, buffer, kRelocationBufferSize) : 0;
        if (result > 0) {
            // A library that fills the buffer without a NUL gives those
            // bytes and no more.
            entry.currentValue.assign(buffer, strnlen(buffer, sizeof buffer), status);
        } else if (result < 0) {
            qxerr_setCode(&status, qxkoreerr_resourceNotFound);
        }
    }
}

void StdPathTable::lookup(const char* name, std::string& output, qxerr_Status& status) const {
    if (status.code < 0) {
        return;
    }
    for (std::size_t i = 0; i < count_; ++i) {
        const StdPathEntry& entry = entries_[i];
        if (entry.name.data != nullptr && name != nullptr && std::strcmp(entry.name.data, name) == 0) {
            try {
                output.assign(entry.currentValue.data != nullptr ? entry.currentValue.data : "",
                              entry.currentValue.length);
            } catch (const std::bad_alloc&) {
                qxerr_setCode(&status, qxkoreerr_memoryFull);
            }
            return;
        }
    }
    TAMSA_STATUS(&status, qxkoreerr_osFault).add("func", "StdPathTable::lookup").add("name", name);
}

void getStdPath(std::string& output) {
    qxerr::ThrowingStatus status;
    const StdPathTable& table = StdPathTable::instance(status);
    std::string value;
    if (status.code == 0) {
        table.lookup("sharedstatedir", value, status);
    }
    output = value;
}

namespace {

// Built when the library is loaded; the outcome stays with the table.
[[maybe_unused]] const bool builtAtLoad = [] {
    qxerr_Status status = QXERR_STATUS_INIT;
    StdPathTable::instance(status);
    releaseJson(status);
    return true;
}();

}  // namespace

}  // namespace qxpth
