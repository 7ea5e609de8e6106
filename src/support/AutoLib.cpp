#include "support/AutoLib.h"

#include <utility>

#include "support/qxdynlib.h"

namespace qxdynlib {

AutoLib::~AutoLib() {
    if (handle_ != nullptr) {
        qxdynlib_unload(handle_);
    }
}

AutoLib::AutoLib(AutoLib&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

AutoLib& AutoLib::operator=(AutoLib&& other) noexcept {
    if (this != &other) {
        setHandle(std::exchange(other.handle_, nullptr));
    }
    return *this;
}

void AutoLib::setHandle(void* handle) noexcept {
    // Each handle given here stands for one load, even when the loader
    // returned the same value again, so the previous one is always closed.
    void* previous = std::exchange(handle_, handle);
    if (previous != nullptr) {
        qxdynlib_unload(previous);
    }
}

void* AutoLib::release() noexcept { return std::exchange(handle_, nullptr); }

}  // namespace qxdynlib
