// Interposition of the file calls, and the registry of simulated devices.
#include "simdrv/simdrv.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "simdrv/Kinds.h"
#include "simdrv/RealLibc.h"
#include "simscenario/Scenario.h"

namespace simdrv {

// ------------------------------------------------------------------ libc

namespace real {
namespace {

// There is nothing to fall back on when libc's own function cannot be found, so the process stops
// here rather than jump through a null pointer. The dlerror text gives the linker's reason.
[[noreturn]] void missing(const char* name) {
  fprintf(stderr, "simdrv: %s not found after simdrv: %s\n", name, dlerror());
  abort();
}

// RTLD_NEXT starts the search after the library holding this code. A default lookup of "open" or
// "read" could return the function defined at the end of this file, and forwarding to it would
// recurse without end. With `required` false a missing symbol comes back as null for the caller to
// test.
template <typename F>
F next(const char* name, bool required = true) {
  void* symbol = dlsym(RTLD_NEXT, name);
  if (!symbol && required) missing(name);
  return reinterpret_cast<F>(symbol);
}

}  // namespace

// The function-local static resolves the symbol on the first call, once even when several threads
// arrive together. The wrappers below work the same way. The mode is passed whatever the flags, as
// libc looks at it only when the flags ask for a file to be created.
int open(const char* path, int flags, mode_t mode) {
  static auto fn = next<int (*)(const char*, int, ...)>("open");
  return fn(path, flags, mode);
}
int openat(int dirfd, const char* path, int flags, mode_t mode) {
  static auto fn = next<int (*)(int, const char*, int, ...)>("openat");
  return fn(dirfd, path, flags, mode);
}
int close(int fd) {
  static auto fn = next<int (*)(int)>("close");
  return fn(fd);
}
int ioctl(int fd, unsigned long request, void* argument) {
  static auto fn = next<int (*)(int, unsigned long, ...)>("ioctl");
  return fn(fd, request, argument);
}
ssize_t read(int fd, void* buffer, size_t size) {
  static auto fn = next<ssize_t (*)(int, void*, size_t)>("read");
  return fn(fd, buffer, size);
}
ssize_t write(int fd, const void* data, size_t size) {
  static auto fn = next<ssize_t (*)(int, const void*, size_t)>("write");
  return fn(fd, data, size);
}
void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  static auto fn = next<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
  return fn(address, length, protection, flags, fd, offset);
}
int munmap(void* address, size_t length) {
  static auto fn = next<int (*)(void*, size_t)>("munmap");
  return fn(address, length);
}
int poll(struct pollfd* fds, nfds_t count, int timeout) {
  static auto fn = next<int (*)(struct pollfd*, nfds_t, int)>("poll");
  return fn(fds, count, timeout);
}

}  // namespace real

// -------------------------------------------------------------- models

OpenFile::~OpenFile() = default;
// The base class refuses the operations a model does not override. Each refusal sets errno before
// returning, because LoggedCall::finish copies errno into the log record and the program reads it
// as it would after a failed system call.
int OpenFile::ioctl(unsigned long, void*) {
  errno = ENOTTY;
  return -1;
}
ssize_t OpenFile::read(void*, size_t) {
  errno = EINVAL;
  return -1;
}
ssize_t OpenFile::write(const void*, size_t) {
  errno = EINVAL;
  return -1;
}
// A failed mapping is MAP_FAILED, not null: the interposed mmap compares against it to decide
// whether to remember the address.
void* OpenFile::mmap(void*, size_t, int, int, off_t) {
  errno = ENODEV;
  return MAP_FAILED;
}
void OpenFile::beforePoll(short) {}
// False leaves the descriptor to the real poll, which waits on the eventfd behind it. A model that
// returns true has filled in the revents or the error itself.
bool OpenFile::answerPoll(short, short&, int&) { return false; }
// Adds to the counter of the eventfd that openSimulated made. A counter above zero makes the
// descriptor readable, and that is what wakes a real poll on it.
void OpenFile::signal(uint64_t count) { eventfd_write(fd, count); }
// One read takes the whole counter back to zero, however many signals were added. The descriptor
// is non-blocking, so draining an empty counter returns at once instead of hanging.
void OpenFile::drainSignal() {
  eventfd_t value;
  eventfd_read(fd, &value);
}

Model::~Model() = default;
std::vector<std::pair<std::string, std::shared_ptr<Model>>> Model::companions(const std::string&) { return {}; }
void Model::holdAcrossFork() {}
void Model::releaseAfterFork(bool) {}

// ------------------------------------------------------------ registry

