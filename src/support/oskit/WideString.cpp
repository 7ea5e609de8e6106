/*
 * Stores wide text in one malloc block tracked by three pointers: its start, the end of the text
 * and the end of the capacity. Constructors that build text allocate for its exact length, while
 * append enlarges the block through grow, which tries to leave room to spare. The terminator is
 * written at end_, which may equal capacityEnd_, so a block must hold one character more than its
 * capacity. Moving and destroy leave all three pointers null; such an object reads as empty and
 * can still be appended to or assigned.
 */
#include "support/oskit/WideString.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "support/oskit/SafeInteger.h"

namespace qx::oskit {

namespace {

constexpr uint32_t kCharSize = sizeof(wchar_t);

uint32_t rangeCount(const wchar_t* first, const wchar_t* last) {
    return toCount(static_cast<std::size_t>(last - first));
}

}  // namespace

WideString::WideString() { allocateExactly(0); }

// Null text becomes the range null to null, which counts as 0 characters, so wcslen never sees a
// null pointer.
WideString::WideString(const wchar_t* text) : WideString(text, text != nullptr ? text + std::wcslen(text) : text) {}

WideString::WideString(const wchar_t* first, const wchar_t* last) {
    const uint32_t count = rangeCount(first, last);
    allocateExactly(count);
    // A copy of a moved-from object arrives here with null pointers, which memcpy must not be
    // given even for zero bytes.
    if (count != 0) {
        std::memcpy(begin_, first, count * sizeof(wchar_t));
    }
    end_ = begin_ + count;
    *end_ = 0;
}

WideString::WideString(uint32_t count, wchar_t fill) {
    allocateExactly(count);
    for (uint32_t i = 0; i < count; ++i) {
        begin_[i] = fill;
    }
    end_ = begin_ + count;
    *end_ = 0;
}

WideString::WideString(const WideString& left, const WideString& right) {
    // Widening to size_t before adding keeps the sum of two 32-bit sizes from wrapping before
    // toCount sees it.
    const uint32_t count = toCount(static_cast<std::size_t>(left.size()) + right.size());
    allocateExactly(count);
    if (left.size() != 0) {
        std::memcpy(begin_, left.begin_, left.size() * sizeof(wchar_t));
    }
    if (right.size() != 0) {
        std::memcpy(begin_ + left.size(), right.begin_, right.size() * sizeof(wchar_t));
    }
    end_ = begin_ + count;
    *end_ = 0;
}

WideString::WideString(const WideString& other) : WideString(other.begin_, other.end_) {}

WideString::WideString(WideString&& other) noexcept
    : begin_(std::exchange(other.begin_, nullptr)),
      end_(std::exchange(other.end_, nullptr)),
      capacityEnd_(std::exchange(other.capacityEnd_, nullptr)) {}

WideString& WideString::operator=(const WideString& other) {
    if (this != &other) {
        // The copy is made first, so if its allocation throws, this object still holds its old
        // text.
        WideString copy(other);
        *this = std::move(copy);
    }
    return *this;
}

WideString& WideString::operator=(WideString&& other) noexcept {
    // Without this test a self-move would free the very block it is about to take over.
    if (this != &other) {
        destroy();
        begin_ = std::exchange(other.begin_, nullptr);
        end_ = std::exchange(other.end_, nullptr);
        capacityEnd_ = std::exchange(other.capacityEnd_, nullptr);
    }
    return *this;
}

// Overwrites the pointers without freeing anything, so it may run only on an object that owns no
// block yet.
void WideString::allocateExactly(uint32_t count) {
    const uint32_t bytes = storageBytes(count, kCharSize);
    auto* storage = static_cast<wchar_t*>(std::malloc(bytes));
    if (storage == nullptr) {
        throw std::bad_alloc();
    }
    begin_ = storage;
    end_ = storage;
    capacityEnd_ = storage + count;
    *storage = 0;
}

// Needs the wanted length without the terminator. It first tries twice that length: for 10
// characters it asks for 8 * 10 + 4 = 84 bytes, which is 21 four-byte characters, giving a
// capacity of 20 and a terminator. If that is too large or fails, it asks for the exact length.
void WideString::grow(uint32_t needed) {
    // Read before realloc, because end_ points into the old block and has to be rebuilt from this
    // count.
    const uint32_t count = size();
    void* storage = nullptr;
    uint32_t capacityChars = 0;
    if (static_cast<int32_t>(needed) >= 0 && 8ull * needed <= 0xFFFFFFFAull) {
        storage = std::realloc(begin_, 8ull * needed + kCharSize);
        capacityChars = 2 * needed;
    }
    if (storage == nullptr) {
        const uint32_t bytes = storageBytes(checkNeeded(needed), kCharSize);
        // A failed realloc leaves the old block valid, so begin_ can be passed again, and the text
        // survives if this attempt throws too.
        storage = std::realloc(begin_, bytes);
        if (storage == nullptr) {
            throw std::bad_alloc();
        }
        capacityChars = needed;
    }
    begin_ = static_cast<wchar_t*>(storage);
    end_ = begin_ + count;
    capacityEnd_ = begin_ + capacityChars;
}

WideString& WideString::append(const wchar_t* first, const wchar_t* last) {
    const uint32_t length = rangeCount(first, last);
    if (length == 0) {
        return *this;
    }
    if (static_cast<uint32_t>(capacityEnd_ - end_) < length) {
        const uint32_t count = size();
        storageBytes(count, kCharSize);
        const uint32_t needed = toCount(static_cast<std::size_t>(count) + length);
        storageBytes(needed, kCharSize);
        // The source may lie in our own storage, which realloc may move.
        const auto address = reinterpret_cast<std::uintptr_t>(first);
        const bool ownText = begin_ != nullptr && address >= reinterpret_cast<std::uintptr_t>(begin_) &&
                             address <= reinterpret_cast<std::uintptr_t>(capacityEnd_);
        // Kept as an index because the address goes stale when the block moves. Appending "ab" to
        // itself at capacity 2 needs 4, grows to 8 and reads again from index 0.
        const std::ptrdiff_t offset = ownText ? first - begin_ : 0;
        grow(needed);
        if (ownText) {
            first = begin_ + offset;
        }
    }
    std::memmove(end_, first, length * sizeof(wchar_t));
    end_ += length;
    *end_ = 0;
    return *this;
}

WideString& WideString::append(const wchar_t* text) {
    if (text == nullptr) {
        return *this;
    }
    return append(text, text + std::wcslen(text));
}

// Tries positions downwards from the smaller of start and size minus needle length. In "abcab",
// "ab" is found at 3; with start 2, positions 2 and 1 fail and 0 is returned. An empty needle
// matches at the first position tried.
uint32_t WideString::rfind(const WideString& needle, uint32_t start) const noexcept {
    const uint32_t count = size();
    const uint32_t length = needle.size();
    if (length > count) {
        return npos;
    }
    uint32_t position = count - length;
    if (start < position) {
        position = start;
    }
    for (;;) {
        if (length == 0 || std::wmemcmp(begin_ + position, needle.begin_, length) == 0) {
            return position;
        }
        // The position is unsigned, so it must be tested before the decrement, or it would wrap
        // past 0.
        if (position == 0) {
            return npos;
        }
        --position;
    }
}

// The temporary needle allocates, so unlike the other overload this one can throw. A null needle
// is searched for as empty text.
uint32_t WideString::rfind(const wchar_t* needle, uint32_t start) const { return rfind(WideString(needle), start); }

void WideString::destroy() noexcept {
    std::free(begin_);
    begin_ = nullptr;
    end_ = nullptr;
    capacityEnd_ = nullptr;
}

}  // namespace qx::oskit
