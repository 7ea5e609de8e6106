#pragma once

// The end of one time-stamping use as its reads see it. A read waits on
// the descriptor beside the terminal's own, and the descriptor turns
// readable once the use has ended, so that no read sleeps through the end
// of its use; a read takes records only while it keeps the use open, so
// that none takes a record once the end has begun, however the records of
// a later use of the terminal race it.

#include <mutex>

namespace tamsa::pxi410 {

class UseEnd {
public:
    // Opens the descriptor; a failure is thrown as the errno status.
    UseEnd();
    ~UseEnd();
    UseEnd(const UseEnd&) = delete;
    UseEnd& operator=(const UseEnd&) = delete;

    // Readable, for poll, from the end on.
    int descriptor() const noexcept { return fd; }
    // Ends the use for its reads: it waits for a read taking records to
    // finish, and wakes every read waiting on the descriptor. Once more
    // does nothing.
    void end() noexcept;
    bool hasEnded();
    // While the lock returned is held the use does not end; it holds
    // nothing once the use has ended.
    std::unique_lock<std::mutex> keepOpen();

private:
    int fd;
    std::mutex mutex;
    bool ended = false;
};

}  // namespace tamsa::pxi410
