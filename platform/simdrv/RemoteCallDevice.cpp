/*
 * Models a device file whose ioctl calls carry a call block, with a byte-stream read and write
 * side and a mappable memory window. Each open yields a File that refers back to the one device,
 * so queues, logs and armed failures are shared by all open files and guarded by the device mutex.
 * An ioctl checks and copies the block, records the call, asks the virtual answer() for a reply
 * and copies that back to the caller. The base answer() looks replies up by request code, and a
 * derived device can override it to compute them. The control methods further down prepare
 * replies, failures and read data, and inspect what callers did.
 */
#include "simdrv/RemoteCallDevice.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "simdrv/Kinds.h"
#include "simdrv/RealLibc.h"

namespace simdrv {

class RemoteCallDevice::File : public OpenFile {
 public:
  explicit File(RemoteCallDevice& owner) : device(owner) {}
  // The device must outlive its files, since closing one calls back into it. The hook receives a
  // File that is still whole, so an override can use its address to find what that file held.
  ~File() override { device.fileClosed(*this); }

  int ioctl(unsigned long request, void* argument) override {
    int err = 0;
    // An armed failure is used up before the arguments are looked at, so even a call with a null
    // argument consumes it.
    if (device.takeFailure("ioctl", err)) return fail(err);
    if (!argument) return fail(EFAULT);
    CallBlock block;
    memcpy(&block, argument, sizeof block);
    noteCallData(&block, sizeof block);
    // A caller must hand in a clean count and real buffers for its sizes.
    if (block.bytesReturned != 0) return fail(EINVAL);
    if ((block.inSize > 0 && block.inBuffer == 0) || (block.outSize > 0 && block.outBuffer == 0)) return fail(EFAULT);
    std::string in(block.inSize, '\0');
    if (block.inSize > 0) memcpy(in.data(), reinterpret_cast<const void*>(block.inBuffer), block.inSize);
    {
      // Number and log entry are taken under one lock, which keeps the log sorted by sequence. The
      // scope ends before answer(), because the base version locks the same mutex and an override
      // may wait while other calls go on.
      std::lock_guard<std::mutex> lock(device.mutex);
      const uint64_t sequence = device.served++;
      if (callLogging()) device.calls.push_back({static_cast<uint32_t>(request), block, in, descriptor(), sequence});
    }
    Reply reply = device.answer(*this, static_cast<uint32_t>(request), block, in);
    // A negative error means the call was served; zero or above becomes errno, and neither the
    // output buffer nor the count is touched.
    if (reply.error >= 0) return fail(reply.error);
    // The reply is cut to the caller's buffer: 12 reply bytes with outSize 8 copy and report 8. An
    // overridden count changes only the reported number, not the bytes copied.
    size_t count = reply.out.size() < block.outSize ? reply.out.size() : block.outSize;
    if (count > 0) memcpy(reinterpret_cast<void*>(block.outBuffer), reply.out.data(), count);
    uint64_t reported = reply.overrideCount ? reply.bytesReturned : count;
    memcpy(static_cast<char*>(argument) + offsetof(CallBlock, bytesReturned), &reported, sizeof reported);
    return 0;
  }

  ssize_t read(void* buffer, size_t size) override {
    int err = 0;
    if (device.takeFailure("read", err)) return fail(err);
    std::lock_guard<std::mutex> lock(device.mutex);
    // An empty queue reads as end of file instead of blocking. One read never joins two queued
    // entries: with "abcdef" queued, a read of 4 gives "abcd" and the next gives "ef".
    if (device.readQueue.empty()) return 0;
    std::string& front = device.readQueue.front();
    size_t count = front.size() < size ? front.size() : size;
    memcpy(buffer, front.data(), count);
    front.erase(0, count);
    if (front.empty()) device.readQueue.pop_front();
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const void* data, size_t size) override {
    int err = 0;
    if (device.takeFailure("write", err)) return fail(err);
    noteCallData(data, size);
    std::lock_guard<std::mutex> lock(device.mutex);
    device.written.append(static_cast<const char*>(data), size);
    return static_cast<ssize_t>(size);
  }

  void* mmap(void* address, size_t length, int protection, int flags, off_t offset) override {
    int err = 0;
    if (device.takeFailure("mmap", err)) {
      errno = err;
      return MAP_FAILED;
    }
    // The sign is tested first because a negative offset would turn into a huge size_t. With a
    // window of 16384, offset 12288 and length 4096 just fit, while length 8192 gives EINVAL.
    if (offset < 0 || static_cast<size_t>(offset) + length > device.window) {
      errno = EINVAL;
      return MAP_FAILED;
    }
    return real::mmap(address, length, protection, flags, device.memoryFd, offset);
  }