namespace {

// Set while simdrv itself runs, so that calls a model or the scenario reader
// makes go straight to libc.
thread_local bool tInside = false;
// The record of the logged call this thread is serving, or null. It lets noteCallData reach the
// record without the model having to pass it along.
thread_local CallRecord* tCurrentRecord = nullptr;

// Restores the outer value instead of writing false, so guards may nest: when an inner guard ends
// inside an outer one, the flag stays true until the outer one ends too.
struct Inside {
  Inside() : outer(tInside) { tInside = true; }
  ~Inside() { tInside = outer; }
  bool outer;
};

// ThreadSanitizer runs its interceptors of read, write and poll as blocking
// calls, inside which it does not see lock operations: the model work done
// there is left out of its checks, or every lock in it would look missing.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin(void);
extern "C" void __tsan_ignore_thread_end(void);
// Stops ThreadSanitizer's checks on this thread for the guard's lifetime. Begin and end must
// balance, which the scope guarantees on early returns as well.
struct InBlockingCall {
  InBlockingCall() { __tsan_ignore_thread_begin(); }
  ~InBlockingCall() { __tsan_ignore_thread_end(); }
};
#else
struct InBlockingCall {
  InBlockingCall() {}  // a scope guard, though it does nothing here
};
#endif

}  // namespace

// All state shared between threads lives here under four locks, one each for the kinds, the device
// and file tables, the log and the hooks. The atomic flags let a call that concerns no device
// return to libc without taking a lock.
class Registry {
 public:
  // Callers work on a copy of this entry. Its shared pointers keep the model and the open file
  // alive through a call even if another thread closes the descriptor or removes the device
  // meanwhile.
  struct Entry {
    std::string path;
    std::shared_ptr<Model> model;
    std::shared_ptr<OpenFile> file;
  };
  // What the log needs when the window is unmapped. It is kept apart from `files` because a
  // mapping outlives the close of the descriptor it was made on.
  struct Mapping {
    std::string path;
    int fd;
  };

  // Never destroyed: calls keep coming while the process exits.
  static Registry& get() {
    static Registry* registry = [] {
      Registry* created = new Registry;
      created->kinds.emplace("remote-call", makeRemoteCallDevice);
      created->kinds.emplace("pxie220t", makePxie220tDevice);
      created->kinds.emplace("pxi410", makePxi410Device);
      return created;
    }();
    return *registry;
  }

  // Held while a factory runs in makeModel, so a factory must not register or create another kind:
  // the mutex is not recursive.
  std::mutex kindsMutex;
  std::map<std::string, ModelFactory> kinds;

  // Guards the four maps below. Lookups share it, while changes to a map and to its flag take it
  // exclusively.
  std::shared_mutex mutex;
  // Companions stand here under their own paths, like any device, so opening one needs no special
  // case.
  std::map<std::string, std::shared_ptr<Model>> devices;
  std::map<std::string, std::vector<std::string>> companionPaths;  // of a device, removed with it
  std::map<int, Entry> files;
  std::map<void*, Mapping> mappings;
  // Each flag is stored under the exclusive lock after its map changes and read without it. A true
  // flag only means that the map is worth searching; the search under the lock decides.
  std::atomic<bool> anyDevices{false};
  std::atomic<bool> anyFiles{false};
  std::atomic<bool> anyMappings{false};

  std::mutex logMutex;
  std::vector<CallRecord> log;
  // Off unless a test turns it on: a long run keeps no record.
  std::atomic<bool> logging{false};

  std::once_flag scenarioOnce;

  // A hook serves one call. The context is handed back to `run` untouched and must stay valid
  // until then or until the hooks are reset.
  struct Hook {
    std::string path;
    std::string op;
    void (*run)(void*);
    void* context;
  };
  std::mutex hooksMutex;
  std::vector<Hook> hooks;
  std::atomic<bool> anyHooks{false};

