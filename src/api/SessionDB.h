#pragma once

// The session registry: handles handed to callers, mapped onto shared
// references to live sessions. Guarded by a recursive mutex that is held only
// to look up, insert or erase; a session whose last reference goes at erase
// is destroyed while it is held.

#include <cstdint>
#include <map>
#include <memory>

#include "api/RecursiveMutex.h"

namespace tamsa {

class Session;

struct SessionDB {
    RecursiveMutex mutex;
    std::map<uint32_t, std::shared_ptr<Session>> sessions;
    uint32_t nextId = 2147483647U;

    // Throws tamsaerr_invalidObject for a handle that is not registered.
    std::shared_ptr<Session> getSession(uint32_t id);
    // Enters the session under the next free handle, which it stores into
    // Session::id first, and returns the handle. After the counter wraps,
    // numbers still registered are skipped; 0 is never handed out.
    uint32_t registerSession(const std::shared_ptr<Session>& session);
    // Erases the handle, if registered. A session whose last reference goes
    // here is destroyed under the mutex, after its entry has left the map,
    // so that a destructor re-entering the registry finds it consistent.
    void removeSession(uint32_t id);
    // Erases every handle, in the same way (process exit).
    void removeAllSessions();
};

}  // namespace tamsa
