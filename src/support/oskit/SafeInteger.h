// The size rule of the layer's texts: a length is an unsigned 32-bit count
// and (count + 1) x character size must fit in 32 bits. Violations throw
// qx::oskit::exception::OutOfRange.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::oskit {

// A length that does not fit 32 bits at all.
uint32_t toCount(std::size_t length);
// count + 1, checked.
uint32_t countWithTerminator(uint32_t count);
// (count + 1) x charSize bytes, checked.
uint32_t storageBytes(uint32_t count, uint32_t charSize);
// A needed size while growing, which must not be negative as a signed value.
uint32_t checkNeeded(uint32_t needed);

}  // namespace qx::oskit
