// Control functions of the route-manager stand-in, reached by tests with
// dlsym. Texts returned stay valid until the next sim_ call of the thread.

#include <dlfcn.h>
#include <pthread.h>

#include <cstring>
#include <string>

#include "RouteManagerModel.h"

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

using namespace qxmeroapi_sim;

namespace {

// Each thread's last text. Kept through a thread-specific key rather than a
// thread_local: dynamic TLS of a library loaded at run time confuses
// LeakSanitizer's scan at exit (it crashes in its tracer), and tests run
// under it. Once a text is kept the stand-in stays loaded, so that the key's
// destructor is there when a thread ends.
pthread_key_t resultKey;
pthread_once_t resultKeyOnce = PTHREAD_ONCE_INIT;

void makeResultKey() {
  pthread_key_create(&resultKey, [](void* text) { delete static_cast<std::string*>(text); });
  Dl_info self;
  if (dladdr(reinterpret_cast<void*>(&makeResultKey), &self) != 0 && self.dli_fname != nullptr) {
    dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

const char* keep(std::string text) {
  pthread_once(&resultKeyOnce, makeResultKey);
  auto* held = static_cast<std::string*>(pthread_getspecific(resultKey));
  if (held == nullptr) {
    held = new std::string;
    pthread_setspecific(resultKey, held);
  }
  *held = std::move(text);
  return held->c_str();
}

// Entry points without a status cannot report a failure.
const char* const kWithoutStatus[] = {
    "destroySession",          "DeviceContainer_begin",          "DeviceIterator_next",
    "DeviceContainer_destroy", "destroyStringArray",             "destroyString",
    "TerminalContainer_begin", "TerminalIterator_next",          "TerminalContainer_destroy",
    "RouteAttributes_destroy", "RouteAttributes_getConstraints", "RouteAttributes_getSourceConstraints",
    "RouteAttributes_getDestinationConstraints",                 "RouteAttributes_getOptionalModifiers",
    "RouteAttributes_getRequiredModifiers",                      "RouteAttributes_getDestinationRequiredModifiers",
};

const Route* findImmediate(const RouteManagerModel& m, uint64_t session, const char* source,
                           const char* destination) {
  auto found = m.sessions.find(session);
  auto src = RouteManagerModel::parseTerminal(source);
  auto dst = RouteManagerModel::parseTerminal(destination);
  if (found == m.sessions.end() || !src || !dst) return nullptr;
  for (const auto& route : found->second.routes) {
    if (route.immediate && route.source.lower == src->lower && route.destination.lower == dst->lower) return &route;
  }
  return nullptr;
}

}  // namespace

#define SIM_LOCK                \
  RouteManagerModel& m = model(); \
  std::lock_guard<std::mutex> lock(m.mutex); \
  refuseAfterCleanUp()

// Forgets everything: sessions, routes, objects, resets, the call log, the
// devices added and the injected failures; handles and route numbers start
// again. Whether the log is kept stays as set.
SIM_EXPORT void sim_meroReset(void) {
  SIM_LOCK;
  m.clear();
}

// ---------------------------------------------------------------- call log

// The log of the calls with their arguments, and the destroySession calls
// per handle (sim_meroDestroySessionCalls), are kept only while turned on
// (off at load); the calls of each entry point are counted always.
SIM_EXPORT void sim_meroSetLogging(int32_t on) {
  SIM_LOCK;
  m.logging = on != 0;
}

// Number of calls logged; each is "name(argument, ...)" with handles in
// decimal, texts in double quotes, objects as kind#number, NULL for none.
SIM_EXPORT size_t sim_meroCallCount(void) {
  SIM_LOCK;
  return m.calls.size();
}

SIM_EXPORT const char* sim_meroCall(size_t index) {
  SIM_LOCK;
  return index < m.calls.size() ? keep(m.calls[index]) : nullptr;
}

// Number of calls of one entry point (name without "qxmeroapi_") since
// the last clear, logged or not.
SIM_EXPORT size_t sim_meroCallsTo(const char* name) {
  SIM_LOCK;
  auto found = name != nullptr ? m.callCounts.find(name) : m.callCounts.end();
  return found != m.callCounts.end() ? found->second : 0;
}

SIM_EXPORT void sim_meroClearCalls(void) {
  SIM_LOCK;
  m.calls.clear();
  m.callCounts.clear();
  m.destroyCalls.clear();
}

// ---------------------------------------------------------------- failures

// Makes the entry point fail with code after skip calls, times calls in a
// row (-1: every call): an error ends the call and changes nothing; a
// warning is reported and the call goes on. Returns -1 for an entry point
// that takes no status.
SIM_EXPORT int32_t sim_meroInjectFailure(const char* name, int32_t code, uint32_t skip, int32_t times) {
  SIM_LOCK;
  if (name == nullptr) return -1;
  for (const char* without : kWithoutStatus) {
    if (std::strcmp(without, name) == 0) return -1;
  }
  m.injections[name] = RouteManagerModel::Injection{code, skip, times};
  return 0;
}

SIM_EXPORT void sim_meroClearFailures(void) {
  SIM_LOCK;
  m.injections.clear();
}

// Strict removal: destroyImmediateRoute of a route that does not exist
// fails with -89131 instead of doing nothing.
SIM_EXPORT void sim_meroSetStrictRemoval(int32_t strict) {
  SIM_LOCK;
  m.strictRemoval = strict != 0;
}

// Makes a device known to the manager besides those of the machine's
// device configuration, with the terminals of a model: "410", "410H" or
// "220T". 0, or -1 for an invalid name or an unknown model.
SIM_EXPORT int32_t sim_meroAddDevice(const char* device, const char* kind) {
  SIM_LOCK;
  const RouteManagerModel::Terminals* terminals =
      kind != nullptr ? m.modelTerminals(kind) : nullptr;
  if (!RouteManagerModel::validDeviceName(device) || terminals == nullptr) return -1;
  m.addedDevices[RouteManagerModel::lowerAscii(device)] = terminals;
  return 0;
}

// Makes a terminal known to the manager as if a route had named it.
SIM_EXPORT int32_t sim_meroAddTerminal(const char* terminal) {
  SIM_LOCK;
  auto ref = RouteManagerModel::parseTerminal(terminal);
  if (!ref) return -1;
  m.learnTerminal(*ref);
  return 0;
}

// ---------------------------------------------------------------- state

SIM_EXPORT size_t sim_meroOpenSessionCount(void) {
  SIM_LOCK;
  return m.sessions.size();
}

// 0 never handed out, 1 open ordinary, 2 open immediate, 3 destroyed.
SIM_EXPORT int32_t sim_meroSessionState(uint64_t session) {
  SIM_LOCK;
  auto found = m.sessions.find(session);
  if (found != m.sessions.end()) return found->second.immediate ? 2 : 1;
  return m.wasDestroyed(session) ? 3 : 0;
}

// How often destroySession was called with the handle while the log was on.
SIM_EXPORT uint32_t sim_meroDestroySessionCalls(uint64_t session) {
  SIM_LOCK;
  auto found = m.destroyCalls.find(session);
  return found == m.destroyCalls.end() ? 0 : found->second;
}

// Routes of an ordinary session, or immediate routes of an immediate one.
SIM_EXPORT size_t sim_meroRouteCount(uint64_t session) {
  SIM_LOCK;
  auto found = m.sessions.find(session);
  return found == m.sessions.end() ? 0 : found->second.routes.size();
}

// 0 no such route, 1 calculated, 2 reserved, 3 programmed.
SIM_EXPORT int32_t sim_meroRouteState(uint64_t session, uint32_t route) {
  SIM_LOCK;
  const Route* found = m.findRoute(session, route);
  return found == nullptr ? 0 : static_cast<int32_t>(found->state);
}

SIM_EXPORT int32_t sim_meroHasImmediateRoute(uint64_t session, const char* source, const char* destination) {
  SIM_LOCK;
  return findImmediate(m, session, source, destination) != nullptr ? 1 : 0;
}

// The attributes a route was calculated with, e.g. "lifetime=1;
// constraints{inversionNeeded=true}; optionalModifiers{EdgePreference=PreferTrigger}";
// "" without attributes, NULL without such a route.
SIM_EXPORT const char* sim_meroRouteAttributes(uint64_t session, uint32_t route) {
  SIM_LOCK;
  const Route* found = m.findRoute(session, route);
  return found == nullptr ? nullptr : keep(found->attributes);
}

SIM_EXPORT const char* sim_meroImmediateRouteAttributes(uint64_t session, const char* source, const char* destination) {
  SIM_LOCK;
  const Route* found = findImmediate(m, session, source, destination);
  return found == nullptr ? nullptr : keep(found->attributes);
}

// The current content of a live attributes object, NULL for an unknown one.
SIM_EXPORT const char* sim_meroDescribeAttributes(const void* attributes) {
  SIM_LOCK;
  const Attributes* object = m.findAttributes(static_cast<qxmeroapi_RouteAttributes>(const_cast<void*>(attributes)));
  return object == nullptr ? nullptr : keep(RouteManagerModel::describe(object));
}

SIM_EXPORT size_t sim_meroLiveAttributesCount(void) {
  SIM_LOCK;
  return m.attributes.size();
}

// Calls that named an object the manager never handed out or had freed
// (a second destroy, a stale pointer), and destroySession of unknown handles.
SIM_EXPORT uint32_t sim_meroInvalidObjectCalls(void) {
  SIM_LOCK;
  return m.invalidObjectCalls;
}

// The session whose reserved or programmed route, or whose immediate
// route, ends at the terminal; 0 when none.
SIM_EXPORT uint64_t sim_meroTerminalHeldBy(const char* terminal) {
  SIM_LOCK;
  auto ref = RouteManagerModel::parseTerminal(terminal);
  if (!ref) return 0;
  for (const auto& [handle, session] : m.sessions) {
    for (const auto& route : session.routes) {
      if (route.destination.lower == ref->lower && (route.immediate || route.state != RouteState::calculated)) {
        return handle;
      }
    }
  }
  return 0;
}

// 1 while a reset of the device has been initiated and not completed.
SIM_EXPORT int32_t sim_meroDeviceResetting(const char* device) {
  SIM_LOCK;
  return device != nullptr && m.resetting.count(RouteManagerModel::lowerAscii(device)) != 0 ? 1 : 0;
}

SIM_EXPORT uint32_t sim_meroDeviceResetCount(const char* device) {
  SIM_LOCK;
  if (device == nullptr) return 0;
  auto found = m.resetCount.find(RouteManagerModel::lowerAscii(device));
  return found == m.resetCount.end() ? 0 : found->second;
}

// Texts and containers handed out and not yet destroyed.
SIM_EXPORT size_t sim_meroLiveObjectCount(void) {
  SIM_LOCK;
  return m.strings.size() + m.stringArrays.size() + m.devices.containers.size() + m.terminals.containers.size();
}
