/*
 * Keeps sessions, their routes, route attributes and the strings handed to callers in memory, so
 * that route calls work on tables alone. A route request is checked first (session, terminals,
 * attributes, running resets) and touches the route tables only afterwards; an empty optional
 * means success, a Failure carries code and text. Sessions own their routes, and a destination
 * counts as taken across all sessions. Handles and pointers from callers are looked up in
 * registries before use, which is how unknown ones are noticed. changeNumber moves when routes or
 * known terminals change, and clear() restarts the counters behind handles and names.
 */
#include "RouteManagerModel.h"
#include "simcommon/LazyModel.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qxmeroapi_sim {

namespace {

std::string lower(const std::string& text) { return RouteManagerModel::lowerAscii(text); }

// Indexed by the numeric value of SetKind: newAttributes casts the same index to a kind, so the
// order here must match the enumeration or sets get the wrong names.
const char* const kSetNames[] = {"constraints",       "sourceConstraints", "destinationConstraints",
                                 "optionalModifiers", "requiredModifiers", "destinationRequiredModifiers"};

// Splits the kinds into two families, modifiers and constraints, so that findSet can refuse a set
// of the other family.
bool isModifierSet(SetKind kind) {
  return kind == SetKind::optionalModifiers || kind == SetKind::requiredModifiers ||
         kind == SetKind::destinationRequiredModifiers;
}

// Only the route's names are folded here; deviceLower must arrive in lower case or nothing
// matches.
bool touchesDevice(const Route& route, const std::string& deviceLower) {
  return lower(route.source.device) == deviceLower || lower(route.destination.device) == deviceLower;
}

}  // namespace

// Folds A to Z alone and leaves other bytes as they are, whatever the locale. Terminal and device
// names are compared in this form, so "PXI_Trig0" and "pxi_trig0" are one terminal.
std::string RouteManagerModel::lowerAscii(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Sessions still open by then were never ended by their owner.
void RouteManagerModel::atCleanUp() {
  // A forked child inherits the table but has its own process id, so it does not report sessions
  // its parent opened.
  const size_t open = static_cast<size_t>(
      std::count_if(sessions.begin(), sessions.end(), [](const auto& entry) { return entry.second.openedBy == getpid(); }));
  if (open != 0) {
    std::fprintf(stderr, "qxmeroapi: %zu sessions still open when the library was cleaned up\n", open);
  }
}

RouteManagerModel& model() { return simcommon::LazyModel<RouteManagerModel>::get(); }

void refuseAfterCleanUp() { simcommon::LazyModel<RouteManagerModel>::refuseAfterCleanUp(); }

// Replaces the value in place when the name exists, so names keep the order of their first use:
// a=1, b=2, then a=3 leaves a=3, b=2. Names are case-sensitive here.
void ValueSet::set(const std::string& name, const std::string& value) {
  for (auto& entry : values) {
    if (entry.first == name) {
      entry.second = value;
      return;
    }
  }
  values.emplace_back(name, value);
}

void RouteManagerModel::countCall(const char* name) {
  auto found = callCounts.find(name);
  if (found == callCounts.end()) found = callCounts.emplace(name, 0).first;
  ++found->second;
}

// The arguments come already formatted; "f" with "1" and "NULL" is logged as f(1, NULL), and
// without arguments as f().
void RouteManagerModel::logCall(const char* name, const std::vector<std::string>& arguments) {
  std::string line = name;
  line += '(';
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i != 0) line += ", ";
    line += arguments[i];
  }
  line += ')';
  calls.push_back(std::move(line));
}

// Returns the code to fail with, or 0 to go on. The skipped calls are used up first, then the
// failing ones: with skip 1 and times 2, call one passes, calls two and three fail, and later ones
// pass. A negative times is never counted down, so the failure stays until the injection is
// removed.
int32_t RouteManagerModel::injectedFailure(const char* name) {
  auto found = injections.find(name);
  if (found == injections.end()) return 0;
  Injection& injection = found->second;
  if (injection.skip > 0) {
    --injection.skip;
    return 0;
  }
  if (injection.times == 0) return 0;
  if (injection.times > 0) --injection.times;
  return injection.code;
}

// Handles are given out in rising order and not reused before clear(); wasDestroyed relies on
// that.
qxmeroapi_Session RouteManagerModel::openSession(bool immediate, bool remote, const std::string& host) {
  qxmeroapi_Session handle = nextSession_++;
  SessionRecord& record = sessions[handle];
  record.openedBy = getpid();
  record.immediate = immediate;
  record.remote = remote;
  record.host = host;
  return handle;
}