  // Takes the first hook set for `op` on `path`; false when there is none.
  bool takeHook(const std::string& path, const char* op, Hook& out) {
    // The hook is copied out and erased before the caller runs it, so it cannot fire twice and no
    // lock is held while it runs; it may set a new hook itself. Two hooks for the same path and
    // operation are used by two successive calls, in the order they were set.
    if (!anyHooks.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> lock(hooksMutex);
    for (auto hook = hooks.begin(); hook != hooks.end(); ++hook) {
      if (hook->path != path || hook->op != op) continue;
      out = *hook;
      hooks.erase(hook);
      anyHooks.store(!hooks.empty(), std::memory_order_release);
      return true;
    }
    return false;
  }

  // Records arrive when calls end, so the log is in order of completion, not of start: a long read
  // that began first can stand after a short write.
  void record(CallRecord&& entry) {
    std::lock_guard<std::mutex> lock(logMutex);
    log.push_back(std::move(entry));
  }

  // Copies the entry out under the shared lock. The caller then runs model code with the lock
  // released, so a read that waits in a model does not hold up an open or close on another thread.
  bool find(int fd, Entry& out) {
    if (!anyFiles.load(std::memory_order_acquire)) return false;
    std::shared_lock<std::shared_mutex> lock(mutex);
    auto found = files.find(fd);
    if (found == files.end()) return false;
    out = found->second;
    return true;
  }

  static void setFd(OpenFile& file, int fd) { file.fd = fd; }
};

namespace {

// Returns null with `problem` filled for an unknown kind. For a known one, both the result and the
// text are left to its factory.
std::shared_ptr<Model> makeModel(const std::string& kind, const std::vector<std::string>& options,
                                 std::string& problem) {
  Registry& registry = Registry::get();
  std::lock_guard<std::mutex> lock(registry.kindsMutex);
  auto found = registry.kinds.find(kind);
  if (found == registry.kinds.end()) {
    problem = "unknown device kind " + kind;
    return nullptr;
  }
  return found->second(options, problem);
}

// A device by its path, without reading the scenario first (which may be
// what is being read).
std::shared_ptr<Model> registeredDevice(const std::string& path) {
  Registry& registry = Registry::get();
  std::shared_lock<std::shared_mutex> lock(registry.mutex);
  auto found = registry.devices.find(path);
  return found == registry.devices.end() ? nullptr : found->second;
}

// Across a fork, as a kernel's state is: a child finds every device whole
// and no lock of the driver held, whatever the parent's threads were
// doing. The devices' own locks come after the registry's, which no model
// takes.
std::vector<std::shared_ptr<Model>>& heldModels() {
  // Carries the list from the handler before the fork to the one after it, so that exactly the
  // models held are released. It is touched only while the registry's locks are held, and needs
  // none of its own.
  static auto* const models = new std::vector<std::shared_ptr<Model>>();
  return *models;
}

// Taking all four locks waits until no other thread is halfway through changing a table. The
// forked copy of memory then holds complete maps and lists.
void holdAcrossFork() {
  Registry& registry = Registry::get();
  registry.kindsMutex.lock();
  registry.mutex.lock();
  registry.logMutex.lock();
  registry.hooksMutex.lock();
  std::vector<std::shared_ptr<Model>>& models = heldModels();
  for (const auto& [path, model] : registry.devices) {
    // The same model can be registered under several paths. Holding it twice could make this
    // thread wait for a lock it already has, so duplicates are dropped.
    if (std::find(models.begin(), models.end(), model) == models.end()) models.push_back(model);
  }
  for (const std::shared_ptr<Model>& model : models) model->holdAcrossFork();
}

// Undoes holdAcrossFork in reverse order, models first. The list must be cleared before the
// registry's locks are released, because they are what protects it. In the child only the forking
// thread exists, so nothing can be waiting on a lock that is rebuilt.
void releaseAfterFork(bool inChild) {
  Registry& registry = Registry::get();
  std::vector<std::shared_ptr<Model>>& models = heldModels();
  for (auto model = models.rbegin(); model != models.rend(); ++model) (*model)->releaseAfterFork(inChild);
  models.clear();
  registry.hooksMutex.unlock();
  registry.logMutex.unlock();
  registry.mutex.unlock();
  // The thread that holds it in a child has another id than the one it
  // recorded as its writer.
  if (inChild) new (&registry.mutex) std::shared_mutex();
  registry.kindsMutex.unlock();
}

// Runs when the library is loaded. The three handlers are called before the fork, after it in the
// parent, and after it in the child; the flag tells the last two apart.
__attribute__((constructor)) void watchForks() {
  pthread_atfork(holdAcrossFork, [] { releaseAfterFork(false); }, [] { releaseAfterFork(true); });
}

// A number of a scenario statement: decimal or 0x hexadecimal, at most max.
bool scenarioNumber(const std::string& text, uint64_t max, uint64_t& out) {
  // strtoull would skip leading blanks and accept a sign, turning "-1" into the largest value.
  // Requiring a digit first rules both out.
  if (text.empty() || !isdigit(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 takes the base from the prefix: "0x10" gives 16 and "10" gives 10. Overflow shows only
  // in errno, hence the reset before the call, and `end` stops short of the terminator on trailing
  // text such as "12ms".
  unsigned long long value = strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > max) return false;
  out = value;
  return true;
}

// Returns 0, or -1 after printing the cause. Statements are applied as they are met, so devices
// added before a bad statement stay registered.
int addFromScenario(const std::string& path) {
  std::vector<simscenario::Statement> statements;
  std::string error;
  if (!simscenario::load(path, statements, error)) {
    fprintf(stderr, "simdrv: %s\n", error.c_str());
    return -1;
  }
  for (const simscenario::Statement& statement : statements) {
    if (statement.keyword != "simdrv.device") continue;
    if (statement.words.size() < 2) {
      fprintf(stderr, "simdrv: %s: line %d: simdrv.device <path> <kind> [options]\n", path.c_str(), statement.line);
      return -1;
    }
    // Word 0 is the path and word 1 the kind; the rest go to the factory as they are. The size
    // check above keeps `begin() + 2` in range.
    std::vector<std::string> options(statement.words.begin() + 2, statement.words.end());
    std::string problem;
    std::shared_ptr<Model> model = makeModel(statement.words[1], options, problem);
    if (!model || !addDevice(statement.words[0], model)) {
      if (problem.empty()) problem = "the path is taken: " + statement.words[0];
      fprintf(stderr, "simdrv: %s: line %d: %s\n", path.c_str(), statement.line, problem.c_str());
      return -1;
    }
  }
  // Signals go to the terminal files of the devices above.
  for (const simscenario::Statement& statement : statements) {
    if (statement.keyword != "simdrv.signal") continue;
    const std::vector<std::string>& words = statement.words;
    uint64_t first = 0, period = 0, count = 0, edge = 0;
    // The word count is tested first, as the later terms index into `words`. An omitted count or
    // edge stays 0: with the words "<path> 100 50", first is 100, period 50, count 0 and edge 0.
    // The limits on the last two make the casts to 32 bits below lossless.
    bool valid = words.size() >= 3 && words.size() <= 5 && scenarioNumber(words[1], UINT64_MAX, first) &&
                 scenarioNumber(words[2], UINT64_MAX, period) &&
                 (words.size() < 4 || scenarioNumber(words[3], UINT32_MAX, count)) &&
                 (words.size() < 5 || scenarioNumber(words[4], UINT8_MAX, edge));
    // The temporary shared pointer lives until the whole condition is evaluated, so the raw
    // pointer taken from it stays valid during the call.
    if (!valid || !signalPxi410Terminal(registeredDevice(words[0]).get(), first, period, static_cast<uint32_t>(count),
                                        static_cast<uint32_t>(edge))) {
      fprintf(stderr, "simdrv: %s: line %d: simdrv.signal <410 terminal file> <first> <period> [count [edge]]\n",
              path.c_str(), statement.line);
      return -1;
    }
  }
  return 0;
}

// The scenario of the simulated machine, read once, at the first open or
// control call. The library's own kinds exist by then whatever the order of
// load-time initialisers; kinds of a test program register at its load.
void ensureScenario() {
  // Threads that arrive while the scenario is loading wait in call_once until it is complete, so
  // none sees half of the machine. An unset or empty variable leaves the registry without scenario
  // devices.
  Registry& registry = Registry::get();
  std::call_once(registry.scenarioOnce, [] {
    // Loading opens files itself. Without this guard that open would come back through
    // openSimulated into the same call_once and wait for itself.
    Inside inside;
    const char* path = getenv("SIMDRV_SCENARIO");
    if (path && *path && addFromScenario(path) != 0) {
      fprintf(stderr, "simdrv: the scenario %s cannot be served\n", path);
      abort();
    }
  });
}

// Fills and stores one log record around a call that a model serves.
class LoggedCall {
 public:
  // The switch is sampled once. Were it read again in the destructor, logging turned on or off
  // during the call would store an empty record or leave tCurrentRecord pointing at a dead object.
  LoggedCall(const char* op, const std::string& path, int fd)
      : logged(Registry::get().logging.load(std::memory_order_relaxed)) {
    if (!logged) return;
    record.op = op;
    record.path = path;
    record.fd = fd;
    tCurrentRecord = &record;
  }
  // The thread's pointer is cleared before the record is moved away, so later data cannot be
  // appended to it.
  ~LoggedCall() {
    if (!logged) return;
    tCurrentRecord = nullptr;
    Registry::get().record(std::move(record));
  }
  // For pointer results, where failure is not a negative number and the caller has to say so. Both
  // forms read errno, so they must run before anything else can change it, and both return the
  // result so that a caller can log and return in one expression.
  template <typename T>
  T finish(T result, bool failed) {
    record.result = static_cast<int64_t>(reinterpret_cast<intptr_t>(result));
    if (failed) record.error = errno;
    return result;
  }
  int64_t finish(int64_t result) {
    record.result = result;
    if (result < 0) record.error = errno;
    return result;
  }
  bool logged;
  CallRecord record;
};

// Devices are registered under absolute paths, so a relative one goes to libc without a lookup.
// This also lets openat ignore its directory descriptor here, which has no meaning for an absolute
// path.
bool isSimPath(const char* path) {
  return path && path[0] == '/' && Registry::get().anyDevices.load(std::memory_order_acquire);
}

// Opens a simulated device, or returns -2 when `path` is not one.
int openSimulated(const char* path, int flags) {
  // -2 means that libc should open the path. -1 is a device's own failure with errno set, and must
  // reach the program: falling back to libc then would hide the error.
  if (tInside) return -2;
  // Must come before the test for devices, since the scenario may be what adds the first one.
  ensureScenario();
  if (!isSimPath(path)) return -2;
  Registry& registry = Registry::get();
  std::shared_ptr<Model> model;
  {
    std::shared_lock<std::shared_mutex> lock(registry.mutex);
    auto found = registry.devices.find(path);
    if (found == registry.devices.end()) return -2;
    model = found->second;
  }
  Inside inside;
  LoggedCall call("open", path, -1);
  call.record.request = static_cast<uint64_t>(flags);
  // Shared ownership starts here: the table holds one reference and each call in progress another.
  // The registry's lock has been released, so a model may take its time to open.
  std::shared_ptr<OpenFile> file(model->open(flags).release());
  if (!file) return static_cast<int>(call.finish(-1));
  // An eventfd gives the program a real descriptor number that the kernel will not hand out again
  // while it is open, and that the real poll accepts. Its counter starts at 0, so the device is
  // not readable until the model signals. Close-on-exec follows the program's flags.
  int fd = eventfd(0, EFD_NONBLOCK | ((flags & O_CLOEXEC) ? EFD_CLOEXEC : 0));
  if (fd < 0) return static_cast<int>(call.finish(-1));
  Registry::setFd(*file, fd);
  call.record.fd = fd;
  {
    // The entry is published last, when the file knows its descriptor, so another thread's call
    // cannot find a half-built one.
    std::unique_lock<std::shared_mutex> lock(registry.mutex);
    registry.files[fd] = {path, model, file};
    registry.anyFiles.store(true, std::memory_order_release);
  }
  return static_cast<int>(call.finish(fd));
}

int openWithMode(const char* path, int flags, va_list* args) {
  mode_t mode = 0;
  // The mode may be fetched only if the caller passed one, which these flags promise. O_TMPFILE
  // includes the bits of O_DIRECTORY, so the whole mask is compared: testing for any common bit
  // would take a plain directory open for one that carries a mode. Null `args` marks the variants
  // that have no mode.
  if (args && ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)) mode = va_arg(*args, mode_t);
  int fd = openSimulated(path, flags);
  if (fd != -2) return fd;
  return real::open(path, flags, mode);
}

int openatWithMode(int dirfd, const char* path, int flags, va_list* args) {
  mode_t mode = 0;
  if (args && ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)) mode = va_arg(*args, mode_t);
  int fd = openSimulated(path, flags);
  if (fd != -2) return fd;
  return real::openat(dirfd, path, flags, mode);
}

// False while simdrv serves a call on this thread, so a model's own file calls pass through to
// libc. When true, `entry` is a copy that keeps the file alive.
bool simulated(int fd, Registry::Entry& entry) { return !tInside && Registry::get().find(fd, entry); }

// Runs the hook set for the next `op` on the path, outside simdrv's own
// work, so that its calls are the program's. It runs inside the blocking
// call as the model work does, left out of ThreadSanitizer's checks.
void runHook(const std::string& path, const char* op) {
  Registry::Hook hook;
  if (Registry::get().takeHook(path, op, hook)) hook.run(hook.context);
}

ssize_t readSimulated(Registry::Entry& entry, int fd, void* buffer, size_t size) {
  Inside inside;
  LoggedCall call("read", entry.path, fd);
  call.record.size = size;
  return call.finish(entry.file->read(buffer, size));
}

// Descriptors whose model answered the poll itself are left out of the
// real poll, which then only looks at the others without waiting.
int pollAnswered(struct pollfd* fds, nfds_t count, const std::vector<std::pair<nfds_t, short>>& answers) {
  // poll skips negative descriptors, so the answered ones are set to -1 and put back afterwards.
  // With three descriptors and the second answered POLLIN, the real poll sees the first and third;
  // if the first is ready it returns 1, and the recount below gives 2.
  std::vector<int> saved;
  saved.reserve(answers.size());
  for (const auto& [index, revents] : answers) {
    saved.push_back(fds[index].fd);
    fds[index].fd = -1;
  }
  // The timeout is 0 because the models have already done any waiting. When all descriptors were
  // answered there is nothing left to ask the kernel.
  int result = answers.size() < count ? real::poll(fds, count, 0) : 0;
  const int err = errno;
  for (size_t i = 0; i < answers.size(); ++i) {
    fds[answers[i].first].fd = saved[i];
    fds[answers[i].first].revents = answers[i].second;
  }
  errno = err;
  // A failure is returned only after the program's descriptors have been put back.
  if (result < 0) return result;
  result = 0;
  // Counted afresh, because an answer may carry no events, as after a wait that ran out, and must
  // then not count as ready.
  for (nfds_t i = 0; i < count; ++i) result += fds[i].revents != 0 ? 1 : 0;
  return result;
}

int pollWith(struct pollfd* fds, nfds_t count, int timeout) {
  // While no simulated file is open, this one load is all that a poll costs over libc's.
  if (tInside || !Registry::get().anyFiles.load(std::memory_order_acquire)) return real::poll(fds, count, timeout);
  std::vector<std::pair<nfds_t, short>> answers;
  int failure = 0;
  for (nfds_t i = 0; i < count; ++i) {
    Registry::Entry entry;
    if (!Registry::get().find(fds[i].fd, entry)) continue;
    Inside inside;
    LoggedCall call("poll", entry.path, fds[i].fd);
    call.record.request = static_cast<uint64_t>(fds[i].events);
    call.record.timeout = timeout;
    // Called for each simulated descriptor before it is known who answers, so a model can bring
    // its eventfd up to date for the real poll that may follow.
    entry.file->beforePoll(fds[i].events);
    short revents = 0;
    int error = 0;
    if (!entry.file->answerPoll(fds[i].events, revents, error)) continue;
    // Written directly, not through finish, because the model reports its error as a value and not
    // in errno.
    call.record.result = error != 0 ? -1 : revents;
    call.record.error = error;
    if (error != 0) {
      // The loop goes on, so the remaining models still see the poll. One error then fails the
      // whole call, whatever the others answered, and with several errors the last is reported.
      failure = error;
    } else {
      answers.emplace_back(i, revents);
    }
  }
  if (failure != 0) {
    errno = failure;
    return -1;
  }
  if (answers.empty()) return real::poll(fds, count, timeout);
  return pollAnswered(fds, count, answers);
}

// pollWith, then the hooks of the simulated descriptors polled.
int pollWithHooks(struct pollfd* fds, nfds_t count, int timeout) {
  InBlockingCall blocking;
  const int result = pollWith(fds, count, timeout);
  if (!Registry::get().anyHooks.load(std::memory_order_acquire)) return result;
  // A hook makes calls of its own that may change errno, while the program must see the one from
  // its poll. Hooks run whether the poll found events, timed out or failed.
  const int err = errno;
  for (nfds_t i = 0; i < count; ++i) {
    Registry::Entry entry;
    if (simulated(fds[i].fd, entry)) runHook(entry.path, "poll");
  }
  errno = err;
  return result;
}

}  // namespace

