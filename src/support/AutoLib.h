// Sole owner of one library handle from qxdynlib_load.
#pragma once

namespace qxdynlib {

class AutoLib {
public:
    AutoLib() noexcept = default;
    explicit AutoLib(void* handle) noexcept : handle_(handle) {}
    // Closes the handle when it is not NULL: the one close of its load.
    ~AutoLib();

    AutoLib(const AutoLib&) = delete;
    AutoLib& operator=(const AutoLib&) = delete;
    // Moving hands the handle over, so it is still closed exactly once.
    AutoLib(AutoLib&& other) noexcept;
    AutoLib& operator=(AutoLib&& other) noexcept;

    void* handle() const noexcept { return handle_; }
    // Takes ownership of a new handle, closing the one held before.
    void setHandle(void* handle) noexcept;
    // Gives the handle up without closing it.
    void* release() noexcept;

private:
    void* handle_ = nullptr;
};

}  // namespace qxdynlib
