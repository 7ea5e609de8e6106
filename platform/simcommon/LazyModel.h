// The state of a platform library's stand-in, built at the first call, as a
// library that builds its state lazily registers its clean-up then. The
// clean-up, at exit or at the library's unload, begins under the model's
// mutex, as a sound library's would: a call under way finishes first. A
// call after it would reach state already freed, which a real library
// answers with a crash at best; the stand-in says so and aborts.
//
// A child forked while another thread was inside a call finds the mutex
// made anew, as a library with a fork handler of its own would have it:
// the thread that held it is not there, and the child's clean-up at its
// exit would otherwise wait for it for good. What that call left midway is
// the library's caller's to refuse.
//
// A test may hold the first call open right after it registered the
// clean-up, the window in which an exit finds the clean-up registered and
// the call not yet returned: holdFirstCall() before it, firstCallHeld()
// while it waits, releaseFirstCall() to let it go on (it goes on by itself
// after 20 s). The three touch no model.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

namespace simcommon {

// Model has a std::mutex `mutex` and a static `kLibrary`, the name the
// stand-in signs its complaints with; `atCleanUp` says what the model's
// owners left behind, under the mutex.
template <class Model>
class LazyModel {
public:
    static Model& get() {
        instance();
        static Watch watch;
        // After the watch, whose clean-up is registered once it is built.
        static const Hold hold;
        refuseAfterCleanUp();
        return instance();
    }

    static void holdFirstCall() { holdArmed = true; }
    static bool firstCallHeld() { return holding; }
    static void releaseFirstCall() { released = true; }

    static void refuseAfterCleanUp() {
        if (cleanedUp()) {
            std::fprintf(stderr, "%s: called after the library's exit clean-up\n", Model::kLibrary);
            std::abort();
        }
    }

private:
    static Model& instance() {
        static Model model;
        return model;
    }

    static std::atomic<bool>& cleanedUp() {
        static std::atomic<bool> flag{false};
        return flag;
    }

    static inline std::atomic<bool> holdArmed{false};
    static inline std::atomic<bool> holding{false};
    static inline std::atomic<bool> released{false};

    struct Hold {
        Hold() {
            if (!holdArmed) {
                return;
            }
            holding = true;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!released && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            holding = false;
        }
    };

    static void renewInChild() { new (&instance().mutex) std::mutex(); }

    // Built after the model, so destroyed before it.
    struct Watch {
        Watch() { pthread_atfork(nullptr, nullptr, &renewInChild); }
        ~Watch() {
            Model& m = instance();
            const std::lock_guard<std::mutex> lock(m.mutex);
            cleanedUp() = true;
            m.atCleanUp();
        }
    };
};

}  // namespace simcommon