void RouteManagerModel::destroySession(qxmeroapi_Session handle) {
  // Counted before the lookup, so that ending the same handle twice shows up as two calls.
  if (logging) ++destroyCalls[handle];
  auto found = sessions.find(handle);
  if (found == sessions.end()) {
    ++invalidObjectCalls;
    return;
  }
  // Ending a session releases every route made on it and abandons a device
  // reset it had begun, so that a caller that fails half-way wedges nothing.
  if (!found->second.routes.empty()) ++changeNumber;
  // The map's value is the session that began the reset. erase returns the next iterator, so the
  // loop must not advance again after a removal.
  for (auto it = resetting.begin(); it != resetting.end();) {
    it = it->second == handle ? resetting.erase(it) : std::next(it);
  }
  sessions.erase(found);
}

// Kind 0 demands an ordinary session and 1 an immediate one; another value, such as the -1 of
// calculateRoute, accepts both.
std::optional<Failure> RouteManagerModel::checkSession(qxmeroapi_Session handle, int kind) const {
  auto found = sessions.find(handle);
  if (found == sessions.end()) return Failure{kInternal, "unknown session handle"};
  if (kind == 0 && found->second.immediate) return Failure{kInternal, "operation needs an ordinary session"};
  if (kind == 1 && !found->second.immediate) return Failure{kInternal, "operation needs an immediate session"};
  return std::nullopt;
}

// A handle below nextSession_ has been given out, so its absence from the table means it was
// ended. After two sessions, kFirstSession + 1 can be reported here but kFirstSession + 2 cannot,
// as it was not issued yet.
bool RouteManagerModel::wasDestroyed(qxmeroapi_Session handle) const {
  return handle >= kFirstSession && handle < nextSession_ && sessions.count(handle) == 0;
}

// Accepts exactly "/device/terminal": "/Dev1/PFI0" gives device "Dev1", name "PFI0" and lower
// "/dev1/pfi0". Null, a missing first slash, an empty part ("//PFI0", "/Dev1/") and a third slash
// are refused. The caller's spelling is kept beside the lower-case form used for comparing.
std::optional<TerminalRef> RouteManagerModel::parseTerminal(const char* text) {
  if (text == nullptr || text[0] != '/') return std::nullopt;
  const char* second = std::strchr(text + 1, '/');
  // The null test must come first, because the tests after it read through second.
  if (second == nullptr || second == text + 1 || second[1] == '\0' || std::strchr(second + 1, '/') != nullptr) {
    return std::nullopt;
  }
  TerminalRef ref;
  ref.full = text;
  ref.lower = lower(ref.full);
  ref.device.assign(text + 1, second);
  ref.name = second + 1;
  return ref;
}

bool RouteManagerModel::validDeviceName(const char* device) {
  return device != nullptr && device[0] != '\0' && std::strchr(device, '/') == nullptr;
}

// The first spelling seen is the one kept; the same terminal in another case adds nothing and
// leaves changeNumber alone.
void RouteManagerModel::learnTerminal(const TerminalRef& terminal) {
  for (const auto& known : knownTerminals) {
    if (known.lower == terminal.lower) return;
  }
  knownTerminals.push_back(terminal);
  ++changeNumber;
}

// An ordinary route that is merely calculated does not hold its destination; a reserved,
// programmed or immediate one does. The exception is matched by address, so it must point at the
// stored route, not at a copy; nullptr excepts none.
bool RouteManagerModel::drivenByOther(const std::string& destinationLower, const Route* except) const {
  for (const auto& [handle, session] : sessions) {
    for (const auto& route : session.routes) {
      if (&route == except || route.destination.lower != destinationLower) continue;
      if (route.immediate || route.state != RouteState::calculated) return true;
    }
  }
  return false;
}

// One device under reset is enough to refuse, even if the asking session began that reset itself.
std::optional<Failure> RouteManagerModel::checkNotResetting(const TerminalRef& a, const TerminalRef& b) const {
  if (resetting.count(lower(a.device)) != 0 || resetting.count(lower(b.device)) != 0) {
    return Failure{kResourceUnavailable, "device is being reset"};
  }
  return std::nullopt;
}

// The pointer leads into the session's own route list and is valid only until a route is added or
// removed there. An id belonging to another session is not found.
Route* RouteManagerModel::findRoute(qxmeroapi_Session session, qxmeroapi_RouteId id) {
  auto found = sessions.find(session);
  if (found == sessions.end()) return nullptr;
  for (auto& route : found->second.routes) {
    if (route.id == id) return &route;
  }
  return nullptr;
}

