// Arbitrary bytes as two UTF-8 ranges, each in a heap block of exactly its
// size: decoding must stay inside the ranges, the comparison must be a
// consistent three-way order, and the folded texts equal where it finds them
// equal.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const size_t split = data[0] % size;
    const size_t leftSize = split;
    const size_t rightSize = size - 1 - split;
    std::unique_ptr<char[]> left(new char[leftSize]);
    std::unique_ptr<char[]> right(new char[rightSize]);
    std::memcpy(left.get(), data + 1, leftSize);
    std::memcpy(right.get(), data + 1 + leftSize, rightSize);
    const char* l = left.get();
    const char* r = right.get();

    const int forward = compareCaseFolded(l, l + leftSize, r, r + rightSize);
    const int backward = compareCaseFolded(r, r + rightSize, l, l + leftSize);
    if (forward < -1 || forward > 1 || forward != -backward) {
        std::abort();
    }
    if (compareCaseFolded(l, l + leftSize, l, l + leftSize) != 0) {
        std::abort();
    }
    // The folded texts are equal exactly where the comparison says so.
    if ((caseFolded({l, leftSize}) == caseFolded({r, rightSize})) != (forward == 0)) {
        std::abort();
    }
    for (const char* cursor = l; cursor < l + leftSize;) {
        const char* before = cursor;
        utf8DecodeNext(cursor, l + leftSize);
        if (cursor <= before || cursor > l + leftSize) {
            std::abort();
        }
    }
    return 0;
}