// A name already taken, a built-in one included, keeps its factory, and the result is false.
bool registerKind(const std::string& kind, ModelFactory factory) {
  Registry& registry = Registry::get();
  std::lock_guard<std::mutex> lock(registry.kindsMutex);
  return registry.kinds.emplace(kind, std::move(factory)).second;
}

bool addDevice(const std::string& path, std::shared_ptr<Model> model) {
  if (path.empty() || path[0] != '/' || !model) return false;
  // Asked before the lock is taken, so the model's code does not run under the registry's lock.
  std::vector<std::pair<std::string, std::shared_ptr<Model>>> companions = model->companions(path);
  Registry& registry = Registry::get();
  // Held from the first check to the last insertion, so another thread cannot take one of the
  // paths in between.
  std::unique_lock<std::shared_mutex> lock(registry.mutex);
  // The device and its companions are added together or not at all.
  if (registry.devices.count(path) != 0) return false;
  std::vector<std::string> companionPaths;
  for (const auto& [companion, companionModel] : companions) {
    if (companion.empty() || companion[0] != '/' || !companionModel || companion == path ||
        registry.devices.count(companion) != 0) {
      return false;
    }
    companionPaths.push_back(companion);
  }
  registry.devices.emplace(path, std::move(model));
  for (auto& [companion, companionModel] : companions) registry.devices.emplace(companion, std::move(companionModel));
  // Remembered so that removing the device by its own path takes its companions along.
  if (!companionPaths.empty()) registry.companionPaths[path] = std::move(companionPaths);
  registry.anyDevices.store(true, std::memory_order_release);
  return true;
}

