// Raw remote calls on the simulated router: the call block built by hand
// and one ioctl, so the model is tested without the library's proxy.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "unit/pxie220t/RemoteCallLayouts.h"

namespace routerclient {

struct CallBlock {
    uint64_t inBuffer;
    uint64_t outBuffer;
    uint32_t inSize;
    uint32_t outSize;
    uint64_t bytesReturned;
};

inline const remotecalls::Layout& layoutOf(uint32_t id) {
    for (const auto& layout : remotecalls::layouts())
        if (layout.id == id) return layout;
    static const remotecalls::Layout none{};
    return none;
}

struct Answer {
    int err = 0;  // errno of a failed ioctl
    std::vector<uint8_t> out;
    uint64_t bytesReturned = 0;
    const remotecalls::Layout* layout = nullptr;

    uint64_t field(size_t k) const {
        uint64_t value = 0;
        memcpy(&value, out.data() + layout->out[k].offset, layout->out[k].size);
        return value;
    }
    int32_t status() const { return static_cast<int32_t>(field(layout->out.size() - 1)); }
};

// One call with the input fields given in order (the running status last
// is added); the sizes come from the protocol's layout.
inline Answer call(int fd, uint32_t id, std::initializer_list<uint64_t> args = {}, int32_t running = 0) {
    const remotecalls::Layout& layout = layoutOf(id);
    std::vector<uint8_t> in(layout.inSize, 0);
    size_t k = 0;
    for (uint64_t value : args) {
        memcpy(in.data() + layout.in[k].offset, &value, layout.in[k].size);
        ++k;
    }
    memcpy(in.data() + layout.in.back().offset, &running, sizeof running);
    Answer answer;
    answer.layout = &layout;
    answer.out.assign(layout.outSize, 0xEE);
    CallBlock block{reinterpret_cast<uintptr_t>(in.data()), reinterpret_cast<uintptr_t>(answer.out.data()),
                    layout.inSize, layout.outSize, 0};
    if (ioctl(fd, id, &block) == -1) answer.err = errno;
    answer.bytesReturned = block.bytesReturned;
    return answer;
}

// A call with blocks of any size: the errno, or 0.
inline int rawCall(int fd, uint32_t id, const void* in, uint32_t inSize, void* out, uint32_t outSize) {
    CallBlock block{reinterpret_cast<uintptr_t>(in), reinterpret_cast<uintptr_t>(out), inSize, outSize, 0};
    return ioctl(fd, id, &block) == -1 ? errno : 0;
}

}  // namespace routerclient
