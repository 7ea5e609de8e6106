#pragma once

// The graphical environment's runtime, as the test executables that have it
// provide it: handles are heap blocks, and every call is recorded.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "tamsa.h"

namespace hostruntime {

struct CleanupCall {
    tamsa_CleanupProc procedure;
    uintptr_t argument;
    int32_t mode;
};

struct State {
    std::vector<uint64_t> allocations;          // sizes asked of GwAllocZeroedHandle
    std::vector<uint64_t> resizes;              // sizes asked of GwResizeZeroedHandle
    std::vector<CleanupCall> cleanups;
    bool failAllocation = false;
    bool failResize = false;
    std::function<void()> duringResize;         // runs inside GwResizeZeroedHandle
};

State& state();
void reset();

// A handle as the environment would hand it out, holding text.
GwTextHandle makeHandle(const char* bytes, int32_t count);
void freeHandle(GwTextHandle handle);
std::size_t blockSize(GwTextHandle handle);

}  // namespace hostruntime