// Loads the scenario first, so a device defined there is found even if the program has not opened
// anything yet. Null when the path has no device.
std::shared_ptr<Model> findDevice(const std::string& path) {
  ensureScenario();
  return registeredDevice(path);
}

bool callLogging() { return Registry::get().logging.load(std::memory_order_relaxed); }

// Returns a copy, so the caller can go through it while other threads keep logging.
std::vector<CallRecord> callLog() {
  Registry& registry = Registry::get();
  std::lock_guard<std::mutex> lock(registry.logMutex);
  return registry.log;
}

void clearCallLog() {
  Registry& registry = Registry::get();
  std::lock_guard<std::mutex> lock(registry.logMutex);
  registry.log.clear();
}

// Appends, so a model that handles its data in pieces gets them joined in one record. Outside a
// logged call, or with null bytes, it does nothing.
void noteCallData(const void* bytes, size_t size) {
  if (tCurrentRecord && bytes) tCurrentRecord->data.append(static_cast<const char*>(bytes), size);
}

}  // namespace simdrv

using simdrv::Registry;

// ------------------------------------------------------- control calls

extern "C" {

SIMDRV_API int sim_drv_addDevice(const char* path, const char* kind, const char* options) {
  // The scenario goes first. If it were loaded after this device and named the same path, the
  // process would abort; in this order the clash merely makes this call return -1.
  simdrv::ensureScenario();
  if (!path || !kind) return -1;
  std::vector<std::string> words;
  if (options) {
    std::string text = options;
    size_t pos = 0;
    // Splits at runs of spaces and tabs. For "a=1 b=2" the first word ends at 3 and the next
    // starts at 4 with no end, so `pos` becomes npos; searching from there finds nothing and the
    // loop stops.
    while ((pos = text.find_first_not_of(" \t", pos)) != std::string::npos) {
      size_t end = text.find_first_of(" \t", pos);
      words.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
      pos = end;
    }
  }
  std::string problem;
  std::shared_ptr<simdrv::Model> model = simdrv::makeModel(kind, words, problem);
  if (!problem.empty()) fprintf(stderr, "simdrv: %s\n", problem.c_str());
  return model && simdrv::addDevice(path, model) ? 0 : -1;
}

// Only new opens are affected. Descriptors already open keep the model through their entries in
// `files` and go on working until closed.
SIMDRV_API int sim_drv_removeDevice(const char* path) {
  Registry& registry = Registry::get();
  std::unique_lock<std::shared_mutex> lock(registry.mutex);
  if (!path || registry.devices.erase(path) == 0) return -1;
  auto companions = registry.companionPaths.find(path);
  if (companions != registry.companionPaths.end()) {
    for (const std::string& companion : companions->second) registry.devices.erase(companion);
    registry.companionPaths.erase(companions);
  }
  registry.anyDevices.store(!registry.devices.empty(), std::memory_order_release);
  return 0;
}

SIMDRV_API void sim_drv_reset(void) {
  // Uses up the one-time load before clearing. Otherwise the first open after a reset would bring
  // the scenario's devices back. Open descriptors, mappings, registered kinds and the logging
  // switch are left as they are.
  simdrv::ensureScenario();
  Registry& registry = Registry::get();
  {
    std::unique_lock<std::shared_mutex> lock(registry.mutex);
    registry.devices.clear();
    registry.companionPaths.clear();
    registry.anyDevices.store(false, std::memory_order_release);
  }
  {
    std::lock_guard<std::mutex> lock(registry.hooksMutex);
    registry.hooks.clear();
    registry.anyHooks.store(false, std::memory_order_release);
  }
  simdrv::clearCallLog();
}

// Adds to the devices already present, those of the environment's scenario included, so a path
// used there cannot be used again.
SIMDRV_API int sim_drv_loadScenario(const char* path) {
  simdrv::ensureScenario();
  return path ? simdrv::addFromScenario(path) : -1;
}

SIMDRV_API size_t sim_drv_callCount(void) {
  Registry& registry = Registry::get();
  std::lock_guard<std::mutex> lock(registry.logMutex);
  return registry.log.size();
}

// Applies to calls that start later; one in progress keeps the choice made when it began.
SIMDRV_API void sim_drv_setLogging(int on) { Registry::get().logging.store(on != 0, std::memory_order_relaxed); }

SIMDRV_API int sim_drv_onNextCall(const char* path, const char* op, void (*hook)(void* context), void* context) {
  // Hooks are run for these two operations alone, so another name is refused instead of waiting
  // for a call that never takes it. The path is not checked: a hook may be set before its device
  // exists.
  if (!path || !op || !hook || (strcmp(op, "read") != 0 && strcmp(op, "poll") != 0)) return -1;
  Registry& registry = Registry::get();
  std::lock_guard<std::mutex> lock(registry.hooksMutex);
  registry.hooks.push_back({path, op, hook, context});
  registry.anyHooks.store(true, std::memory_order_release);
  return 0;
}

// ------------------------------------------------------ interposition
// Every variant that a program may reach, the _FORTIFY_SOURCE forms and
// the 64-bit-offset names included.

SIMDRV_API int open(const char* path, int flags, ...) {
  // The argument list is passed on unread, as openWithMode alone decides from the flags whether a
  // mode was given.
  va_list args;
  va_start(args, flags);
  int fd = simdrv::openWithMode(path, flags, &args);
  va_end(args);
  return fd;
}

SIMDRV_API int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int fd = simdrv::openWithMode(path, flags, &args);
  va_end(args);
  return fd;
}

