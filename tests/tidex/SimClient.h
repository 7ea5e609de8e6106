#pragma once

// The control functions of the client-library stand-in, reached as a test
// reaches them: through the loader, on the library the process has loaded.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace tidextest {

class SimClient {
public:
    // Opens the stand-in (one more reference; the library stays loaded while
    // this object lives).
    SimClient() : handle_(dlopen("libqxtdm_clientapi.so.1", RTLD_NOW | RTLD_GLOBAL)) {
        if (!handle_) {
            ADD_FAILURE() << "stand-in not found: " << dlerror();
            return;
        }
        resolve(loadScenario_, "sim_loadScenario");
        resolve(reset_, "sim_reset");
        resolve(injectStatus_, "sim_injectStatus");
        resolve(injectNullText_, "sim_injectNullText");
        resolve(setLogging_, "sim_setLogging");
        resolve(callLog_, "sim_callLog");
        resolve(clearCallLog_, "sim_clearCallLog");
        resolve(liveHandles_, "sim_liveHandles");
        resolve(finalizeCount_, "sim_finalizeCount");
        resolve(setAdjustTimeResult_, "sim_setAdjustTimeResult");
        resolve(state_, "sim_state");
    }
    ~SimClient() {
        if (handle_)
            dlclose(handle_);
    }
    SimClient(const SimClient&) = delete;
    SimClient& operator=(const SimClient&) = delete;

    bool ok() const { return handle_ && state_; }

    int32_t loadScenario(const std::string& json) { return loadScenario_(json.c_str()); }
    void reset() { reset_(); }
    void injectStatus(const char* function, int32_t code, const char* detail, int times = 1) {
        injectStatus_(function, code, detail, times);
    }
    void injectNullText(const char* function, int times = 1) { injectNullText_(function, times); }
    // The call log and the record of adjustments are kept only while on.
    void setLogging(bool on) { setLogging_(on ? 1 : 0); }
    std::string callLog() { return copy(callLog_); }
    void clearCallLog() { clearCallLog_(); }
    int liveHandles() { return liveHandles_(); }
    int finalizeCount() { return finalizeCount_(); }
    void setAdjustTimeResult(const char* device, int32_t result) { setAdjustTimeResult_(device, result); }
    std::string state() { return copy(state_); }

    // How many lines of the call log begin with this text.
    int countCalls(const std::string& prefix) {
        std::string log = callLog();
        int count = 0;
        for (size_t at = 0; at < log.size();) {
            size_t end = log.find('\n', at);
            if (log.compare(at, prefix.size(), prefix) == 0)
                ++count;
            at = end == std::string::npos ? log.size() : end + 1;
        }
        return count;
    }

private:
    template <typename F>
    void resolve(F& function, const char* name) {
        function = reinterpret_cast<F>(dlsym(handle_, name));
        if (!function)
            ADD_FAILURE() << "stand-in lacks " << name;
    }
    static std::string copy(size_t (*function)(char*, size_t)) {
        std::string text(function(nullptr, 0) + 1, '\0');
        text.resize(function(text.data(), text.size()));
        return text;
    }

    void* handle_;
    int32_t (*loadScenario_)(const char*) = nullptr;
    void (*reset_)() = nullptr;
    void (*injectStatus_)(const char*, int32_t, const char*, int) = nullptr;
    void (*injectNullText_)(const char*, int) = nullptr;
    void (*setLogging_)(int) = nullptr;
    size_t (*callLog_)(char*, size_t) = nullptr;
    void (*clearCallLog_)() = nullptr;
    int (*liveHandles_)() = nullptr;
    int (*finalizeCount_)() = nullptr;
    void (*setAdjustTimeResult_)(const char*, int32_t) = nullptr;
    size_t (*state_)(char*, size_t) = nullptr;
};

// Whether the process still has the client library loaded.
inline bool clientLibraryLoaded() {
    void* handle = dlopen("libqxtdm_clientapi.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

} // namespace tidextest