// The order of the checks decides which failure a caller sees when several apply. The id is
// written only on success.
std::optional<Failure> RouteManagerModel::calculateRoute(qxmeroapi_Session session, const char* source,
                                                         const char* destination,
                                                         qxmeroapi_RouteAttributes attributesHandle,
                                                         qxmeroapi_RouteId* id) {
  if (auto failure = checkSession(session, -1)) return failure;
  auto src = parseTerminal(source);
  if (!src) return Failure{kTerminalInvalid, "invalid source terminal"};
  auto dst = parseTerminal(destination);
  if (!dst) return Failure{kTerminalInvalid, "invalid destination terminal"};
  if (auto failure = checkTerminal(*src, "source")) return failure;
  if (auto failure = checkTerminal(*dst, "destination")) return failure;
  // Compared in lower case, so "/Dev1/PFI0" to "/dev1/pfi0" is refused too.
  if (src->lower == dst->lower) return Failure{kSameTerminal, "source and destination are the same terminal"};
  const Attributes* attrs = nullptr;
  // A null handle is allowed and means no attributes; any other handle must be a registered one.
  if (attributesHandle != nullptr) {
    attrs = findAttributes(attributesHandle);
    if (attrs == nullptr) {
      ++invalidObjectCalls;
      return Failure{kInternal, "unknown route attributes"};
    }
  }
  if (auto failure = checkNotResetting(*src, *dst)) return failure;

  SessionRecord& record = sessions[session];
  if (record.immediate) {
    // Asking again for the same immediate route returns the existing id. This has to precede the
    // in-use check, which would otherwise find the session's own route and refuse. The attributes
    // of the repeated request are not stored.
    for (const auto& route : record.routes) {
      if (route.source.lower == src->lower && route.destination.lower == dst->lower) {
        *id = route.id;
        return std::nullopt;
      }
    }
    // Only immediate routes claim the destination at this point; ordinary ones do so in
    // reserveRoute.
    if (drivenByOther(dst->lower, nullptr)) return Failure{kDestinationInUse, "destination terminal is in use"};
  }
  // Done after the last check, so a refused request teaches the manager no terminals.
  learnTerminal(*src);
  learnTerminal(*dst);
  Route route;
  route.id = nextRoute_++;
  route.source = *src;
  route.destination = *dst;
  route.immediate = record.immediate;
  // An immediate route is in effect as soon as it is calculated.
  route.state = record.immediate ? RouteState::programmed : RouteState::calculated;
  // Kept as text, so later changes to the attributes object do not reach the route.
  route.attributes = describe(attrs);
  record.routes.push_back(route);
  // On a cleared model the first route moves changeNumber from 1 to 4: once for each new terminal
  // and once for the route.
  ++changeNumber;
  *id = route.id;
  return std::nullopt;
}

// Moves a route of an ordinary session through calculated, reserved and programmed. The state
// stays untouched when a check fails.
std::optional<Failure> RouteManagerModel::changeRoute(qxmeroapi_Session session, qxmeroapi_RouteId id,
                                                      const char* operation) {
  if (auto failure = checkSession(session, 0)) return failure;
  Route* route = findRoute(session, id);
  if (route == nullptr) return Failure{kInternal, "unknown route"};
  const std::string op = operation;
  if (op == "destroyRoute") {
    auto& routes = sessions[session].routes;
    // The pointer's distance from the start of the list gives the iterator to erase; route must
    // not be used after this.
    routes.erase(routes.begin() + (route - routes.data()));
    ++changeNumber;
    return std::nullopt;
  }
  // Only the steps that claim a route are held off by a reset; giving one up still works
  // meanwhile.
  if (op == "reserveRoute" || op == "programRoute") {
    if (auto failure = checkNotResetting(route->source, route->destination)) return failure;
  }
  if (op == "reserveRoute") {
    if (route->state == RouteState::calculated) {
      // Several routes may be calculated to one destination; the first to reserve gets it and the
      // next fails here. A route already past calculated skips this test, since it holds the
      // destination.
      if (drivenByOther(route->destination.lower, route)) {
        return Failure{kDestinationInUse, "destination terminal is reserved by another route"};
      }
      route->state = RouteState::reserved;
    }
  } else if (op == "programRoute") {
    // Programming needs a reservation first, while programming again a programmed route succeeds
    // and leaves it as it is.
    if (route->state == RouteState::calculated) return Failure{kResourceUnavailable, "route is not reserved"};
    route->state = RouteState::programmed;
  } else if (op == "unprogramRoute") {
    // Only a programmed route steps back, so a calculated one is not lifted to reserved without
    // the in-use check.
    if (route->state == RouteState::programmed) route->state = RouteState::reserved;
  } else if (op == "unreserveRoute") {
    // Also takes a programmed route straight back to calculated, which frees its destination.
    route->state = RouteState::calculated;
  }
  ++changeNumber;
  return std::nullopt;
}

