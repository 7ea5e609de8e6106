// The route manager behind the stand-in of "libqxmeroapi.so.1": ordinary
// and immediate sessions, routes with their reservations, route attributes,
// device resets and the browsing objects, all in memory. The entry points
// (qxmeroapi.cpp) lock the model, count the call (and log it while the log
// is on) and hand it over here.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/mero/qxmeroapi.h"

namespace qxmeroapi_sim {

// Status codes of the route manager, from its documented range.
enum : int32_t {
  kInternal = -89168,            // unknown handle or object, wrong kind of session, missing argument
  kTerminalInvalid = -89129,     // a reference that is not "/" device "/" terminal, or that names
                                 // a device the manager does not know or a terminal it lacks
  kSameTerminal = -89106,        // source and destination name the same terminal
  kDestinationInUse = -89137,    // another route drives or holds the destination
  kDeviceNotFound = -89130,      // a device name that is empty or has a separator
  kResourceUnavailable = -89140, // device in reset, route not reserved, reset already running
  kRouteNotFound = -89131,       // removal of an immediate route that does not exist (strict mode)
};

// A failure the model reports: code and a sentence for the detail.
struct Failure {
  int32_t code = 0;
  std::string message;
};

struct TerminalRef {
  std::string full;   // as the caller wrote it
  std::string lower;  // ASCII lower case, for comparisons
  std::string device;
  std::string name;
};

enum class RouteState : int32_t { calculated = 1, reserved = 2, programmed = 3 };

struct Route {
  uint32_t id = 0;
  TerminalRef source;
  TerminalRef destination;
  RouteState state = RouteState::calculated;
  bool immediate = false;
  std::string attributes;  // description of the attributes it was calculated with
};

struct SessionRecord {
  // A forked child's copy of its parent's sessions is the parent's to end.
  pid_t openedBy = 0;
  bool immediate = false;
  bool remote = false;
  std::string host;
  std::vector<Route> routes;  // in the order they were made
};

enum class SetKind {
  constraints,
  sourceConstraints,
  destinationConstraints,
  optionalModifiers,
  requiredModifiers,
  destinationRequiredModifiers
};

struct Attributes;

// One set of named values inside an attributes object.
struct ValueSet {
  Attributes* owner = nullptr;
  SetKind kind = SetKind::constraints;
  std::vector<std::pair<std::string, std::string>> values;  // in the order first set
  void set(const std::string& name, const std::string& value);
};

struct Attributes {
  uint32_t id = 0;
  std::optional<uint32_t> lifetime;
  std::optional<uint32_t> targetState;
  std::optional<bool> forceMultiDevice;
  std::optional<std::string> ownerName;
  ValueSet sets[6];
};

// A container of devices or terminals with its one iterator, which is the
// container's own cursor and goes with it.
template <class Item>
struct Container {
  uint32_t id = 0;
  std::vector<Item> items;
  size_t position = 0;
  char cursor = 0;  // its address is the iterator handed out
};
using DeviceContainer = Container<std::string>;
using TerminalContainer = Container<TerminalRef>;

template <class Item>
struct ContainerTable {
  std::map<const void*, std::unique_ptr<Container<Item>>> containers;
  std::map<const void*, Container<Item>*> iterators;
};

class RouteManagerModel {
 public:
  static constexpr const char* kLibrary = "qxmeroapi";
  std::mutex mutex;  // every entry point holds it for its whole call
  void atCleanUp();

  // Calls of each entry point, always counted; the log of their arguments
  // only while a test has turned it on, so that a long run keeps nothing.
  void countCall(const char* name);
  void logCall(const char* name, const std::vector<std::string>& arguments);
  bool logging = false;
  std::deque<std::string> calls;
  std::map<std::string, size_t> callCounts;
  struct Injection {
    int32_t code = 0;
    uint32_t skip = 0;
    int32_t times = 0;  // -1: every call
  };
  std::map<std::string, Injection> injections;
  // The code to fail this call of the entry point with, or 0.
  int32_t injectedFailure(const char* name);

  // Sessions.
  qxmeroapi_Session openSession(bool immediate, bool remote, const std::string& host);
  void destroySession(qxmeroapi_Session handle);
  std::optional<Failure> checkSession(qxmeroapi_Session handle, int kind) const;  // kind: -1 any, 0 ordinary, 1 immediate
  // Handed out once, and no longer open.
  bool wasDestroyed(qxmeroapi_Session handle) const;
  std::map<qxmeroapi_Session, SessionRecord> sessions;
  std::map<qxmeroapi_Session, uint32_t> destroyCalls;  // per handle, also unknown ones; kept while logging

