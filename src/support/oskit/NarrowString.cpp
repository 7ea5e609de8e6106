/*
 * Owns malloc'ed byte text through three pointers: the start, the end, where the NUL stands, and
 * the end of the capacity. Constructors other than the move allocate a buffer even for empty text,
 * so the pointers are null only after a move or destroy. Wide text is converted by IConv straight
 * into the new buffer.
 */
#include "support/oskit/NarrowString.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "support/oskit/IConv.h"
#include "support/oskit/SafeInteger.h"
#include "support/oskit/WideString.h"

namespace qx::oskit {

namespace {

char* allocateBytes(uint32_t count) {
    // storageBytes adds the terminator, so a count of 5 allocates 6 bytes.
    auto* storage = static_cast<char*>(std::malloc(storageBytes(count, 1)));
    if (storage == nullptr) {
        throw std::bad_alloc();
    }
    return storage;
}

}  // namespace

NarrowString::NarrowString() { assign(nullptr, nullptr); }

NarrowString::NarrowString(const char* text) { assign(text, text != nullptr ? text + std::strlen(text) : text); }

NarrowString::NarrowString(const char* first, const char* last) { assign(first, last); }

NarrowString::NarrowString(const WideString& wide) {
    if (wide.isEmpty()) {
        assign(nullptr, nullptr);
        return;
    }
    // At most four bytes per wide character in any target set we meet.
    const uint32_t room = toCount(4ull * wide.size());
    // Three wide characters give a room of 12 and 13 allocated bytes, so the NUL fits even when
    // the output fills the room.
    char* storage = allocateBytes(room);
    char* cursor = storage;
    // The destructor does not run for a constructor that throws, so the buffer has to be freed
    // here.
    try {
        osdep::IConv::convert(wide.begin(), wide.end(), cursor, storage + room, "");
    } catch (...) {
        std::free(storage);
        throw;
    }
    *cursor = 0;
    data_ = storage;
    end_ = cursor;
    capacityEnd_ = storage + room;
}

NarrowString::NarrowString(const NarrowString& other) { assign(other.data_, other.end_); }

NarrowString::NarrowString(NarrowString&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      end_(std::exchange(other.end_, nullptr)),
      capacityEnd_(std::exchange(other.capacityEnd_, nullptr)) {}

NarrowString& NarrowString::operator=(const NarrowString& other) {
    if (this != &other) {
        // The copy is made before the old text is given up, so a failed allocation leaves this
        // object unchanged.
        NarrowString copy(other);
        *this = std::move(copy);
    }
    return *this;
}

NarrowString& NarrowString::operator=(NarrowString&& other) noexcept {
    // Without this test, a self-move would free the text and then keep null pointers.
    if (this != &other) {
        destroy();
        data_ = std::exchange(other.data_, nullptr);
        end_ = std::exchange(other.end_, nullptr);
        capacityEnd_ = std::exchange(other.capacityEnd_, nullptr);
    }
    return *this;
}

// Does not free an earlier buffer, so it is called only from constructors, where none is held yet.
void NarrowString::assign(const char* first, const char* last) {
    const uint32_t count = toCount(static_cast<std::size_t>(last - first));
    char* storage = allocateBytes(count);
    // An empty range may be two null pointers, which memcpy must not be given.
    if (first != last) {
        std::memcpy(storage, first, count);
    }
    storage[count] = 0;
    data_ = storage;
    end_ = storage + count;
    capacityEnd_ = end_;
}

void NarrowString::destroy() noexcept {
    std::free(data_);
    data_ = nullptr;
    end_ = nullptr;
    capacityEnd_ = nullptr;
}

}  // namespace qx::oskit
