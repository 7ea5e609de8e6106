// NUL-terminated 8-bit text with sizes that fit 32-bit counts.
#pragma once

#include <cstdint>

namespace qx::oskit {

class WideString;

class NarrowString {
public:
    NarrowString();
    explicit NarrowString(const char* text);  // NULL means empty
    NarrowString(const char* first, const char* last);
    // Converted to the current locale's character set; a character the set
    // lacks becomes "?".
    explicit NarrowString(const WideString& wide);
    NarrowString(const NarrowString& other);
    NarrowString(NarrowString&& other) noexcept;
    NarrowString& operator=(const NarrowString& other);
    NarrowString& operator=(NarrowString&& other) noexcept;
    ~NarrowString() { destroy(); }

    const char* data() const noexcept { return data_ != nullptr ? data_ : ""; }
    uint32_t size() const noexcept { return static_cast<uint32_t>(end_ - data_); }
    bool isEmpty() const noexcept { return end_ == data_; }

    void destroy() noexcept;

private:
    void assign(const char* first, const char* last);

    char* data_ = nullptr;
    char* end_ = nullptr;
    char* capacityEnd_ = nullptr;
};

}  // namespace qx::oskit