 private:
  static int fail(int err) {
    errno = err;
    return -1;
  }
  RemoteCallDevice& device;
};

RemoteCallDevice::RemoteCallDevice(size_t windowBytes) : window(windowBytes) {
  memoryFd = memfd_create("simdrv-window", MFD_CLOEXEC);
  if (memoryFd >= 0 && ftruncate(memoryFd, static_cast<off_t>(window)) == 0) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<char> bytes(page);
    for (size_t start = 0; start < window; start += page) {
      // Each page is filled with its index plus one, so a mapping shows which offset it came from:
      // page 0 holds 1s, page 1 holds 2s. Only the low byte counts, so the pattern repeats after
      // 256 pages.
      memset(bytes.data(), static_cast<int>(start / page + 1), page);
      // The last page may be partial: a window of 5000 with 4096-byte pages writes 4096 and then
      // 904 bytes.
      size_t n = window - start < page ? window - start : page;
      if (pwrite(memoryFd, bytes.data(), n, static_cast<off_t>(start)) != static_cast<ssize_t>(n)) break;
    }
  }
}

RemoteCallDevice::~RemoteCallDevice() {
  if (memoryFd >= 0) real::close(memoryFd);
}

std::unique_ptr<OpenFile> RemoteCallDevice::open(int) {
  int err = 0;
  if (takeFailure("open", err)) {
    errno = err;
    return nullptr;
  }
  return std::make_unique<File>(*this);
}

// Holding the mutex over the fork keeps the child from inheriting it locked by a thread that does
// not exist there. Parent and child must each call releaseAfterFork once.
void RemoteCallDevice::holdAcrossFork() { mutex.lock(); }

void RemoteCallDevice::releaseAfterFork(bool) { mutex.unlock(); }

RemoteCallDevice::Reply RemoteCallDevice::answer(const OpenFile&, uint32_t request, const CallBlock&,
                                                 const std::string&) {
  std::lock_guard<std::mutex> lock(mutex);
  auto found = replies.find(request);
  if (found == replies.end()) return Reply{std::string(), false, 0, ENOTTY};
  return found->second;
}

void RemoteCallDevice::fileClosed(const OpenFile&) {}

void RemoteCallDevice::setReply(uint32_t request, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex);
  replies[request] = std::move(reply);
}

void RemoteCallDevice::failNext(const std::string& op, int err) {
  std::lock_guard<std::mutex> lock(mutex);
  failures[op] = err;
}

// Failures are one-shot: taking one erases it, so the next call of that operation proceeds. There
// is one slot per operation name, and arming it again replaces the errno.
bool RemoteCallDevice::takeFailure(const std::string& op, int& err) {
  std::lock_guard<std::mutex> lock(mutex);
  auto found = failures.find(op);
  if (found == failures.end()) return false;
  err = found->second;
  failures.erase(found);
  return true;
}

void RemoteCallDevice::queueReadData(std::string bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  readQueue.push_back(std::move(bytes));
}

std::string RemoteCallDevice::writtenData() const {
  std::lock_guard<std::mutex> lock(mutex);
  return written;
}

std::vector<RemoteCallDevice::SeenCall> RemoteCallDevice::seenCalls() const {
  std::lock_guard<std::mutex> lock(mutex);
  return calls;
}

uint64_t RemoteCallDevice::callsServed() const {
  std::lock_guard<std::mutex> lock(mutex);
  return served;
}

bool RemoteCallDevice::seenCall(uint64_t sequence, SeenCall& out) const {
  std::lock_guard<std::mutex> lock(mutex);
  // The search relies on ascending sequence numbers, which may have gaps from calls served while
  // logging was off. With 0 and 2 logged, asking for 1 lands on 2 and returns false.
  const auto found = std::lower_bound(calls.begin(), calls.end(), sequence,
                                      [](const SeenCall& call, uint64_t wanted) { return call.sequence < wanted; });
  if (found == calls.end() || found->sequence != sequence) return false;
  out = *found;
  return true;
}

void RemoteCallDevice::clearSeenCalls() {
  std::lock_guard<std::mutex> lock(mutex);
  calls.clear();
  // Numbering restarts together with the emptied log; resetting only one of them would break the
  // sorted order or the link between number and count.
  served = 0;
}

std::shared_ptr<Model> makeRemoteCallDevice(const std::vector<std::string>& options, std::string& error) {
  size_t window = 4 * static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (const std::string& option : options) {
    if (option.rfind("window=", 0) == 0) {
      char* end = nullptr;
      // Base 0 accepts decimal, 0x and leading-zero octal, so window=0x8000 gives 32768 bytes.
      // Trailing characters, an empty value and zero are rejected; if the option is repeated, the
      // last one wins.
      unsigned long long value = strtoull(option.c_str() + 7, &end, 0);
      if (!end || *end != '\0' || value == 0) {
        error = "remote-call: bad window size: " + option;
        return nullptr;
      }
      window = static_cast<size_t>(value);
    } else {
      error = "remote-call: unknown option: " + option;
      return nullptr;
    }
  }
  return std::make_shared<RemoteCallDevice>(window);
}

}  // namespace simdrv
