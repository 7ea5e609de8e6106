// Stand-in of the route-management library "libqxmeroapi.so.1": the 57
// entry points over the in-memory route manager, and the sim_ control
// functions through which tests read the call log, inject failures and
// query the manager's state.
//
// Every entry point that takes a status does nothing while the status holds
// an error, and reports its own failure as a negative code with the detail
// {"qxmeroapi_debug":{"func": entry point, "message": reason}}, written
// through the record's own reallocJson.
//
// Built with QXMEROAPI_SIM_LACK_TWO, the library lacks getRouteInfo and
// RouteModifiers_setBoolModifier.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RouteManagerModel.h"
#include "support/lumo.h"
#include "support/qxerr.h"

// Gives the in-memory route manager a C interface of opaque handles, plain numbers and status
// records. Each entry point first runs LOCKED_CALL, which holds the model's mutex until the
// return, and those with a status then run REFUSE_OR before touching any state. What remains is a
// call on the model or on a file-local helper, whose outcome report() turns into a return code and
// a status detail. The helpers fetch the model again but rely on the lock already held, so they
// must not lock it themselves. Browsing goes from a session to a device container, its iterator, a
// terminal container and that one's iterator, all looked up by address in the model's tables.
#define QXMEROAPI_EXPORT extern "C" __attribute__((visibility("default")))

// The entry points with the prototypes of the binding's table, so that a
// definition that strays from the table does not compile.
#define QXMEROAPI_ENTRY(name, result, params, args) QXMEROAPI_EXPORT result qxmeroapi_##name params;
#include "support/mero/MeroEntryPoints.def"

using namespace qxmeroapi_sim;

namespace {

// Session handles, route numbers and plain 32-bit values all widen to 64 bits here, so the log
// shows a session handle above 32 bits in full.
std::string num(uint64_t value) { return std::to_string(value); }
// A null pointer gives NULL without quotes, while the string NULL gives the same letters inside
// quotes, so the log keeps the two apart.
std::string text(const char* value) { return value == nullptr ? "NULL" : "\"" + std::string(value) + "\""; }
std::string flag(bool value) { return value ? "true" : "false"; }
// Runs while the entry point already holds the mutex, which is not recursive, so neither this nor
// objectName may take it.
std::string obj(const void* pointer) { return model().objectName(pointer); }
// Logs only whether the caller supplied a place for the result; the address itself would differ
// from run to run and could not be compared.
std::string out(const void* pointer) { return pointer == nullptr ? "NULL" : "out"; }

// Returns the code it was given whatever happens to the status, so callers can return the result
// directly. The detail is written only when qxerr_setCode returns true; without a status, or when
// it returns false, the JSON is left alone.
int32_t report(qxerr_Status* status, const char* func, int32_t code, const std::string& message) {
  if (status == nullptr || !qxerr_setCode(status, code)) return code;
  lumo_Grower grower{qxerr_growJsonCallback, status};
  // Each lumo call returns the position for the next one and may grow the buffer through the
  // grower, so the position has to be threaded through and never reused from an earlier step.
  char* position = qxerr_reserveJson(status, 2);
  position = lumo_beginObject(position, "qxmeroapi_debug", grower);
  position = lumo_addString(position, "func", func, grower);
  lumo_addString(position, "message", message.c_str(), grower);
  return code;
}

// Bridges the model's optional Failure to a return code: no failure gives 0 and leaves the status
// untouched. The model's own failure codes are negative, so callers test the result with "< 0" and
// go on otherwise.
int32_t report(qxerr_Status* status, const char* func, const std::optional<Failure>& failure) {
  return failure ? report(status, func, failure->code, failure->message) : 0;
}

// The common start of an entry point with a status, after the call is
// logged: a status that already holds an error, or an injected error, ends
// the call with *code set.
bool refused(qxerr_Status* status, const char* func, int32_t* code) {
  // An earlier error wins and is passed on unchanged, with no new detail. Only negative codes stop
  // the call; a status that holds a warning, a positive code, lets it continue.
  if (status != nullptr && status->code < 0) {
    *code = status->code;
    return true;
  }
  // Asked only once the status is known to hold no error, so a call skipped because of an earlier
  // error does not reach the injection. It also works without a status: report() then just returns
  // the code.
  const int32_t injected = model().injectedFailure(func);
  if (injected < 0) {
    *code = report(status, func, injected, "injected failure");
    return true;
  }
  // An injected warning is reported and the call goes on.
  if (injected > 0) report(status, func, injected, "injected warning");
  return false;
}

// The arguments are only made into text while the log is on.
#define LOCKED_CALL(func, ...)                          \
  RouteManagerModel& m = model();                       \
  std::lock_guard<std::mutex> lock(m.mutex);            \
  refuseAfterCleanUp();                                 \
  m.countCall(func);                                    \
  if (m.logging) m.logCall(func, {__VA_ARGS__})

// Relies on a parameter called status in the entry point and declares code_ there. The value is
// evaluated after refused() has filled code_, so functions that return a code pass code_ itself,
// while the others pass their neutral result such as 0, nullptr or false.
#define REFUSE_OR(func, value)    \
  int32_t code_ = 0;              \
  if (refused(status, func, &code_)) return value

}  // namespace

// ---------------------------------------------------------------- sessions

QXMEROAPI_EXPORT qxmeroapi_Session qxmeroapi_createSession(qxerr_Status* status) {
  LOCKED_CALL("createSession");
  REFUSE_OR("createSession", 0);
  return m.openSession(false, false, "");
}

