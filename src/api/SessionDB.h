#pragma once

// The session registry: handles handed to callers, mapped onto shared
// references to live sessions. Registration and removal run under a
// recursive mutex, and a session whose last reference goes at erase is
// destroyed while it is held. Lookups take no lock shared by all threads:
// each write publishes an immutable table of the handles, with weak
// references to their sessions, and a thread looks handles up in the
// latest table it has seen, fetching the new one once after each write.
//
// The registry belongs to the process that made it. A forked child's first
// use of it (a lookup, an open, a close or the exit) finds it inherited and
// sets the parent's sessions aside, alive and untouched for good: in the
// child no handle of the parent's is known, so a call on one fails with
// tamsaerr_invalidObject and a close of one does nothing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "api/RecursiveMutex.h"

namespace tamsa {

class Session;

struct SessionDB {
    SessionDB();
    SessionDB(const SessionDB&) = delete;
    SessionDB& operator=(const SessionDB&) = delete;

    // Creates the two mutexes: 0, or the error of the one that failed.
    int create() noexcept;

    // Guards sessions and nextId; held by registration and removal.
    RecursiveMutex mutex;
    std::map<uint32_t, std::shared_ptr<Session>> sessions;
    uint32_t nextId = 2147483647U;

    // Throws tamsaerr_invalidObject for a handle that is not registered
    // (in this process). A lookup racing the removal of its handle either
    // finds the session, which then lives until the caller lets it go, or
    // fails; one that starts after the removal returned fails.
    std::shared_ptr<Session> getSession(uint32_t id);
    // Enters the session under the next free handle, which it stores into
    // Session::id first, and returns the handle. After the counter wraps,
    // numbers still registered are skipped; 0 is never handed out.
    uint32_t registerSession(const std::shared_ptr<Session>& session);
    // Erases the handle, if registered, and tells the session so
    // (Session::handleClosed). A session whose last reference goes here is
    // destroyed under the mutex, after its entry has left the map and the
    // lookups, so that a destructor re-entering the registry finds it
    // consistent.
    void removeSession(uint32_t id);
    // Erases every handle (process exit). Sessions that no call holds any
    // more are destroyed as at removeSession; those a call still holds are
    // left alive, and so are those whose destruction needs a lock that
    // another thread held until `until` (Session::holdForEnd). Nothing
    // changes where the mutex or the table's was held until then. Each lock
    // not had is noted for the exit's debug line (ExitGate::wentWithout).
    void removeAllSessions(std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());

    // Guards the table the lookups see; taken alone or under `mutex`. For
    // the fork handlers.
    RecursiveMutex& tableMutex() noexcept { return publicationMutex_; }

    // In a forked child whose fork could not take `mutex`, or the table's
    // mutex, renewed by then: the thread that held it may have left the
    // sessions, or the table, midway. Forgets them, as adoption does, but
    // without reading or destroying them.
    void forgetSessionsInChild() noexcept;
    void forgetTableInChild() noexcept;

    // The handles as lookups see them (defined with the registry).
    struct Table;

private:
    // In a forked child, before its first use: sets the parent's sessions
    // aside. Under `mutex`.
    void adoptLocked();
    void adopt();

    // Makes the table the one lookups see; never fails.
    void publish(std::shared_ptr<const Table> table) noexcept;
    std::shared_ptr<const Table> publishedTable();

    // Held only to replace or copy the published table, so that lookups
    // never wait for a registration or a session's destruction.
    RecursiveMutex publicationMutex_;
    std::shared_ptr<const Table> published_;  // NULL: no handles
    uint64_t publishedVersion_ = 0;
    // The version of the published table, unique in the process, so that a
    // thread's table of another registry never passes for this one's.
    std::atomic<uint64_t> version_{0};
    // The process whose registry this is (ProcessFork::processId).
    std::atomic<uint64_t> owner_;
};

}  // namespace tamsa
