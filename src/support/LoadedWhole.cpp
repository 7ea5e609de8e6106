// Linked behind the rest of the library (src/CMakeLists.txt), so that its
// initialiser, the last of them in the library's list, marks the end of its
// load.
#include "support/LoadedWhole.h"

#include <atomic>

namespace qxdynlib {

namespace {

// Constant, so that a process forked before any initialiser ran reads it
// unset.
constinit std::atomic<bool> whole{false};

__attribute__((constructor)) void markLoadEnd() { whole.store(true, std::memory_order_release); }

}  // namespace

bool loadedWhole() noexcept { return whole.load(std::memory_order_acquire); }

}  // namespace qxdynlib
