#include "api/SessionDB.h"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "api/Session.h"
#include "support/ExitGate.h"
#include "support/ProcessFork.h"
#include "support/Raise.h"

namespace tamsa {

struct SessionDB::Table {
    struct Entry {
        uint32_t id;
        std::weak_ptr<Session> session;
    };
    // Ordered by handle. Weak, so that a table a thread still holds keeps
    // no session alive: the registry's own reference is in the map.
    std::vector<Entry> entries;

    // The handle's session while it lives, else NULL.
    std::shared_ptr<Session> find(uint32_t id) const {
        const auto found = std::lower_bound(entries.begin(), entries.end(), id,
                                            [](const Entry& entry, uint32_t key) { return entry.id < key; });
        return found != entries.end() && found->id == id ? found->session.lock() : nullptr;
    }
};

namespace {

uint32_t followingId(uint32_t id) { return id == UINT32_MAX ? 1U : id + 1U; }

// The versions of every registry's tables, drawn from one counter.
std::atomic<uint64_t> publications{0};

uint64_t nextVersion() { return publications.fetch_add(1) + 1; }

// The table of the registered handles, leaving one out (0, never a
// handle, leaves none out).
std::shared_ptr<const SessionDB::Table> tableOf(const std::map<uint32_t, std::shared_ptr<Session>>& sessions,
                                                uint32_t leftOut = 0) {
    auto table = std::make_shared<SessionDB::Table>();
    table->entries.reserve(sessions.size());
    for (const auto& [id, session] : sessions) {
        if (id != leftOut) {
            table->entries.push_back({id, session});
        }
    }
    return table;
}

// The latest table a thread has fetched, with its version. It is reached
// through a plain thread-local pointer, which stays valid on the thread that
// runs the process's exit handlers; a thread that ends releases its own.
struct ReaderView {
    uint64_t version = 0;
    std::shared_ptr<const SessionDB::Table> table;
};

thread_local ReaderView* readerView = nullptr;
// Set when the thread's view was released as the thread ends. A view made
// after that, for a call from a later thread-specific destructor, might be
// made in the last round of them and never released, so the thread's
// remaining lookups copy the table instead.
thread_local bool readerViewReleased = false;

void releaseReaderView(void* view) {
    delete static_cast<ReaderView*>(view);
    readerView = nullptr;
    readerViewReleased = true;
}

pthread_key_t viewKey;
std::atomic<bool> viewKeyLive{false};

__attribute__((constructor)) void createViewKey() {
    viewKeyLive.store(pthread_key_create(&viewKey, releaseReaderView) == 0);
}

// Deleted when the library goes, so that no thread ending later calls into
// it; the views still held then are left.
__attribute__((destructor)) void deleteViewKey() {
    if (viewKeyLive.exchange(false)) {
        pthread_key_delete(viewKey);
    }
}

// NULL when the thread cannot have one; its lookups then copy the table.
ReaderView* threadReaderView() {
    if (readerView != nullptr || readerViewReleased || !viewKeyLive.load()) {
        return readerView;
    }
    auto* view = new (std::nothrow) ReaderView;
    if (view != nullptr && pthread_setspecific(viewKey, view) != 0) {
        delete view;
        view = nullptr;
    }
    readerView = view;
    return view;
}

// Sessions that the registry let go of but must never destroy: another
// process's, and at exit those a call still holds. Built at load and never
// destroyed; changed under a registry mutex.
std::vector<std::shared_ptr<Session>>& leftAliveSessions = *new std::vector<std::shared_ptr<Session>>();

std::vector<std::shared_ptr<Session>>& leftAlive() { return leftAliveSessions; }

}  // namespace

SessionDB::SessionDB() : publishedVersion_(nextVersion()), owner_(qxdynlib::ProcessFork::processId()) {
    version_.store(publishedVersion_);
}

void SessionDB::adoptLocked() {
    const uint64_t here = qxdynlib::ProcessFork::processId();
    if (owner_.load(std::memory_order_relaxed) == here) {
        return;
    }
    // The parent's sessions and what they drive are the parent's: this
    // process neither uses nor ends them.
    for (auto& [id, session] : sessions) {
        leftAlive().push_back(std::move(session));
    }
    sessions.clear();
    publish(nullptr);
    owner_.store(here, std::memory_order_relaxed);
}

void SessionDB::adopt() {
    std::lock_guard<RecursiveMutex> lock(mutex);
    adoptLocked();
}

int SessionDB::create() noexcept {
    const int error = mutex.create();
    return error != 0 ? error : publicationMutex_.create();
}

void SessionDB::publish(std::shared_ptr<const Table> table) noexcept {
    const uint64_t version = nextVersion();
    {
        std::lock_guard<RecursiveMutex> lock(publicationMutex_);
        published_.swap(table);
        publishedVersion_ = version;
        version_.store(version, std::memory_order_release);
    }
    // `table` holds the previous one now; it goes outside the lock.
}

std::shared_ptr<const SessionDB::Table> SessionDB::publishedTable() {
    std::lock_guard<RecursiveMutex> lock(publicationMutex_);
    return published_;
}

std::shared_ptr<Session> SessionDB::getSession(uint32_t id) {
    // Decided here for every call: a forked child does not reach the
    // sessions it inherited.
    if (owner_.load(std::memory_order_relaxed) != qxdynlib::ProcessFork::processId()) {
        adopt();
    }
    std::shared_ptr<Session> session;
    if (ReaderView* view = threadReaderView(); view != nullptr) {
        // Equal versions: the table in hand is this registry's latest.
        if (view->version != version_.load(std::memory_order_acquire)) {
            std::shared_ptr<const Table> previous = std::move(view->table);
            std::lock_guard<RecursiveMutex> lock(publicationMutex_);
            view->table = published_;
            view->version = publishedVersion_;
        }
        if (view->table) {
            session = view->table->find(id);
        }
    } else if (const std::shared_ptr<const Table> table = publishedTable()) {
        session = table->find(id);
    }
    if (!session) {
        TAMSA_RAISE(tamsaerr_invalidObject).add("msg", "SessionDB::getSession: id not found").add("id", id).raise();
    }
    return session;
}

uint32_t SessionDB::registerSession(const std::shared_ptr<Session>& session) {
    uint32_t id = 0;
    {
        std::lock_guard<RecursiveMutex> lock(mutex);
        adoptLocked();
        if (sessions.size() >= UINT32_MAX) {
            TAMSA_RAISE(tamsaerr_allocationFailed).add("msg", "SessionDB: no free handle").raise();
        }
        id = nextId;
        // Once the counter has wrapped, a number may still belong to a live
        // session; it must neither be replaced nor shared.
        while (sessions.find(id) != sessions.end()) {
            id = followingId(id);
        }
        session->id = id;
        sessions.emplace(id, session);
        std::shared_ptr<const Table> table;
        try {
            table = tableOf(sessions);
        } catch (...) {
            sessions.erase(id);
            throw;
        }
        nextId = followingId(id);
        publish(std::move(table));
    }
    return id;
}

void SessionDB::removeSession(uint32_t id) {
    std::lock_guard<RecursiveMutex> lock(mutex);
    adoptLocked();
    auto found = sessions.find(id);
    if (found == sessions.end()) {
        return;
    }
    std::shared_ptr<const Table> table = tableOf(sessions, id);
    // Released after the erase and the publication, still under the mutex:
    // erasing the map's only entry would otherwise run the destructor in
    // the middle of the map's own clean-up.
    std::shared_ptr<Session> released = std::move(found->second);
    sessions.erase(found);
    publish(std::move(table));
    released->handleClosed();
    released.reset();
}

// Each lock by `until`: the registry's, the table's, then those each
// session's destruction shares with other threads' calls.
void SessionDB::removeAllSessions(std::chrono::steady_clock::time_point until) {
    if (!mutex.lockUntil(until)) {
        qxdynlib::ExitGate::wentWithout("registry");
        return;
    }
    std::lock_guard<RecursiveMutex> lock(mutex, std::adopt_lock);
    // The table the lookups see must name the sessions the map holds: where
    // it cannot change, neither do they.
    if (!publicationMutex_.lockUntil(until)) {
        qxdynlib::ExitGate::wentWithout("registry table");
        return;
    }
    std::map<uint32_t, std::shared_ptr<Session>> released;
    {
        std::lock_guard<RecursiveMutex> table(publicationMutex_, std::adopt_lock);
        adoptLocked();
        released = std::move(sessions);
        sessions.clear();
        publish(nullptr);
    }
    for (auto& [id, session] : released) {
        if (session.use_count() > 1 || !session->holdForEnd(until)) {
            leftAlive().push_back(std::move(session));
        } else {
            session.reset();
        }
    }
}

void SessionDB::forgetSessionsInChild() noexcept {
    new (&sessions) std::map<uint32_t, std::shared_ptr<Session>>();
    publish(nullptr);
    owner_.store(qxdynlib::ProcessFork::processId(), std::memory_order_relaxed);
}

void SessionDB::forgetTableInChild() noexcept {
    new (&published_) std::shared_ptr<const Table>();
    publishedVersion_ = nextVersion();
    version_.store(publishedVersion_, std::memory_order_release);
}

}  // namespace tamsa
