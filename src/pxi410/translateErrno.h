#pragma once

// The status of a failed request to the timing card's kernel driver, shared
// by the device and the terminal proxies.

#include <cerrno>
#include <cstdint>

#include "support/Raise.h"

namespace tamsa::pxi410 {

// The status for the calling thread's errno; an errno the driver does not
// document (0 included) is tamsaerr_internalSoftware.
int32_t translateErrno() noexcept;

// Adds the errno's "internal_error" and the "tamsa_debug" naming `func` to
// a fresh status without debug object, and throws it.
[[noreturn]] void raiseErrnoStatus(qxerr::Raiser& raiser, int err, const char* func);

}  // namespace tamsa::pxi410

// Throws the errno status of the system call that just failed, with the
// location of the site that expands it. errno is taken before anything else
// runs.
#define TAMSA_PXI410_RAISE_ERRNO(func)                                                          \
    do {                                                                                        \
        const int pxi410Errno_ = errno;                                                         \
        auto pxi410Raiser_ = TAMSA_RAISE_AS(nullptr, tamsa::pxi410::translateErrno());          \
        ::tamsa::pxi410::raiseErrnoStatus(pxi410Raiser_, pxi410Errno_, (func));                 \
    } while (false)
