// The registry under threads: lookups racing removals and registrations,
// and lookups while a closing session's destructor runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../IdleSession.h"
#include "api/SessionDB.h"
#include "support/Exception.h"

namespace {

constexpr uint32_t kInvalidObject = 0xBFFF000EU;

// A session that knows the handle it was registered under and counts its
// destruction; a lookup that hands out a destroyed one reads a cleared mark.
class ProbeSession : public IdleSession {
public:
    explicit ProbeSession(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
    ~ProbeSession() override {
        mark.store(0);
        destroyed_->fetch_add(1);
    }
    std::atomic<uint32_t> mark{0x5E55105U};

private:
    std::atomic<int>* destroyed_;
};

class RegistryThreads : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(db.create(), 0); }

    // NULL when the lookup failed; failedAsUnknown tells whether it failed as
    // an unknown handle.
    std::shared_ptr<tamsa::Session> lookUp(uint32_t id, bool& failedAsUnknown) {
        failedAsUnknown = false;
        try {
            return db.getSession(id);
        } catch (const qxerr::Exception& e) {
            failedAsUnknown = static_cast<uint32_t>(e.code()) == kInvalidObject;
            return nullptr;
        }
    }

    tamsa::SessionDB db;
};

// A lookup that races the removal of its handle finds the live session or
// fails as an unknown handle; one that starts after the removal returned
// fails. Handles that stay registered are found throughout, while others
// come and go across the counter's wrap.
TEST_F(RegistryThreads, LookupsRacingRemovalFindTheSessionOrFail) {
    constexpr int kRemoved = 200, kKept = 8, kReaders = 4;
    std::atomic<int> destroyed{0};
    db.nextId = UINT32_MAX - 50;
    std::vector<uint32_t> removed, kept;
    for (int i = 0; i < kRemoved; ++i) removed.push_back(db.registerSession(std::make_shared<ProbeSession>(&destroyed)));
    for (int i = 0; i < kKept; ++i) kept.push_back(db.registerSession(std::make_shared<ProbeSession>(&destroyed)));
    std::vector<std::atomic<bool>> removing(kRemoved), gone(kRemoved);

    std::atomic<bool> done{false};
    std::atomic<int> violations{0};
    auto check = [&](uint32_t id, const std::shared_ptr<tamsa::Session>& session) {
        const auto* probe = dynamic_cast<const ProbeSession*>(session.get());
        if (probe == nullptr || session->id != id || probe->mark.load() != 0x5E55105U) ++violations;
    };
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            while (!done.load()) {
                for (int i = r; i < kRemoved; i += 3) {
                    const bool goneBefore = gone[i].load();
                    bool unknown = false;
                    const auto session = lookUp(removed[i], unknown);
                    if (session) {
                        check(removed[i], session);
                        if (goneBefore) ++violations;
                    } else if (!unknown || !removing[i].load()) {
                        ++violations;
                    }
                }
                for (uint32_t id : kept) {
                    bool unknown = false;
                    const auto session = lookUp(id, unknown);
                    if (session) {
                        check(id, session);
                    } else {
                        ++violations;
                    }
                }
            }
        });
    }
    // Removals interleaved with registrations that come and go, so that the
    // table the readers see keeps changing.
    std::thread writer([&] {
        for (int i = 0; i < kRemoved; ++i) {
            const uint32_t passing = db.registerSession(std::make_shared<ProbeSession>(&destroyed));
            if (passing == 0) ++violations;
            removing[i].store(true);
            db.removeSession(removed[i]);
            gone[i].store(true);
            db.removeSession(passing);
            std::this_thread::yield();
        }
        done.store(true);
    });
    writer.join();
    for (auto& reader : readers) reader.join();

    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(destroyed.load(), 2 * kRemoved) << "each removed session destroyed once, when its last user let go";
    for (uint32_t id : removed) {
        bool unknown = false;
        EXPECT_EQ(lookUp(id, unknown), nullptr);
        EXPECT_TRUE(unknown);
    }
    db.removeAllSessions();
    EXPECT_EQ(destroyed.load(), 2 * kRemoved + kKept);
}

// A session whose destructor waits until it is told to finish.
class SlowToCloseSession : public IdleSession {
public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool release = false;
    };
    explicit SlowToCloseSession(Gate& gate) : gate_(gate) {}
    ~SlowToCloseSession() override {
        std::unique_lock<std::mutex> lock(gate_.mutex);
        gate_.entered = true;
        gate_.changed.notify_all();
        gate_.changed.wait(lock, [&] { return gate_.release; });
    }

private:
    Gate& gate_;
};

// The destruction at close runs under the registry's mutex; lookups of
// other handles, including a thread's first after the close, go on
// meanwhile instead of waiting for it.
TEST_F(RegistryThreads, LookupsGoOnWhileAClosedSessionIsDestroyed) {
    SlowToCloseSession::Gate gate;
    std::atomic<int> destroyed{0};
    const uint32_t slow = db.registerSession(std::make_shared<SlowToCloseSession>(gate));
    const uint32_t other = db.registerSession(std::make_shared<ProbeSession>(&destroyed));
    bool unknown = false;
    ASSERT_NE(lookUp(other, unknown), nullptr);

    std::thread closer([&] { db.removeSession(slow); });
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.changed.wait(lock, [&] { return gate.entered; });
    }
    std::future<bool> found = std::async(std::launch::async, [&] {
        bool failedAsUnknown = false;
        const bool otherFound = lookUp(other, failedAsUnknown) != nullptr;
        return otherFound && lookUp(slow, failedAsUnknown) == nullptr && failedAsUnknown;
    });
    // Generous: the lookups take microseconds; waiting for the destructor
    // would take until the gate opens below.
    const bool finishedWhileClosing = found.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.release = true;
    }
    gate.changed.notify_all();
    closer.join();
    EXPECT_TRUE(finishedWhileClosing) << "a lookup waited for another session's destruction";
    EXPECT_TRUE(found.get());
    db.removeAllSessions();
}

}  // namespace