// These fortified forms have no mode parameter, and null tells openWithMode not to look for one.
SIMDRV_API int __open_2(const char* path, int flags) { return simdrv::openWithMode(path, flags, nullptr); }
SIMDRV_API int __open64_2(const char* path, int flags) { return simdrv::openWithMode(path, flags, nullptr); }

SIMDRV_API int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int fd = simdrv::openatWithMode(dirfd, path, flags, &args);
  va_end(args);
  return fd;
}

SIMDRV_API int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int fd = simdrv::openatWithMode(dirfd, path, flags, &args);
  va_end(args);
  return fd;
}

SIMDRV_API int __openat_2(int dirfd, const char* path, int flags) {
  return simdrv::openatWithMode(dirfd, path, flags, nullptr);
}
SIMDRV_API int __openat64_2(int dirfd, const char* path, int flags) {
  return simdrv::openatWithMode(dirfd, path, flags, nullptr);
}

// The entry leaves the table before the real close. Once the kernel has the number back, another
// thread's open may receive it, and erasing afterwards would remove that new file.
SIMDRV_API int close(int fd) {
  Registry::Entry entry;
  if (!simdrv::simulated(fd, entry)) return simdrv::real::close(fd);
  Registry& registry = Registry::get();
  {
    std::unique_lock<std::shared_mutex> lock(registry.mutex);
    registry.files.erase(fd);
    registry.anyFiles.store(!registry.files.empty(), std::memory_order_release);
  }
  simdrv::Inside inside;
  simdrv::LoggedCall call("close", entry.path, fd);
  // Drops this call's reference while the descriptor is still open. If no other call holds one,
  // the file object is destroyed here, so a last signal from it cannot land on a reused number.
  entry.file.reset();
  return static_cast<int>(call.finish(simdrv::real::close(fd)));
}

