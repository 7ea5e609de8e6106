#include "api/SessionDB.h"

#include <mutex>

#include "api/Globals.h"
#include "api/Session.h"
#include "support/Raise.h"

namespace tamsa {

namespace {

uint32_t followingId(uint32_t id) { return id == UINT32_MAX ? 1U : id + 1U; }

}  // namespace

std::shared_ptr<Session> SessionDB::getSession(uint32_t id) {
    std::lock_guard<RecursiveMutex> lock(mutex);
    auto found = sessions.find(id);
    if (found == sessions.end()) {
        TAMSA_RAISE(tamsaerr_invalidObject).add("msg", "SessionDB::getSession: id not found").add("id", id).raise();
    }
    return found->second;
}

uint32_t SessionDB::registerSession(const std::shared_ptr<Session>& session) {
    std::lock_guard<RecursiveMutex> lock(mutex);
    if (sessions.size() >= UINT32_MAX) {
        TAMSA_RAISE(tamsaerr_allocationFailed).add("msg", "SessionDB: no free handle").raise();
    }
    uint32_t id = nextId;
    // Once the counter has wrapped, a number may still belong to a live
    // session; it must neither be replaced nor shared.
    while (sessions.find(id) != sessions.end()) {
        id = followingId(id);
    }
    session->id = id;
    sessions.emplace(id, session);
    nextId = followingId(id);
    registerGlobalsTeardown();
    return id;
}

void SessionDB::removeSession(uint32_t id) {
    std::lock_guard<RecursiveMutex> lock(mutex);
    auto found = sessions.find(id);
    if (found == sessions.end()) {
        return;
    }
    // Released after the erase, still under the mutex: erasing the map's
    // only entry would otherwise run the destructor in the middle of the
    // map's own clean-up.
    const std::shared_ptr<Session> released = std::move(found->second);
    sessions.erase(found);
}

void SessionDB::removeAllSessions() {
    std::lock_guard<RecursiveMutex> lock(mutex);
    const std::map<uint32_t, std::shared_ptr<Session>> released = std::move(sessions);
    sessions.clear();
}

}  // namespace tamsa
