// The state of a platform library's stand-in, built at the first call, as a
// library that builds its state lazily registers its clean-up then. The
// clean-up, at exit or at the library's unload, begins under the model's
// mutex, as a sound library's would: a call under way finishes first. A
// call after it would reach state already freed, which a real library
// answers with a crash at best; the stand-in says so and aborts.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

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
        refuseAfterCleanUp();
        return instance();
    }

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

    // Built after the model, so destroyed before it.
    struct Watch {
        ~Watch() {
            Model& m = instance();
            const std::lock_guard<std::mutex> lock(m.mutex);
            cleanedUp() = true;
            m.atCleanUp();
        }
    };
};

}  // namespace simcommon