// ioctl, mmap and munmap are noexcept to agree with libc's own declarations, so an exception
// leaving a model here would end the process.
SIMDRV_API int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  Registry::Entry entry;
  if (!simdrv::simulated(fd, entry)) return simdrv::real::ioctl(fd, request, argument);
  simdrv::Inside inside;
  simdrv::LoggedCall call("ioctl", entry.path, fd);
  call.record.request = request;
  return static_cast<int>(call.finish(entry.file->ioctl(request, argument)));
}

SIMDRV_API ssize_t read(int fd, void* buffer, size_t size) {
  simdrv::InBlockingCall blocking;
  Registry::Entry entry;
  if (!simdrv::simulated(fd, entry)) return simdrv::real::read(fd, buffer, size);
  // Runs before readSimulated sets the guard, so the hook's own device calls are served like the
  // program's. The entry was copied beforehand: even if the hook closes the descriptor, this read
  // still has its file.
  simdrv::runHook(entry.path, "read");
  return simdrv::readSimulated(entry, fd, buffer, size);
}

SIMDRV_API ssize_t __read_chk(int fd, void* buffer, size_t size, size_t bufferSize) {
  // The fortified form carries the real size of the buffer. The check precedes the lookup, so it
  // covers ordinary files and devices alike.
  if (size > bufferSize) {
    fprintf(stderr, "simdrv: read of %zu bytes into a buffer of %zu\n", size, bufferSize);
    abort();
  }
  simdrv::InBlockingCall blocking;
  Registry::Entry entry;
  if (!simdrv::simulated(fd, entry)) return simdrv::real::read(fd, buffer, size);
  simdrv::runHook(entry.path, "read");
  return simdrv::readSimulated(entry, fd, buffer, size);
}

