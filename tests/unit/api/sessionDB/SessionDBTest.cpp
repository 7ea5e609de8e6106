#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/SessionDB.h"
#include "../IdleSession.h"
#include "common/ExitingChild.h"
#include "api/SessionDebugPrintOnly.h"
#include "support/Exception.h"
#include "support/qxsdbg.h"

namespace {

// A session whose destructor re-enters the registry, as a session's
// destructor may: it runs on the closing thread under the registry mutex.
class ReenteringSession : public IdleSession {
public:
    explicit ReenteringSession(std::function<void(uint32_t ownId)> onDestroy) : onDestroy_(std::move(onDestroy)) {}
    ~ReenteringSession() override { onDestroy_(id); }

private:
    std::function<void(uint32_t)> onDestroy_;
};

class Registry : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(db.create(), 0);
        quiet = qxsdbg_settings.threshold;
        qxsdbg_settings.threshold = 0x7FFFFFFF;
    }
    void TearDown() override { qxsdbg_settings.threshold = quiet; }

    std::shared_ptr<tamsa::Session> fresh() { return std::make_shared<tamsa::SessionDebugPrintOnly>(); }

    tamsa::SessionDB db;
    int32_t quiet = 0;
};

// Counts what the registry does with it.
class WatchedSession : public IdleSession {
public:
    struct Counts {
        int closed = 0;
        int destroyed = 0;
    };
    explicit WatchedSession(Counts& counts) : counts_(counts) {}
    ~WatchedSession() override { ++counts_.destroyed; }
    void handleClosed() noexcept override { ++counts_.closed; }

private:
    Counts& counts_;
};

// In a forked child, the close of a handle the parent opened and the exit's
// removal of everything leave the parent's sessions alone, while the
// child's own are closed and destroyed as ever.
TEST_F(Registry, AForkedChildLeavesTheSessionsOfItsParentAlive) {
    WatchedSession::Counts closedByChild, leftAtExit, own;
    const uint32_t closed = db.registerSession(std::make_shared<WatchedSession>(closedByChild));
    db.registerSession(std::make_shared<WatchedSession>(leftAtExit));
    const exitingchild::Result child = exitingchild::runAndExit([&] {
        db.removeSession(closed);
        const uint32_t ownHandle = db.registerSession(std::make_shared<WatchedSession>(own));
        db.removeAllSessions();
        std::printf("closed %d %d, at exit %d %d, own %d %d, registered %zu, %d\n", closedByChild.closed,
                    closedByChild.destroyed, leftAtExit.closed, leftAtExit.destroyed, own.closed, own.destroyed,
                    db.sessions.size(), ownHandle != 0);
        return 0;
    });
    EXPECT_TRUE(child.exitedWithZero()) << child.status;
    EXPECT_EQ(child.output, "closed 0 0, at exit 0 0, own 0 1, registered 0, 1\n");
    db.removeSession(closed);
    EXPECT_EQ(closedByChild.closed, 1);
    EXPECT_EQ(closedByChild.destroyed, 1);
    db.removeAllSessions();
    EXPECT_EQ(leftAtExit.destroyed, 1);
}

// At exit, a session that a call still holds is left alive, also once the
// call lets it go; the others are destroyed.
TEST_F(Registry, AtExitASessionACallStillHoldsIsLeftAlive) {
    WatchedSession::Counts held, idle;
    std::shared_ptr<tamsa::Session> call = db.getSession(db.registerSession(std::make_shared<WatchedSession>(held)));
    db.registerSession(std::make_shared<WatchedSession>(idle));
    db.removeAllSessions();
    EXPECT_EQ(idle.destroyed, 1);
    EXPECT_EQ(db.sessions.size(), 0U);
    call.reset();
    EXPECT_EQ(held.destroyed, 0);
}

