/*
 * Implements the host's handle functions over the C heap and lets a test watch and steer them.
 * Allocation, resize and cleanup calls append to one shared State, whose flags make a call fail
 * and whose hook runs in mid-resize. A second shared table maps a live handle to its requested
 * size: allocation enters it, resize updates it and freeHandle removes it.
 */
#include "HostRuntime.h"

#include <cstdlib>
#include <cstring>
#include <map>

namespace hostruntime {

namespace {
std::map<GwTextHandle, std::size_t>& sizes() {
    static std::map<GwTextHandle, std::size_t> table;
    return table;
}

// The block is at least as large as GwTextBlock, but the table keeps the size asked for:
// makeHandle with count 5 records 9.
GwTextHandle allocate(std::size_t size) {
    auto* handle = static_cast<GwTextHandle>(std::malloc(sizeof(GwTextBlock*)));
    *handle = static_cast<GwTextBlock*>(std::calloc(1, size < sizeof(GwTextBlock) ? sizeof(GwTextBlock) : size));
    sizes()[handle] = size;
    return handle;
}
}  // namespace

State& state() {
    static State s;
    return s;
}

void reset() { state() = State{}; }

GwTextHandle makeHandle(const char* bytes, int32_t count) {
    GwTextHandle handle = allocate(sizeof(int32_t) + (count > 0 ? static_cast<std::size_t>(count) : 0));
    (*handle)->count = count;
    if (count > 0) {
        std::memcpy((*handle)->text, bytes, static_cast<std::size_t>(count));
    }
    return handle;
}

void freeHandle(GwTextHandle handle) {
    sizes().erase(handle);
    std::free(*handle);
    std::free(handle);
}

std::size_t blockSize(GwTextHandle handle) { return sizes().at(handle); }

}  // namespace hostruntime

extern "C" {

void* GwAllocZeroedHandle(uint64_t size) {
    hostruntime::state().allocations.push_back(size);
    if (hostruntime::state().failAllocation) {
        return nullptr;
    }
    return hostruntime::allocate(size);
}

int32_t GwResizeZeroedHandle(void* handle, uint64_t size) {
    auto& s = hostruntime::state();
    s.resizes.push_back(size);
    if (s.duringResize) {
        s.duringResize();
    }
    // The hook has run by now and the handle is still untouched, so a refused resize leaves the
    // block and its recorded size as they were.
    if (s.failResize) {
        return -1;
    }
    auto text = static_cast<GwTextHandle>(handle);
    const std::size_t old = hostruntime::sizes().at(text);
    auto* block = static_cast<char*>(std::realloc(*text, size < sizeof(GwTextBlock) ? sizeof(GwTextBlock) : size));
    // realloc leaves the added bytes undefined; growing from 4 to 9 clears bytes 4 to 8.
    if (size > old) {
        std::memset(block + old, 0, size - old);
    }
    *text = reinterpret_cast<GwTextBlock*>(block);
    hostruntime::sizes()[text] = size;
    return 0;
}

void GwCopyBytes(const void* source, void* destination, uint64_t count) { std::memmove(destination, source, count); }

int32_t GwRegisterCleanup(tamsa_CleanupProc procedure, uintptr_t argument, int32_t mode) {
    hostruntime::state().cleanups.push_back({procedure, argument, mode});
    return 0;
}

}  // extern "C"