SIMDRV_API ssize_t write(int fd, const void* data, size_t size) {
  simdrv::InBlockingCall blocking;
  Registry::Entry entry;
  if (!simdrv::simulated(fd, entry)) return simdrv::real::write(fd, data, size);
  simdrv::Inside inside;
  simdrv::LoggedCall call("write", entry.path, fd);
  call.record.size = size;
  return call.finish(entry.file->write(data, size));
}

SIMDRV_API void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) noexcept {
  Registry::Entry entry;
  if (!simdrv::simulated(fd, entry)) return simdrv::real::mmap(address, length, protection, flags, fd, offset);
  simdrv::Inside inside;
  simdrv::LoggedCall call("mmap", entry.path, fd);
  call.record.size = length;
  call.record.offset = offset;
  call.record.request = static_cast<uint64_t>(protection);
  void* mapped = entry.file->mmap(address, length, protection, flags, offset);
  // The start address is remembered so that munmap can log the call under the device's path.
  if (mapped != MAP_FAILED) {
    Registry& registry = Registry::get();
    std::unique_lock<std::shared_mutex> lock(registry.mutex);
    registry.mappings[mapped] = {entry.path, fd};
    registry.anyMappings.store(true, std::memory_order_release);
  }
  return call.finish(mapped, mapped == MAP_FAILED);
}

SIMDRV_API void* mmap64(void* address, size_t length, int protection, int flags, int fd, off_t offset) noexcept {
  return mmap(address, length, protection, flags, fd, offset);
}

SIMDRV_API int munmap(void* address, size_t length) noexcept {
  Registry& registry = Registry::get();
  Registry::Mapping mapping{};
  bool known = false;
  // Matched by start address alone; an unmap that begins elsewhere goes straight to libc. The
  // entry is erased before the real unmap, because the address may be mapped again by another
  // thread as soon as it is free.
  if (!simdrv::tInside && registry.anyMappings.load(std::memory_order_acquire)) {
    std::unique_lock<std::shared_mutex> lock(registry.mutex);
    auto found = registry.mappings.find(address);
    if (found != registry.mappings.end()) {
      mapping = found->second;
      registry.mappings.erase(found);
      registry.anyMappings.store(!registry.mappings.empty(), std::memory_order_release);
      known = true;
    }
  }
  if (!known) return simdrv::real::munmap(address, length);
  simdrv::Inside inside;
  simdrv::LoggedCall call("munmap", mapping.path, mapping.fd);
  call.record.size = length;
  return static_cast<int>(call.finish(simdrv::real::munmap(address, length)));
}

SIMDRV_API int poll(struct pollfd* fds, nfds_t count, int timeout) {
  return simdrv::pollWithHooks(fds, count, timeout);
}

SIMDRV_API int __poll_chk(struct pollfd* fds, nfds_t count, int timeout, size_t fdsLength) {
  // Dividing the room avoids the overflow that multiplying a huge count could cause. With entries
  // of 8 bytes, 24 bytes hold 3, so a count of 4 aborts.
  if (fdsLength / sizeof(struct pollfd) < count) {
    fprintf(stderr, "simdrv: poll of %zu descriptors in room for %zu\n", static_cast<size_t>(count),
            fdsLength / sizeof(struct pollfd));
    abort();
  }
  return simdrv::pollWithHooks(fds, count, timeout);
}

}  // extern "C"