TEST_F(Registry, CounterWrapsToOneAndNeverHandsOutZero) {
    db.nextId = 0xFFFFFFFEU;
    auto a = fresh(), b = fresh(), c = fresh();
    EXPECT_EQ(db.registerSession(a), 0xFFFFFFFEU);
    EXPECT_EQ(db.registerSession(b), 0xFFFFFFFFU);
    EXPECT_EQ(db.registerSession(c), 1U);
    EXPECT_EQ(db.nextId, 2U);
    EXPECT_EQ(a->id, 0xFFFFFFFEU);
    EXPECT_EQ(c->id, 1U);
    EXPECT_EQ(db.sessions.count(0), 0U);
}

TEST_F(Registry, NumbersStillRegisteredAfterTheWrapAreSkipped) {
    auto one = fresh(), two = fresh(), last = fresh();
    db.nextId = 1;
    ASSERT_EQ(db.registerSession(one), 1U);
    ASSERT_EQ(db.registerSession(two), 2U);
    db.nextId = 0xFFFFFFFFU;
    ASSERT_EQ(db.registerSession(last), 0xFFFFFFFFU);
    // The counter now offers 1, then 2: both live, neither replaced.
    auto next = fresh();
    EXPECT_EQ(db.registerSession(next), 3U);
    EXPECT_EQ(next->id, 3U);
    EXPECT_EQ(db.getSession(1), one);
    EXPECT_EQ(db.getSession(2), two);
    EXPECT_EQ(db.getSession(3), next);
    EXPECT_EQ(db.nextId, 4U);

    // Skipping also runs across the wrap.
    db.nextId = 0xFFFFFFFFU;
    auto wrapped = fresh();
    EXPECT_EQ(db.registerSession(wrapped), 4U);
}

TEST_F(Registry, UnknownHandleFailsAndNamesIt) {
    auto a = fresh();
    db.registerSession(a);
    db.removeSession(a->id);
    db.removeSession(12345);  // never registered: nothing happens
    for (uint32_t id : {a->id, 0U, 4000000000U}) {
        try {
            db.getSession(id);
            ADD_FAILURE() << id;
        } catch (const qxerr::Exception& e) {
            EXPECT_EQ(static_cast<uint32_t>(e.code()), 0xBFFF000EU);
            const std::string detail = e.what();
            EXPECT_NE(detail.find("\"tamsa_debug\":{\"msg\":\"SessionDB::getSession: id not found\",\"id\":" +
                                  std::to_string(id) + "}"),
                      std::string::npos)
                << detail;
        }
    }
}

TEST_F(Registry, EraseDropsTheRegistrysReferenceOnly) {
    auto a = fresh();
    const uint32_t id = db.registerSession(a);
    std::weak_ptr<tamsa::Session> watch = a;
    auto inCall = db.getSession(id);
    a.reset();
    db.removeSession(id);
    EXPECT_FALSE(watch.expired()) << "a call in progress keeps it";
    inCall.reset();
    EXPECT_TRUE(watch.expired());
}

// The registry a destructor sees is whole: its own entry is gone, the others
// are there, and what it registers stays registered.
TEST_F(Registry, DestructorsMayReenterTheRegistry) {
    struct Seen {
        bool ownFound = true;
        std::size_t size = 0;
        uint32_t registered = 0;
    };
    std::vector<Seen> seen;
    auto lookup = [&](uint32_t id) {
        try {
            db.getSession(id);
            return true;
        } catch (const qxerr::Exception&) {
            return false;
        }
    };
    auto record = [&](uint32_t ownId) {
        Seen s;
        s.ownFound = lookup(ownId);
        s.size = db.sessions.size();
        s.registered = db.registerSession(fresh());
        seen.push_back(s);
    };

    // The only entry: erasing it empties the map.
    db.registerSession(std::make_shared<ReenteringSession>(record));
    db.removeSession(db.sessions.begin()->first);
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_FALSE(seen[0].ownFound);
    EXPECT_EQ(seen[0].size, 0U);
    EXPECT_EQ(db.sessions.size(), 1U);
    EXPECT_TRUE(lookup(seen[0].registered)) << "registered from the destructor and kept";

    // Everything at once, as at process exit: each destructor finds the
    // registry already empty rather than half taken apart.
    db.removeSession(seen[0].registered);
    seen.clear();
    for (int i = 0; i < 3; ++i) db.registerSession(std::make_shared<ReenteringSession>(record));
    db.removeAllSessions();
    ASSERT_EQ(seen.size(), 3U);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_FALSE(seen[i].ownFound) << i;
        EXPECT_EQ(seen[i].size, i) << "only what the earlier destructors registered";
        EXPECT_TRUE(lookup(seen[i].registered)) << i;
    }
    EXPECT_EQ(db.sessions.size(), 3U);
}