QXMEROAPI_EXPORT qxmeroapi_Session qxmeroapi_createRemoteSession(const char* host, qxerr_Status* status) {
  LOCKED_CALL("createRemoteSession", text(host));
  REFUSE_OR("createRemoteSession", 0);
  // The comma operator runs report() for its effect on the status and drops its code, so the
  // caller gets session 0. Both a null host and an empty one end here, before the host is turned
  // into a std::string, which must not be built from null.
  if (host == nullptr || host[0] == '\0') return report(status, "createRemoteSession", kInternal, "missing host"), 0;
  return m.openSession(false, true, host);
}

QXMEROAPI_EXPORT qxmeroapi_Session qxmeroapi_createImmediateSession(qxerr_Status* status) {
  LOCKED_CALL("createImmediateSession");
  REFUSE_OR("createImmediateSession", 0);
  return m.openSession(true, false, "");
}

QXMEROAPI_EXPORT void qxmeroapi_destroySession(qxmeroapi_Session session) {
  // Without a status there is nothing to report through, so REFUSE_OR is left out and an injected
  // failure has no effect on this call. The same holds for the other entry points that take no
  // status.
  LOCKED_CALL("destroySession", num(session));
  m.destroySession(session);
}

// ---------------------------------------------------------------- routes

QXMEROAPI_EXPORT qxmeroapi_RouteId qxmeroapi_calculateRoute(qxmeroapi_Session session, const char* source,
                                                            const char* destination,
                                                            qxmeroapi_RouteAttributes attributes,
                                                            qxerr_Status* status) {
  LOCKED_CALL("calculateRoute", num(session), text(source), text(destination), obj(attributes));
  REFUSE_OR("calculateRoute", 0);
  // The route number comes back through this variable because the model's return value carries the
  // failure. On failure the caller gets 0, whatever the variable holds.
  qxmeroapi_RouteId id = 0;
  if (report(status, "calculateRoute", m.calculateRoute(session, source, destination, attributes, &id)) < 0) return 0;
  return id;
}