// Serves the removal operations with one filter over this session's routes. What first means
// depends on the operation: a device name, a terminal, or nothing when all routes go; second is
// read only by destroyImmediateRoute.
std::optional<Failure> RouteManagerModel::removeImmediate(qxmeroapi_Session session, const char* operation,
                                                          const char* first, const char* second) {
  if (auto failure = checkSession(session, 1)) return failure;
  const std::string op = operation;
  std::optional<TerminalRef> a;
  std::optional<TerminalRef> b;
  std::string deviceLower;
  if (op == "destroyImmediateRoutesOnDevice") {
    if (!validDeviceName(first)) return Failure{kDeviceNotFound, "invalid device name"};
    if (!knowsDevice(first)) return Failure{kDeviceNotFound, "unknown device"};
    deviceLower = lower(first);
  } else if (op != "destroyAllImmediateRoutes") {
    a = parseTerminal(first);
    if (!a) return Failure{kTerminalInvalid, "invalid terminal"};
    if (auto failure = checkTerminal(*a, op == "destroyImmediateRoutesToDest" ? "destination" : "source")) {
      return failure;
    }
    if (op == "destroyImmediateRoute") {
      b = parseTerminal(second);
      if (!b) return Failure{kTerminalInvalid, "invalid destination terminal"};
      if (auto failure = checkTerminal(*b, "destination")) return failure;
    }
  }
  auto& routes = sessions[session].routes;
  const size_t before = routes.size();
  routes.erase(std::remove_if(routes.begin(), routes.end(),
                              [&](const Route& route) {
                                // a and b are filled only for the operations that name terminals,
                                // so each branch may dereference just what its operation parsed
                                // above. The final return true is the case of removing all.
                                if (op == "destroyImmediateRoute")
                                  return route.source.lower == a->lower && route.destination.lower == b->lower;
                                if (op == "destroyImmediateRoutesFromSource") return route.source.lower == a->lower;
                                if (op == "destroyImmediateRoutesToDest") return route.destination.lower == a->lower;
                                if (op == "destroyImmediateRoutesOnDevice") return touchesDevice(route, deviceLower);
                                return true;
                              }),
               routes.end());
  if (routes.size() != before) ++changeNumber;
  // Removing nothing normally counts as success; it is an error only under strictRemoval and only
  // when one exact route was named.
  if (strictRemoval && op == "destroyImmediateRoute" && routes.size() == before) {
    return Failure{kRouteNotFound, "no such immediate route"};
  }
  return std::nullopt;
}

// The object's address serves as its handle, and each contained set is registered under its own
// address as well. The object stays on the heap under a unique_ptr, so these addresses hold while
// it lives.
qxmeroapi_RouteAttributes RouteManagerModel::newAttributes() {
  auto object = std::make_unique<Attributes>();
  object->id = nextObject_++;
  const std::string number = std::to_string(object->id);
  objectNames[object.get()] = "attributes#" + number;
  for (int k = 0; k < 6; ++k) {
    object->sets[k].owner = object.get();
    object->sets[k].kind = static_cast<SetKind>(k);
    valueSets[&object->sets[k]] = &object->sets[k];
    objectNames[&object->sets[k]] = std::string(kSetNames[k]) + "#" + number;
  }
  // Taken before the move below, which leaves object empty.
  auto* handle = reinterpret_cast<qxmeroapi_RouteAttributes>(object.get());
  attributes[object.get()] = std::move(object);
  return handle;
}

// The handle is only compared as a key, never read through, so an unknown one simply gives null.
Attributes* RouteManagerModel::findAttributes(qxmeroapi_RouteAttributes handle) const {
  auto found = attributes.find(handle);
  return found == attributes.end() ? nullptr : found->second.get();
}

ValueSet* RouteManagerModel::findSet(const void* set, bool modifiers) const {
  auto found = valueSets.find(set);
  if (found == valueSets.end() || isModifierSet(found->second->kind) != modifiers) return nullptr;
  return found->second;
}

// The set returned is part of the attributes object and lives no longer than it; its address is
// the one findSet knows.
void* RouteManagerModel::setOf(qxmeroapi_RouteAttributes handle, SetKind kind) {
  Attributes* object = findAttributes(handle);
  if (object == nullptr) {
    ++invalidObjectCalls;
    return nullptr;
  }
  return &object->sets[static_cast<int>(kind)];
}

