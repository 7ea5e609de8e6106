// Growable text of wchar_t, always NUL-terminated in storage, with sizes
// that fit 32-bit counts. Storage comes from malloc/realloc/free.
#pragma once

#include <cstdint>
#include <cwchar>

namespace qx::oskit {

class WideString {
public:
    static constexpr uint32_t npos = 0xFFFFFFFFu;

    WideString();
    explicit WideString(const wchar_t* text);  // NULL means empty
    WideString(const wchar_t* first, const wchar_t* last);
    WideString(uint32_t count, wchar_t fill);
    WideString(const WideString& left, const WideString& right);  // concatenation
    WideString(const WideString& other);
    WideString(WideString&& other) noexcept;
    WideString& operator=(const WideString& other);
    WideString& operator=(WideString&& other) noexcept;
    ~WideString() { destroy(); }

    WideString& append(const wchar_t* first, const wchar_t* last);
    WideString& append(const wchar_t* text);  // NULL: no change
    WideString& append(const WideString& other) { return append(other.begin(), other.end()); }

    uint32_t size() const noexcept { return static_cast<uint32_t>(end_ - begin_); }
    bool isEmpty() const noexcept { return end_ == begin_; }
    uint32_t capacity() const noexcept { return static_cast<uint32_t>(capacityEnd_ - begin_); }
    const wchar_t* begin() const noexcept { return begin_; }
    const wchar_t* end() const noexcept { return end_; }
    const wchar_t* c_str() const noexcept { return begin_ != nullptr ? begin_ : L""; }

    // Position of the last occurrence of the needle that starts at or
    // before start; npos when there is none.
    uint32_t rfind(const WideString& needle, uint32_t start = npos) const noexcept;
    uint32_t rfind(const wchar_t* needle, uint32_t start = npos) const;

    // Frees the storage; the object is left empty without storage.
    void destroy() noexcept;

private:
    void allocateExactly(uint32_t count);
    void grow(uint32_t needed);

    wchar_t* begin_ = nullptr;
    wchar_t* end_ = nullptr;
    wchar_t* capacityEnd_ = nullptr;
};

}  // namespace qx::oskit