// The five functions differ only in their name, which #name turns into both the log entry and the
// operation handed to changeRoute. The model has nothing else to tell reserving from destroying,
// so a renamed entry here must be matched there.
#define ROUTE_CHANGE(name)                                                                                   \
  QXMEROAPI_EXPORT int32_t qxmeroapi_##name(qxmeroapi_Session session, qxmeroapi_RouteId route,              \
                                            qxerr_Status* status) {                                         \
    LOCKED_CALL(#name, num(session), num(route));                                                            \
    REFUSE_OR(#name, code_);                                                                                 \
    return report(status, #name, m.changeRoute(session, route, #name));                                      \
  }
ROUTE_CHANGE(reserveRoute)
ROUTE_CHANGE(programRoute)
ROUTE_CHANGE(unprogramRoute)
ROUTE_CHANGE(unreserveRoute)
ROUTE_CHANGE(destroyRoute)
#undef ROUTE_CHANGE

QXMEROAPI_EXPORT int32_t qxmeroapi_destroyImmediateRoute(qxmeroapi_Session session, const char* source,
                                                         const char* destination, qxerr_Status* status) {
  LOCKED_CALL("destroyImmediateRoute", num(session), text(source), text(destination));
  REFUSE_OR("destroyImmediateRoute", code_);
  return report(status, "destroyImmediateRoute",
                m.removeImmediate(session, "destroyImmediateRoute", source, destination));
}

QXMEROAPI_EXPORT int32_t qxmeroapi_destroyAllImmediateRoutes(qxmeroapi_Session session, qxerr_Status* status) {
  LOCKED_CALL("destroyAllImmediateRoutes", num(session));
  REFUSE_OR("destroyAllImmediateRoutes", code_);
  // With both terminals null, the operation name is all that tells the model which routes are
  // meant.
  return report(status, "destroyAllImmediateRoutes",
                m.removeImmediate(session, "destroyAllImmediateRoutes", nullptr, nullptr));
}

// The device, source or destination travels in the same first argument, and the second is always
// null. Only the operation name tells removeImmediate how to read that argument, so the names
// listed below are part of the contract with the model.
#define IMMEDIATE_REMOVAL(name, argument)                                                                    \
  QXMEROAPI_EXPORT int32_t qxmeroapi_##name(qxmeroapi_Session session, const char* argument,                 \
                                            qxerr_Status* status) {                                         \
    LOCKED_CALL(#name, num(session), text(argument));                                                        \
    REFUSE_OR(#name, code_);                                                                                 \
    return report(status, #name, m.removeImmediate(session, #name, argument, nullptr));                      \
  }
IMMEDIATE_REMOVAL(destroyImmediateRoutesOnDevice, device)
IMMEDIATE_REMOVAL(destroyImmediateRoutesFromSource, source)
IMMEDIATE_REMOVAL(destroyImmediateRoutesToDest, destination)
#undef IMMEDIATE_REMOVAL

namespace {

// Indexed by the value of RouteState, which starts at 1, hence the empty entry at 0. A reserved
// route has the value 2 and gives "reserved". A new state needs its name at the matching position,
// or the lookup in routeText runs past the array.
const char* const kStateNames[] = {"", "calculated", "reserved", "programmed"};

// Serves both showRoute and getRouteInfo, whose names arrive in func so that a failure is reported
// under the right one. A reserved route from /Dev1/PFI0 to /Dev1/PFI1 reads "/Dev1/PFI0 ->
// /Dev1/PFI1 (reserved)", and withAttributes appends the attribute description in square brackets.
// Terminals appear as the caller wrote them.
char* routeText(const char* func, qxmeroapi_Session session, qxmeroapi_RouteId id, qxerr_Status* status,
                bool withAttributes) {
  RouteManagerModel& m = model();
  // Kind -1 accepts ordinary and immediate sessions alike. The session is checked before the route
  // so that a bad handle is reported as such and not as an unknown route.
  if (report(status, func, m.checkSession(session, -1)) < 0) return nullptr;
  const Route* route = m.findRoute(session, id);
  if (route == nullptr) return report(status, func, kInternal, "unknown route"), nullptr;
  std::string description = route->source.full + " -> " + route->destination.full + " (" +
                            kStateNames[static_cast<int>(route->state)] + ")";
  if (withAttributes) description += " [" + route->attributes + "]";
  return m.newString(description);
}

}  // namespace

QXMEROAPI_EXPORT char* qxmeroapi_showRoute(qxmeroapi_Session session, qxmeroapi_RouteId route, qxerr_Status* status) {
  LOCKED_CALL("showRoute", num(session), num(route));
  REFUSE_OR("showRoute", nullptr);
  return routeText("showRoute", session, route, status, false);
}

#ifndef QXMEROAPI_SIM_LACK_TWO
QXMEROAPI_EXPORT char* qxmeroapi_getRouteInfo(qxmeroapi_Session session, qxmeroapi_RouteId route,
                                              qxerr_Status* status) {
  LOCKED_CALL("getRouteInfo", num(session), num(route));
  REFUSE_OR("getRouteInfo", nullptr);
  return routeText("getRouteInfo", session, route, status, true);
}
#endif

// ---------------------------------------------------------------- devices and terminals

namespace {

// Takes over the items and registers them in the table, which owns the container until
// destroyContainer. The handle is the address of the heap object; moving the unique_ptr into the
// map does not move that object, so the handle stays valid. Device and terminal containers draw on
// one counter, so a log may show deviceContainer#1 followed by terminalContainer#2.
template <class Item>
void* makeContainer(ContainerTable<Item>& table, const char* kind, std::vector<Item> items) {
  RouteManagerModel& m = model();
  auto container = std::make_unique<Container<Item>>();
  container->id = m.nextContainer++;
  container->items = std::move(items);
  void* handle = container.get();
  m.objectNames[handle] = std::string(kind) + "Container#" + std::to_string(container->id);
  table.containers[handle] = std::move(container);
  return handle;
}

// A container has a single cursor, so a second begin returns the same iterator address and rewinds
// it to the first item, also for whoever still uses the earlier one. An unknown container gives
// nullptr and is counted, since there is no status to report to.
template <class Item>
void* beginIteration(ContainerTable<Item>& table, const char* kind, const void* handle) {
  RouteManagerModel& m = model();
  auto found = table.containers.find(handle);
  if (found == table.containers.end()) return ++m.invalidObjectCalls, nullptr;
  Container<Item>* container = found->second.get();
  container->position = 0;
  // The address of a member inside the container serves as the iterator. It differs from the
  // container's own address, so the two can have separate entries in objectNames.
  void* iterator = &container->cursor;
  table.iterators[iterator] = container;
  m.objectNames[iterator] = std::string(kind) + "Iterator#" + std::to_string(container->id);
  return iterator;
}

template <class Item>
void stepIterator(ContainerTable<Item>& table, const void* iterator) {
  auto found = table.iterators.find(iterator);
  if (found == table.iterators.end()) return void(++model().invalidObjectCalls);
  // The position stops at items.size(), the end. With two items it goes 0, 1, 2 and stays at 2
  // however often next is called, so isEnd keeps returning true.
  if (found->second->position < found->second->items.size()) ++found->second->position;
}

template <class Item>
void destroyContainer(ContainerTable<Item>& table, const void* handle) {
  RouteManagerModel& m = model();
  auto found = table.containers.find(handle);
  if (found == table.containers.end()) return void(++m.invalidObjectCalls);
  // The iterator's address lies inside the container, so it has to be taken, and its entries
  // removed, before the container is freed by the last erase. If begin was never called there are
  // no such entries and these erases do nothing.
  const void* iterator = &found->second->cursor;
  table.iterators.erase(iterator);
  m.objectNames.erase(iterator);
  m.objectNames.erase(handle);
  table.containers.erase(found);
}

// The container behind an iterator, or NULL with the failure reported; at
// its end only when mayBeAtEnd.
template <class Item>
Container<Item>* iterated(ContainerTable<Item>& table, const char* func, const void* iterator, qxerr_Status* status,
                          bool mayBeAtEnd, int32_t* code) {
  auto found = table.iterators.find(iterator);
  if (found == table.iterators.end()) {
    ++model().invalidObjectCalls;
    *code = report(status, func, kInternal, "unknown iterator");
    return nullptr;
  }
  // Readers of the current item pass mayBeAtEnd as false because items[position] would be out of
  // range at the end. The isEnd functions pass true, as the end is a normal answer for them.
  if (!mayBeAtEnd && found->second->position >= found->second->items.size()) {
    *code = report(status, func, kInternal, "iterator is at its end");
    return nullptr;
  }
  return found->second;
}

}  // namespace

QXMEROAPI_EXPORT qxmeroapi_DeviceIterator qxmeroapi_DeviceContainer_begin(qxmeroapi_DeviceContainer container) {
  LOCKED_CALL("DeviceContainer_begin", obj(container));
  return static_cast<qxmeroapi_DeviceIterator>(beginIteration(m.devices, "device", container));
}

QXMEROAPI_EXPORT void qxmeroapi_DeviceIterator_next(qxmeroapi_DeviceIterator iterator) {
  LOCKED_CALL("DeviceIterator_next", obj(iterator));
  stepIterator(m.devices, iterator);
}

// The new container is a snapshot: terminals the manager learns later do not appear in it. It is
// registered separately from the device container, so destroying the latter leaves it in place,
// and it needs its own destroy call.
QXMEROAPI_EXPORT qxmeroapi_TerminalContainer qxmeroapi_DeviceIterator_getTerminalContainer(
    qxmeroapi_DeviceIterator iterator, qxerr_Status* status) {
  LOCKED_CALL("DeviceIterator_getTerminalContainer", obj(iterator));
  REFUSE_OR("DeviceIterator_getTerminalContainer", nullptr);
  DeviceContainer* devices =
      iterated(m.devices, "DeviceIterator_getTerminalContainer", iterator, status, false, &code_);
  if (devices == nullptr) return nullptr;
  const std::string& device = devices->items[devices->position];
  std::vector<TerminalRef> terminals;
  // The device comparison is exact, which fits names that getRoutableDevices copied from this same
  // list. The order in which the terminals were first seen is kept.
  for (const auto& terminal : m.knownTerminals) {
    if (terminal.device == device) terminals.push_back(terminal);
  }
  return static_cast<qxmeroapi_TerminalContainer>(makeContainer(m.terminals, "terminal", std::move(terminals)));
}

QXMEROAPI_EXPORT char* qxmeroapi_DeviceIterator_getDeviceName(qxmeroapi_DeviceIterator iterator,
                                                              qxerr_Status* status) {
  LOCKED_CALL("DeviceIterator_getDeviceName", obj(iterator));
  REFUSE_OR("DeviceIterator_getDeviceName", nullptr);
  DeviceContainer* devices = iterated(m.devices, "DeviceIterator_getDeviceName", iterator, status, false, &code_);
  return devices == nullptr ? nullptr : m.newString(devices->items[devices->position]);
}

// Any failure answers true, so a caller that loops until the end stops on an unknown iterator or
// an error already in the status instead of looping forever. The status tells such a stop from a
// real end.
QXMEROAPI_EXPORT bool qxmeroapi_DeviceIterator_isEnd(qxmeroapi_DeviceIterator iterator, qxerr_Status* status) {
  LOCKED_CALL("DeviceIterator_isEnd", obj(iterator));
  REFUSE_OR("DeviceIterator_isEnd", true);
  DeviceContainer* devices = iterated(m.devices, "DeviceIterator_isEnd", iterator, status, true, &code_);
  return devices == nullptr || devices->position >= devices->items.size();
}

QXMEROAPI_EXPORT void qxmeroapi_DeviceContainer_destroy(qxmeroapi_DeviceContainer container) {
  LOCKED_CALL("DeviceContainer_destroy", obj(container));
  destroyContainer(m.devices, container);
}

// The number starts at 1 and a client keeps it to ask hasTerminalInformationChanged later. A
// failure returns 0.
QXMEROAPI_EXPORT uint32_t qxmeroapi_getSystemChangeNumber(qxmeroapi_Session session, qxerr_Status* status) {
  LOCKED_CALL("getSystemChangeNumber", num(session));
  REFUSE_OR("getSystemChangeNumber", 0);
  if (report(status, "getSystemChangeNumber", m.checkSession(session, -1)) < 0) return 0;
  return m.changeNumber;
}

QXMEROAPI_EXPORT bool qxmeroapi_hasTerminalInformationChanged(qxmeroapi_Session session, uint32_t changeNumber,
                                                              qxerr_Status* status) {
  LOCKED_CALL("hasTerminalInformationChanged", num(session), num(changeNumber));
  REFUSE_OR("hasTerminalInformationChanged", false);
  if (report(status, "hasTerminalInformationChanged", m.checkSession(session, -1)) < 0) return false;
  // Any different number counts as a change, not just an older one. With the manager at 5, both 4
  // and 6 give true and 5 gives false.
  return changeNumber != m.changeNumber;
}

QXMEROAPI_EXPORT qxmeroapi_DeviceContainer qxmeroapi_getRoutableDevices(qxmeroapi_Session session,
                                                                       qxerr_Status* status) {
  LOCKED_CALL("getRoutableDevices", num(session));
  REFUSE_OR("getRoutableDevices", nullptr);
  if (report(status, "getRoutableDevices", m.checkSession(session, -1)) < 0) return nullptr;
  std::vector<std::string> devices;
  // Devices are derived from the known terminals, so a device without any known terminal is not
  // listed. The search before each insertion drops repeats and keeps first-seen order: terminals
  // on Dev1, Dev2 and Dev1 again give Dev1, Dev2.
  for (const auto& terminal : m.knownTerminals) {
    if (std::find(devices.begin(), devices.end(), terminal.device) == devices.end()) devices.push_back(terminal.device);
  }
  return static_cast<qxmeroapi_DeviceContainer>(makeContainer(m.devices, "device", std::move(devices)));
}

QXMEROAPI_EXPORT char** qxmeroapi_getTerminalNamesAndAttributesForDevice(qxmeroapi_Session session,
                                                                        const char* device, size_t* count,
                                                                        qxerr_Status* status) {
  LOCKED_CALL("getTerminalNamesAndAttributesForDevice", num(session), text(device), out(count));
  REFUSE_OR("getTerminalNamesAndAttributesForDevice", nullptr);
  const char* func = "getTerminalNamesAndAttributesForDevice";
  if (report(status, func, m.checkSession(session, -1)) < 0) return nullptr;
  // Only the form of the name is tested here. A well-formed name for which no terminal is known is
  // not an error and sets the count to 0. This check also keeps a bad name out of the comparisons
  // below.
  if (!RouteManagerModel::validDeviceName(device)) return report(status, func, kDeviceNotFound, "invalid device name"), nullptr;
  if (count == nullptr) return report(status, func, kInternal, "missing count"), nullptr;
  std::vector<std::string> names;
  for (const auto& terminal : m.knownTerminals) {
    if (terminal.device == device) names.push_back(terminal.name);
  }
  *count = names.size();
  return m.newStringArray(names);
}

QXMEROAPI_EXPORT void qxmeroapi_destroyStringArray(char** strings) {
  LOCKED_CALL("destroyStringArray", obj(strings));
  // An array that freeStringArray does not accept is only counted in invalidObjectCalls, since
  // this call has no status through which to report it.
  if (!m.freeStringArray(strings)) ++m.invalidObjectCalls;
}

QXMEROAPI_EXPORT void qxmeroapi_destroyString(char* string) {
  LOCKED_CALL("destroyString", obj(string));
  if (!m.freeString(string)) ++m.invalidObjectCalls;
}

namespace {

// Routes of the session that start or end at the terminal.
std::vector<qxmeroapi_RouteId> routesAt(const SessionRecord& session, const TerminalRef& terminal) {
  std::vector<qxmeroapi_RouteId> ids;
  for (const auto& route : session.routes) {
    if (route.source.lower == terminal.lower || route.destination.lower == terminal.lower) ids.push_back(route.id);
  }
  return ids;
}

// Checks the arguments of a terminal reset; the failure is reported and returned.
int32_t checkResetTarget(const char* func, qxmeroapi_Session session, const char* terminal,
                         qxmeroapi_RouteAttributes attributes, qxerr_Status* status,
                         std::optional<TerminalRef>* ref) {
  RouteManagerModel& m = model();
  // Checking the session first matters to the callers: they go on to index m.sessions with this
  // handle, and operator[] would silently create a session record for an unknown one.
  if (int32_t code = report(status, func, m.checkSession(session, -1)); code < 0) return code;
  *ref = RouteManagerModel::parseTerminal(terminal);
  if (!*ref) return report(status, func, kTerminalInvalid, "invalid terminal");
  // Null attributes are allowed and mean none were given; a pointer that is not null must be an
  // object the model knows. Once 0 is returned, *ref is sure to hold a terminal.
  if (attributes != nullptr && m.findAttributes(attributes) == nullptr) {
    ++m.invalidObjectCalls;
    return report(status, func, kInternal, "unknown route attributes");
  }
  return 0;
}

}  // namespace

// Removes every route of the session that starts or ends at the terminal.
QXMEROAPI_EXPORT int32_t qxmeroapi_resetTerminal(qxmeroapi_Session session, const char* terminal,
                                                 qxmeroapi_RouteAttributes attributes, qxerr_Status* status) {
  LOCKED_CALL("resetTerminal", num(session), text(terminal), obj(attributes));
  REFUSE_OR("resetTerminal", code_);
  std::optional<TerminalRef> ref;
  if (int32_t code = checkResetTarget("resetTerminal", session, terminal, attributes, status, &ref); code < 0) {
    return code;
  }
  // The numbers are collected before the first erase, so the loop is not disturbed by the
  // shrinking vector. A terminal without routes gives an empty list, and the call succeeds without
  // changing anything.
  for (qxmeroapi_RouteId id : routesAt(m.sessions[session], *ref)) {
    auto& routes = m.sessions[session].routes;
    // The pointer from findRoute minus the start of the vector is the route's current index. It
    // has to be looked up afresh each time: of routes A, B, C with A and C to remove, C sits at
    // index 1 once A is gone.
    routes.erase(routes.begin() + (m.findRoute(session, id) - routes.data()));
    // Counts once per removed route, so a reset that removes three routes takes the number from 5
    // to 8, and hasTerminalInformationChanged then answers true for 5.
    ++m.changeNumber;
  }
  return 0;
}

// The number of routes that resetTerminal would remove.
QXMEROAPI_EXPORT qxmeroapi_RouteId qxmeroapi_calculateResetTerminal(qxmeroapi_Session session, const char* terminal,
                                                                    qxmeroapi_RouteAttributes attributes,
                                                                    qxerr_Status* status) {
  LOCKED_CALL("calculateResetTerminal", num(session), text(terminal), obj(attributes));
  REFUSE_OR("calculateResetTerminal", 0);
  std::optional<TerminalRef> ref;
  if (checkResetTarget("calculateResetTerminal", session, terminal, attributes, status, &ref) < 0) return 0;
  // Shares routesAt with resetTerminal, so the two agree on which routes match, but nothing is
  // removed. A result of 0 can mean no routes or a failure, and the status tells which.
  return static_cast<qxmeroapi_RouteId>(routesAt(m.sessions[session], *ref).size());
}

QXMEROAPI_EXPORT bool qxmeroapi_validateTerminalURI(qxmeroapi_Session session, const char* terminal,
                                                    qxerr_Status* status) {
  LOCKED_CALL("validateTerminalURI", num(session), text(terminal));
  REFUSE_OR("validateTerminalURI", false);
  if (report(status, "validateTerminalURI", m.checkSession(session, -1)) < 0) return false;
  // Malformed text is the answer false here and not an error, so the status stays as it was. Only
  // parsing decides; checkTerminal is not asked whether the device exists.
  return RouteManagerModel::parseTerminal(terminal).has_value();
}

QXMEROAPI_EXPORT bool qxmeroapi_areTerminalURIsEqual(qxmeroapi_Session session, const char* first,
                                                     const char* second, qxerr_Status* status) {
  LOCKED_CALL("areTerminalURIsEqual", num(session), text(first), text(second));
  REFUSE_OR("areTerminalURIsEqual", false);
  if (report(status, "areTerminalURIsEqual", m.checkSession(session, -1)) < 0) return false;
  auto a = RouteManagerModel::parseTerminal(first);
  auto b = RouteManagerModel::parseTerminal(second);
  if (!a || !b) return report(status, "areTerminalURIsEqual", kTerminalInvalid, "invalid terminal"), false;
  // Compares the lower-case forms, so /Dev1/PFI0 and /dev1/pfi0 are equal. Unlike
  // validateTerminalURI, a reference that does not parse is reported as an error, because false
  // would read as "different".
  return a->lower == b->lower;
}

QXMEROAPI_EXPORT qxmeroapi_TerminalIterator qxmeroapi_TerminalContainer_begin(qxmeroapi_TerminalContainer container) {
  LOCKED_CALL("TerminalContainer_begin", obj(container));
  return static_cast<qxmeroapi_TerminalIterator>(beginIteration(m.terminals, "terminal", container));
}

QXMEROAPI_EXPORT void qxmeroapi_TerminalIterator_next(qxmeroapi_TerminalIterator iterator) {
  LOCKED_CALL("TerminalIterator_next", obj(iterator));
  stepIterator(m.terminals, iterator);
}

// Like its device counterpart, answers true on failure so that a loop over the terminals ends.
QXMEROAPI_EXPORT bool qxmeroapi_TerminalIterator_isEnd(qxmeroapi_TerminalIterator iterator, qxerr_Status* status) {
  LOCKED_CALL("TerminalIterator_isEnd", obj(iterator));
  REFUSE_OR("TerminalIterator_isEnd", true);
  TerminalContainer* terminals = iterated(m.terminals, "TerminalIterator_isEnd", iterator, status, true, &code_);
  return terminals == nullptr || terminals->position >= terminals->items.size();
}

QXMEROAPI_EXPORT void qxmeroapi_TerminalContainer_destroy(qxmeroapi_TerminalContainer container) {
  LOCKED_CALL("TerminalContainer_destroy", obj(container));
  destroyContainer(m.terminals, container);
}

namespace {

// The terminal an iterator points at, or NULL with the failure reported.
const TerminalRef* currentTerminal(const char* func, qxmeroapi_TerminalIterator iterator, const char* name,
                                   const void* value, qxerr_Status* status, int32_t* code) {
  // The iterator is checked before the other arguments, so an unknown iterator or one at its end
  // is reported first. The returned pointer refers into the container and holds only until that is
  // destroyed, so callers use it within the same locked call.
  TerminalContainer* terminals = iterated(model().terminals, func, iterator, status, false, code);
  if (terminals == nullptr) return nullptr;
  if (name == nullptr || value == nullptr) return *code = report(status, func, kInternal, "missing argument"), nullptr;
  return &terminals->items[terminals->position];
}

}  // namespace

// Attributes "name" (the terminal part) and "fullName" ("/" device "/" terminal).
QXMEROAPI_EXPORT int32_t qxmeroapi_TerminalIterator_getStringAttribute(qxmeroapi_TerminalIterator iterator,
                                                                       const char* name, char** value,
                                                                       qxerr_Status* status) {
  LOCKED_CALL("TerminalIterator_getStringAttribute", obj(iterator), text(name), out(value));
  REFUSE_OR("TerminalIterator_getStringAttribute", code_);
  const char* func = "TerminalIterator_getStringAttribute";
  int32_t code = 0;
  const TerminalRef* terminal = currentTerminal(func, iterator, name, value, status, &code);
  if (terminal == nullptr) return code;
  // Building the string from name is allowed only because currentTerminal has already rejected a
  // null name. An unknown attribute returns before *value is written, so the caller's variable
  // keeps its old content.
  const std::string attribute = name;
  if (attribute != "name" && attribute != "fullName") return report(status, func, kInternal, "unknown attribute");
  *value = m.newString(attribute == "name" ? terminal->name : terminal->full);
  return 0;
}

// Attribute "inUse": whether a route in effect or reserved ends at the terminal.
QXMEROAPI_EXPORT int32_t qxmeroapi_TerminalIterator_getBoolAttribute(qxmeroapi_TerminalIterator iterator,
                                                                     const char* name, bool* value,
                                                                     qxerr_Status* status) {
  LOCKED_CALL("TerminalIterator_getBoolAttribute", obj(iterator), text(name), out(value));
  REFUSE_OR("TerminalIterator_getBoolAttribute", code_);
  const char* func = "TerminalIterator_getBoolAttribute";
  int32_t code = 0;
  const TerminalRef* terminal = currentTerminal(func, iterator, name, value, status, &code);
  if (terminal == nullptr) return code;
  // The null passed to drivenByOther just below means that no route is excepted, so every route
  // counts towards the answer. The lower-case name is what that function compares.
  if (std::string(name) != "inUse") return report(status, func, kInternal, "unknown attribute");
  *value = m.drivenByOther(terminal->lower, nullptr);
  return 0;
}

// ---------------------------------------------------------------- route attributes

QXMEROAPI_EXPORT qxmeroapi_RouteAttributes qxmeroapi_RouteAttributes_new(qxerr_Status* status) {
  LOCKED_CALL("RouteAttributes_new");
  REFUSE_OR("RouteAttributes_new", nullptr);
  return m.newAttributes();
}

QXMEROAPI_EXPORT void qxmeroapi_RouteAttributes_destroy(qxmeroapi_RouteAttributes attributes) {
  LOCKED_CALL("RouteAttributes_destroy", obj(attributes));
  Attributes* object = m.findAttributes(attributes);
  if (object == nullptr) return void(++m.invalidObjectCalls);
  // The six sets are members of the attributes object and their addresses are keys in two tables.
  // These entries must go before the object is freed, or findSet could hand out a pointer into
  // released memory.
  for (auto& set : object->sets) {
    m.valueSets.erase(&set);
    m.objectNames.erase(&set);
  }
  m.objectNames.erase(object);
  m.attributes.erase(object);
}

// The handle points to a set that the attributes object owns, so it ends with that object and has
// no destroy call of its own. The result type must fit the SetKind by hand: the static_cast from
// void* would accept constraints returned as modifiers, and setValue would then reject the handle.
#define SET_GETTER(name, resultType, kind)                                                                   \
  QXMEROAPI_EXPORT resultType qxmeroapi_RouteAttributes_##name(qxmeroapi_RouteAttributes attributes) {     \
    LOCKED_CALL("RouteAttributes_" #name, obj(attributes));                                                  \
    return static_cast<resultType>(m.setOf(attributes, SetKind::kind));                                      \
  }
SET_GETTER(getConstraints, qxmeroapi_RouteConstraints, constraints)
SET_GETTER(getSourceConstraints, qxmeroapi_RouteConstraints, sourceConstraints)
SET_GETTER(getDestinationConstraints, qxmeroapi_RouteConstraints, destinationConstraints)
SET_GETTER(getOptionalModifiers, qxmeroapi_RouteModifiers, optionalModifiers)
SET_GETTER(getRequiredModifiers, qxmeroapi_RouteModifiers, requiredModifiers)
SET_GETTER(getDestinationRequiredModifiers, qxmeroapi_RouteModifiers, destinationRequiredModifiers)
#undef SET_GETTER

namespace {

// Counts and reports an unknown object itself, so a caller that gets nullptr only has to return
// its code.
Attributes* attributesFor(const char* func, qxmeroapi_RouteAttributes attributes, qxerr_Status* status) {
  Attributes* object = model().findAttributes(attributes);
  if (object == nullptr) {
    ++model().invalidObjectCalls;
    report(status, func, kInternal, "unknown route attributes");
  }
  return object;
}

// Common to the bool and string setters of constraints and modifiers. The modifiers flag is passed
// to findSet so that a handle of one sort is not accepted for the other. The value comes as a
// pointer so that null can stand for a missing argument while an empty string remains a valid
// value.
int32_t setValue(const char* func, const void* set, bool modifiers, const char* name, const std::string* value,
                 qxerr_Status* status) {
  ValueSet* object = model().findSet(set, modifiers);
  if (object == nullptr) {
    ++model().invalidObjectCalls;
    return report(status, func, kInternal, modifiers ? "unknown route modifiers" : "unknown route constraints");
  }
  if (name == nullptr || value == nullptr) return report(status, func, kInternal, "missing argument");
  object->set(name, *value);
  return 0;
}

}  // namespace

namespace {
// Lets ATTRIBUTE_SETTER use one test for every value type; only text can be missing. The overload
// for const char* is essential: without it a null pointer would convert to bool and count as
// present.
bool present(uint32_t) { return true; }
bool present(bool) { return true; }
bool present(const char* text) { return text != nullptr; }
}  // namespace

// The field is an optional, so assigning engages it even for 0 or false, which keeps "set to 0"
// apart from "never set". The present() test must stay ahead of the assignment, since ownerName
// would otherwise be built from a null pointer. The kInternal returned for an unknown object is
// the code attributesFor has just reported.
#define ATTRIBUTE_SETTER(name, valueType, describeValue, field)                                              \
  QXMEROAPI_EXPORT int32_t qxmeroapi_RouteAttributes_##name(qxmeroapi_RouteAttributes attributes,            \
                                                            valueType value, qxerr_Status* status) {        \
    LOCKED_CALL("RouteAttributes_" #name, obj(attributes), describeValue(value));                            \
    REFUSE_OR("RouteAttributes_" #name, code_);                                                              \
    Attributes* object = attributesFor("RouteAttributes_" #name, attributes, status);                        \
    if (object == nullptr) return kInternal;                                                                 \
    if (!present(value)) return report(status, "RouteAttributes_" #name, kInternal, "missing argument");     \
    object->field = value;                                                                                   \
    return 0;                                                                                                \
  }
ATTRIBUTE_SETTER(setLifetime, uint32_t, num, lifetime)
ATTRIBUTE_SETTER(setCalculationTargetState, uint32_t, num, targetState)
ATTRIBUTE_SETTER(setForceMultiDeviceRoute, bool, flag, forceMultiDevice)
ATTRIBUTE_SETTER(setOwnerName, const char*, text, ownerName)
#undef ATTRIBUTE_SETTER

namespace {
// These live as long as the program, so boolText can hand out their addresses in the pointer form
// setValue expects.
const std::string kTrue = "true";
const std::string kFalse = "false";
const std::string* boolText(bool value) { return value ? &kTrue : &kFalse; }
}  // namespace

QXMEROAPI_EXPORT int32_t qxmeroapi_RouteConstraints_setBoolConstraint(qxmeroapi_RouteConstraints constraints,
                                                                      const char* name, bool value,
                                                                      qxerr_Status* status) {
  LOCKED_CALL("RouteConstraints_setBoolConstraint", obj(constraints), text(name), flag(value));
  REFUSE_OR("RouteConstraints_setBoolConstraint", code_);
  return setValue("RouteConstraints_setBoolConstraint", constraints, false, name, boolText(value), status);
}

QXMEROAPI_EXPORT int32_t qxmeroapi_RouteConstraints_setStringConstraint(qxmeroapi_RouteConstraints constraints,
                                                                        const char* name, const char* value,
                                                                        qxerr_Status* status) {
  LOCKED_CALL("RouteConstraints_setStringConstraint", obj(constraints), text(name), text(value));
  REFUSE_OR("RouteConstraints_setStringConstraint", code_);
  // A std::string must not be built from null, so an empty text fills in here and the argument
  // below still passes null on to setValue, which reports the missing argument. A caller's empty
  // string goes through as a real value.
  const std::string copy = value != nullptr ? value : "";
  return setValue("RouteConstraints_setStringConstraint", constraints, false, name,
                  value != nullptr ? &copy : nullptr, status);
}

#ifndef QXMEROAPI_SIM_LACK_TWO
QXMEROAPI_EXPORT int32_t qxmeroapi_RouteModifiers_setBoolModifier(qxmeroapi_RouteModifiers modifiers,
                                                                  const char* name, bool value,
                                                                  qxerr_Status* status) {
  LOCKED_CALL("RouteModifiers_setBoolModifier", obj(modifiers), text(name), flag(value));
  REFUSE_OR("RouteModifiers_setBoolModifier", code_);
  return setValue("RouteModifiers_setBoolModifier", modifiers, true, name, boolText(value), status);
}
#endif

QXMEROAPI_EXPORT int32_t qxmeroapi_RouteModifiers_setStringModifier(qxmeroapi_RouteModifiers modifiers,
                                                                    const char* name, const char* value,
                                                                    qxerr_Status* status) {
  LOCKED_CALL("RouteModifiers_setStringModifier", obj(modifiers), text(name), text(value));
  REFUSE_OR("RouteModifiers_setStringModifier", code_);
  // Needed for the same reason as in setStringConstraint: the copy gives setValue an address to
  // read, and null is signalled separately from empty text.
  const std::string copy = value != nullptr ? value : "";
  return setValue("RouteModifiers_setStringModifier", modifiers, true, name, value != nullptr ? &copy : nullptr,
                  status);
}

// ---------------------------------------------------------------- device reset

QXMEROAPI_EXPORT int32_t qxmeroapi_initiateDeviceReset(qxmeroapi_Session session, const char* device,
                                                       qxerr_Status* status) {
  LOCKED_CALL("initiateDeviceReset", num(session), text(device));
  REFUSE_OR("initiateDeviceReset", code_);
  // Kind 0 admits ordinary sessions only, so an immediate session cannot start a reset.
  // completeDeviceReset asks for the same kind.
  if (int32_t code = report(status, "initiateDeviceReset", m.checkSession(session, 0)); code < 0) return code;
  if (!RouteManagerModel::validDeviceName(device)) {
    return report(status, "initiateDeviceReset", kDeviceNotFound, "invalid device name");
  }
  const std::string key = RouteManagerModel::lowerAscii(device);
  // Refuses a second reset of the device from any session, including the one that started the
  // first. The key is lower case, so a reset of Dev1 also blocks one of dev1.
  if (m.resetting.count(key) != 0) {
    return report(status, "initiateDeviceReset", kResourceUnavailable, "device reset already initiated");
  }
  // Remembers the initiating session, because only that one may complete the reset. Until then the
  // entry marks the device as being in reset.
  m.resetting[key] = session;
  return 0;
}

QXMEROAPI_EXPORT int32_t qxmeroapi_completeDeviceReset(qxmeroapi_Session session, const char* device,
                                                       qxerr_Status* status) {
  LOCKED_CALL("completeDeviceReset", num(session), text(device));
  REFUSE_OR("completeDeviceReset", code_);
  if (int32_t code = report(status, "completeDeviceReset", m.checkSession(session, 0)); code < 0) return code;
  if (!RouteManagerModel::validDeviceName(device)) {
    return report(status, "completeDeviceReset", kDeviceNotFound, "invalid device name");
  }
  const std::string key = RouteManagerModel::lowerAscii(device);
  auto found = m.resetting.find(key);
  // A reset begun by another session gets the same answer as none at all, and it stays in
  // progress. The first test must come first, as found may not be dereferenced at the end of the
  // map.
  if (found == m.resetting.end() || found->second != session) {
    return report(status, "completeDeviceReset", kInternal, "no device reset initiated on this session");
  }
  m.resetting.erase(found);
  // Counts completed resets only, under the same lower-case key. The first one creates the entry
  // at 0 and raises it to 1. With the entry in resetting gone, the device can be reset again.
  ++m.resetCount[key];
  return 0;
}