// Under a sanitizer the heap is the sanitizer's, which mallinfo2 does not
// see.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

size_t heapInUse() {
    if (__sanitizer_get_current_allocated_bytes != nullptr) return __sanitizer_get_current_allocated_bytes();
    return mallinfo2().uordblks;
}

// What the ending threads' destructors look up.
tamsa::SessionDB* endingThreadsRegistry = nullptr;
uint32_t endingThreadsHandle = 0;
std::atomic<int> endingThreadsFound{0};
pthread_key_t lookUpAtEndKey;

// Runs in every round of the thread-specific destructors, the last one
// included: each round but the last sets the value again for the next.
// The registry's own key was made when the program loaded, before this
// one, so in each round the thread's cache of the registry is released
// first.
void lookUpAtThreadEnd(void* roundsLeft) {
    try {
        if (endingThreadsRegistry->getSession(endingThreadsHandle)) endingThreadsFound.fetch_add(1);
    } catch (const qxerr::Exception&) {
    }
    const auto left = reinterpret_cast<uintptr_t>(roundsLeft) - 1;
    if (left > 0) pthread_setspecific(lookUpAtEndKey, reinterpret_cast<void*>(left));
}

// Threads, one after the other, that each look a session up once and again
// from their thread-specific destructors. A removal after each thread
// changes the registry, so whatever a thread kept would hold a table of its
// own.
void runEndingThreads(tamsa::SessionDB& db, std::vector<uint32_t>& toRemove, int count) {
    for (int i = 0; i < count; ++i) {
        std::thread([&] {
            if (db.getSession(endingThreadsHandle)) endingThreadsFound.fetch_add(1);
            pthread_setspecific(lookUpAtEndKey, reinterpret_cast<void*>(uintptr_t{PTHREAD_DESTRUCTOR_ITERATIONS}));
        }).join();
        db.removeSession(toRemove.back());
        toRemove.pop_back();
    }
}

// Lookups made after the thread's own cache of the registry was released,
// in the last round of destructors too, leave nothing behind. (Not for the
// thread sanitizer, which takes its own leave of a thread in that round.)
TEST_F(Registry, LookupsFromEndingThreadsDestructorsKeepTheHeapFlat) {
    constexpr int kWarmUp = 40, kThreads = 400;
    ASSERT_EQ(pthread_key_create(&lookUpAtEndKey, lookUpAtThreadEnd), 0);
    endingThreadsRegistry = &db;
    endingThreadsHandle = db.registerSession(std::make_shared<IdleSession>());
    std::vector<uint32_t> toRemove;
    for (int i = 0; i < kWarmUp + kThreads; ++i) toRemove.push_back(db.registerSession(std::make_shared<IdleSession>()));
    runEndingThreads(db, toRemove, kWarmUp);  // what the first threads leave for good
    endingThreadsFound.store(0);
    const size_t before = heapInUse();
    runEndingThreads(db, toRemove, kThreads);
    const size_t after = heapInUse();
    pthread_key_delete(lookUpAtEndKey);

    EXPECT_EQ(endingThreadsFound.load(), kThreads * (1 + PTHREAD_DESTRUCTOR_ITERATIONS));
    // A cache left by each thread would be 32 bytes at the least, and the
    // table it holds more.
    EXPECT_LT(after > before ? after - before : 0, size_t{kThreads} * 8) << before << " -> " << after;
    db.removeAllSessions();
}

}  // namespace
