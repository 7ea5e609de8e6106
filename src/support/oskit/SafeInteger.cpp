/*
 * Checks sizes before they are narrowed or used to allocate, so that a 32-bit value cannot wrap
 * unnoticed.
 */
#include "support/oskit/SafeInteger.h"

#include <limits>

#include "support/oskit/OutOfRange.h"

namespace qx::oskit {

uint32_t toCount(std::size_t length) {
    if (length > std::numeric_limits<uint32_t>::max()) {
        throw exception::OutOfRange(__FILE__, __LINE__);
    }
    return static_cast<uint32_t>(length);
}

uint32_t countWithTerminator(uint32_t count) {
    if (count == std::numeric_limits<uint32_t>::max()) {
        throw exception::OutOfRange(__FILE__, __LINE__);
    }
    return count + 1;
}

uint32_t storageBytes(uint32_t count, uint32_t charSize) {
    // The product is formed in 64 bits: count 0x3FFFFFFF with 4-byte characters gives 0x100000000,
    // which 32 bits would turn into 0.
    const uint64_t bytes = static_cast<uint64_t>(countWithTerminator(count)) * charSize;
    if (bytes > std::numeric_limits<uint32_t>::max()) {
        throw exception::OutOfRange(__FILE__, __LINE__);
    }
    return static_cast<uint32_t>(bytes);
}

uint32_t checkNeeded(uint32_t needed) {
    // Values from 0x80000000 up are negative when signed, so 0x7FFFFFFF is the largest accepted.
    if (static_cast<int32_t>(needed) < 0) {
        throw exception::OutOfRange(__FILE__, __LINE__);
    }
    return needed;
}

}  // namespace qx::oskit