// Lists only what was set, as in "lifetime=2; constraints{a=1,b=2}". A flag set to false still
// appears, whereas empty sets are left out; null gives an empty text.
std::string RouteManagerModel::describe(const Attributes* object) {
  if (object == nullptr) return "";
  std::vector<std::string> parts;
  if (object->lifetime) parts.push_back("lifetime=" + std::to_string(*object->lifetime));
  if (object->targetState) parts.push_back("targetState=" + std::to_string(*object->targetState));
  if (object->forceMultiDevice) parts.push_back(std::string("forceMultiDevice=") + (*object->forceMultiDevice ? "true" : "false"));
  if (object->ownerName) parts.push_back("owner=" + *object->ownerName);
  for (int k = 0; k < 6; ++k) {
    const ValueSet& set = object->sets[k];
    if (set.values.empty()) continue;
    std::string text = std::string(kSetNames[k]) + "{";
    for (size_t i = 0; i < set.values.size(); ++i) {
      if (i != 0) text += ',';
      text += set.values[i].first + "=" + set.values[i].second;
    }
    parts.push_back(text + "}");
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += "; ";
    out += parts[i];
  }
  return out;
}

// Allocated with malloc to pair with the free in freeString and clear(); the extra byte carries
// the terminator. The text stays registered until one of those releases it.
char* RouteManagerModel::newString(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  strings.insert(copy);
  objectNames[copy] = "string#" + std::to_string(nextObject_++);
  return copy;
}

char** RouteManagerModel::newStringArray(const std::vector<std::string>& texts) {
  // One zeroed slot more than there are texts, so three texts take four slots and the last null
  // ends the walk in freeStringArray and clear().
  char** array = static_cast<char**>(std::calloc(texts.size() + 1, sizeof(char*)));
  if (array == nullptr) return nullptr;
  for (size_t i = 0; i < texts.size(); ++i) {
    array[i] = static_cast<char*>(std::malloc(texts[i].size() + 1));
    if (array[i] != nullptr) std::memcpy(array[i], texts[i].c_str(), texts[i].size() + 1);
  }
  stringArrays.insert(array);
  objectNames[array] = "stringArray#" + std::to_string(nextObject_++);
  return array;
}

// Leaving the registry decides whether the memory is released, so an unknown pointer or a second
// call returns false without reaching free.
bool RouteManagerModel::freeString(char* text) {
  if (strings.erase(text) == 0) return false;
  objectNames.erase(text);
  std::free(text);
  return true;
}

bool RouteManagerModel::freeStringArray(char** array) {
  if (stringArrays.erase(array) == 0) return false;
  objectNames.erase(array);
  // The elements go before the array that holds their addresses. They are not registered singly,
  // so freeString refuses them.
  for (char** p = array; *p != nullptr; ++p) std::free(*p);
  std::free(array);
  return true;
}

// Registered objects get names made from counters, such as "attributes#1", which do not vary with
// addresses between runs; others fall back to the raw address.
std::string RouteManagerModel::objectName(const void* pointer) const {
  if (pointer == nullptr) return "NULL";
  auto found = objectNames.find(pointer);
  if (found != objectNames.end()) return found->second;
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

// Releases what callers were given, so handles and pointers from before must not be used
// afterwards. The logging switch and the devices read from the machine's configuration are left as
// they are.
void RouteManagerModel::clear() {
  calls.clear();
  callCounts.clear();
  addedDevices.clear();
  injections.clear();
  sessions.clear();
  destroyCalls.clear();
  strictRemoval = false;
  knownTerminals.clear();
  changeNumber = 1;
  resetting.clear();
  resetCount.clear();
  attributes.clear();
  // These entries point into the attributes objects just destroyed, so both tables have to be
  // emptied together.
  valueSets.clear();
  invalidObjectCalls = 0;
  devices = {};
  terminals = {};
  nextContainer = 1;
  for (const void* text : strings) std::free(const_cast<void*>(text));
  strings.clear();
  for (const void* array : stringArrays) {
    for (char** p = static_cast<char**>(const_cast<void*>(array)); *p != nullptr; ++p) std::free(*p);
    std::free(const_cast<void*>(array));
  }
  stringArrays.clear();
  objectNames.clear();
  // With the counters restarted, the same sequence of calls yields the same handles, ids and
  // object names again.
  nextSession_ = kFirstSession;
  nextRoute_ = 0x80000001u;
  nextObject_ = 1;
}

}  // namespace qxmeroapi_sim