  // Routes.
  std::optional<Failure> calculateRoute(qxmeroapi_Session session, const char* source, const char* destination,
                                        qxmeroapi_RouteAttributes attributes, qxmeroapi_RouteId* id);
  std::optional<Failure> changeRoute(qxmeroapi_Session session, qxmeroapi_RouteId id, const char* operation);
  std::optional<Failure> removeImmediate(qxmeroapi_Session session, const char* operation, const char* first,
                                         const char* second);
  Route* findRoute(qxmeroapi_Session session, qxmeroapi_RouteId id);
  bool strictRemoval = false;

  // Terminals and devices.
  static std::optional<TerminalRef> parseTerminal(const char* text);
  static bool validDeviceName(const char* device);
  static std::string lowerAscii(const std::string& text);
  // A terminal of a device the manager knows, named as that device has it.
  std::optional<Failure> checkTerminal(const TerminalRef& terminal, const char* role);
  bool knowsDevice(const std::string& device);
  // The devices the manager knows: those a test added, and those of the
  // machine's device configuration, each with the terminals of its model
  // (lower-case names; the set stands for the model).
  using Terminals = std::set<std::string>;
  const Terminals* modelTerminals(const std::string& model) const;
  struct ModelTerminals {
    ModelTerminals();
    const Terminals card;
    const Terminals cardWithoutStars;
    const Terminals router;
  } models;
  const Terminals* deviceTerminals(const std::string& device);
  std::map<std::string, const Terminals*> addedDevices;  // lower-case name
  struct MachineDevices {
    std::map<std::string, const Terminals*> byName;  // lower-case alias
    bool read = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    struct timespec modified = {};
  } machine;
  static const char* const kMachineConfiguration;
  void learnTerminal(const TerminalRef& terminal);
  std::vector<TerminalRef> knownTerminals;  // in the order first seen
  uint32_t changeNumber = 1;
  bool drivenByOther(const std::string& destinationLower, const Route* except) const;
  std::optional<Failure> checkNotResetting(const TerminalRef& a, const TerminalRef& b) const;

  // Device resets: device (lower case) -> session that initiated it.
  std::map<std::string, qxmeroapi_Session> resetting;
  std::map<std::string, uint32_t> resetCount;

  // Route attributes and their sets.
  qxmeroapi_RouteAttributes newAttributes();
  Attributes* findAttributes(qxmeroapi_RouteAttributes attributes) const;
  ValueSet* findSet(const void* set, bool modifiers) const;
  void* setOf(qxmeroapi_RouteAttributes attributes, SetKind kind);
  static std::string describe(const Attributes* attributes);
  std::map<const void*, std::unique_ptr<Attributes>> attributes;
  std::map<const void*, ValueSet*> valueSets;
  uint32_t invalidObjectCalls = 0;  // calls with pointers the model never gave out or already freed

  // Browsing objects and strings handed out.
  ContainerTable<std::string> devices;
  ContainerTable<TerminalRef> terminals;
  uint32_t nextContainer = 1;
  char* newString(const std::string& text);
  char** newStringArray(const std::vector<std::string>& texts);
  bool freeString(char* text);
  bool freeStringArray(char** strings);
  std::set<const void*> strings;
  std::set<const void*> stringArrays;

  // A printable name of an object pointer for the call log.
  std::string objectName(const void* pointer) const;
  std::map<const void*, std::string> objectNames;

  void clear();

 private:
  static constexpr uint64_t kFirstSession = 0x100000001ull;  // above 32 bits, so a truncated handle is caught
  uint64_t nextSession_ = kFirstSession;
  uint32_t nextRoute_ = 0x80000001u;       // top bit set, so a signed route number is caught
  uint32_t nextObject_ = 1;
};

// The process's one model. Called after the library's exit clean-up, it
// says so and aborts.
RouteManagerModel& model();
// The same check for a caller that holds the model's mutex: the clean-up
// takes it, so a call under way finishes first, and one that waited for it
// is caught here.
void refuseAfterCleanUp();

}  // namespace qxmeroapi_sim
