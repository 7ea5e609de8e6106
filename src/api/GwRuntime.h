#pragma once

// The graphical environment's runtime, resolved from the process that loads
// the library. The functions are weak imports: outside the environment they
// are absent, their addresses are NULL and they must not be called.

#include <cstdint>

#include "tamsa.h"

extern "C" {
__attribute__((weak)) void* GwAllocZeroedHandle(uint64_t size);
__attribute__((weak)) int32_t GwResizeZeroedHandle(void* handle, uint64_t size);
__attribute__((weak)) void GwCopyBytes(const void* source, void* destination, uint64_t count);
__attribute__((weak)) int32_t GwRegisterCleanup(tamsa_CleanupProc procedure, uintptr_t argument, int32_t mode);
}
