// simdrv: the simulated kernel drivers. Linked into a test program, or
// preloaded, it answers open, close, ioctl, read, write, mmap and poll on
// the device paths registered with it and passes every other call to libc
// unchanged. Each registered path is backed by a device model; the
// descriptor it hands out is a real eventfd, so the real poll() works on it
// and a model signals readiness by writing the eventfd.
//
// Devices come from the scenario named by SIMDRV_SCENARIO (statements
// "simdrv.device <path> <kind> [options]", and "simdrv.signal <file> <first>
// <period> [count [edge]]" for the input of a 410 terminal file, see
// sim_410_signal) or from the control calls below.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#define SIMDRV_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Adds a device of a registered model kind at `path`; 0, or -1 when the
// kind is unknown, the options are rejected or the path is taken.
SIMDRV_API int sim_drv_addDevice(const char* path, const char* kind, const char* options);
SIMDRV_API int sim_drv_removeDevice(const char* path);
// Removes every device and empties the call log. Descriptors that are still
// open stay served by their models until closed.
SIMDRV_API void sim_drv_reset(void);
// Adds the devices of a scenario file; 0 or -1 (message on stderr).
SIMDRV_API int sim_drv_loadScenario(const char* path);
// Number of calls in the log.
SIMDRV_API size_t sim_drv_callCount(void);
// Turns the call log on (non-zero) or off (0, the default, so that a long
// run keeps no record); calls made while it is off are not logged. The
// same switch keeps the record of a remote-call device's calls
// (sim_220t_call, seenCalls) and of a 410 terminal's commands
// (sim_410_commands, sim_410_commandTimes).
SIMDRV_API void sim_drv_setLogging(int on);
// The next call of `op` ("read" or "poll") on a descriptor opened at `path`
// runs hook(context) on the caller's thread while the call is under way: a
// read before the model serves it, a poll once its answer is decided, just
// before it returns. The hook may block; it runs once. Hooks set before are
// run first; sim_drv_reset drops those not yet run. 0, or -1 for another op.
SIMDRV_API int sim_drv_onNextCall(const char* path, const char* op, void (*hook)(void* context), void* context);

#ifdef __cplusplus
}

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace simdrv {

// One open file description of a simulated device. A failing operation
// returns -1 (MAP_FAILED for mmap) with errno set, as the kernel would.
class SIMDRV_API OpenFile {
 public:
  virtual ~OpenFile();
  virtual int ioctl(unsigned long request, void* argument);
  virtual ssize_t read(void* buffer, size_t size);
  virtual ssize_t write(const void* data, size_t size);
  virtual void* mmap(void* address, size_t length, int protection, int flags, off_t offset);
  // Called before a poll() that includes this descriptor.
  virtual void beforePoll(short events);
  // Lets the model answer a poll itself, in place of the descriptor's
  // readiness: true with the events to report (0 reports a time-out at
  // once), or true with `error` set to fail the whole poll with that errno.
  virtual bool answerPoll(short events, short& revents, int& error);

  // The descriptor handed to the program; signal() makes it readable.
  int descriptor() const { return fd; }
  void signal(uint64_t count = 1);
  void drainSignal();

 private:
  friend class Registry;
  int fd = -1;
};

// A device node: opens files. Shared by every open file of the node.
class SIMDRV_API Model {
 public:
  virtual ~Model();
  // A new open file, or nullptr with errno set.
  virtual std::unique_ptr<OpenFile> open(int flags) = 0;
  // Further paths the device publishes beside its own (files of the same
  // driver), each served by a model of its own; asked once, when the device
  // is added at `path`, and removed with it.
  virtual std::vector<std::pair<std::string, std::shared_ptr<Model>>> companions(const std::string& path);
  // Around a fork of the process, as a kernel's state is never caught half
  // changed: takes the model's locks before it and gives them up after it,
  // in the child too, where nobody waits on them any more.
  virtual void holdAcrossFork();
  virtual void releaseAfterFork(bool inChild);
};

// Creates a model from the option words of a scenario statement or of
// sim_drv_addDevice; nullptr (with a message) rejects the options.
using ModelFactory =
    std::function<std::shared_ptr<Model>(const std::vector<std::string>& options, std::string& error)>;

// Model kinds of other programs (tests) register themselves at load with a
// static KindRegistration.
SIMDRV_API bool registerKind(const std::string& kind, ModelFactory factory);
struct SIMDRV_API KindRegistration {
  KindRegistration(const char* kind, ModelFactory factory) { registerKind(kind, std::move(factory)); }
};

SIMDRV_API bool addDevice(const std::string& path, std::shared_ptr<Model> model);
SIMDRV_API std::shared_ptr<Model> findDevice(const std::string& path);

// The log of the calls that reached simulated devices, in order.
struct CallRecord {
  std::string op;          // "open", "close", "ioctl", "read", "write", "mmap", "munmap", "poll"
  std::string path;        // the device path
  int fd = -1;
  uint64_t request = 0;    // ioctl request, or open flags
  uint64_t size = 0;       // read/write/mmap length
  int64_t offset = 0;      // mmap offset
  int timeout = 0;         // poll time-out in ms
  int64_t result = 0;
  int error = 0;           // errno when the call failed
  std::string data;        // bytes the model noted (a request block, written bytes)
};
SIMDRV_API std::vector<CallRecord> callLog();
// Whether the log is on (sim_drv_setLogging).
SIMDRV_API bool callLogging();
SIMDRV_API void clearCallLog();
// Lets a model attach bytes to the record of the call it is serving.
SIMDRV_API void noteCallData(const void* bytes, size_t size);

}  // namespace simdrv
#endif
