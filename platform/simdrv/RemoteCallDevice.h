// The generic remote-call device: a node that serves the 32-byte call block
// of the device-interface channel, plain reads and writes, and a mappable
// memory window. Options: "window=<bytes>" (default four pages).
//
// Each page of the window is filled with the byte (page index + 1), so a
// mapping shows which page it starts at.
//
// The call block has one reader, here: it must come with a zero byte count
// and real buffers for its sizes; the request bytes are read and logged,
// answer() computes the reply, which is cut to the reply buffer's size, and
// the count of bytes written goes back into the block. The generic device
// answers from the table of setReply; a model of a particular driver
// derives and computes each reply itself.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "simdrv/simdrv.h"

namespace simdrv {

class SIMDRV_API RemoteCallDevice : public Model {
 public:
  // The call block as the device reads it from the caller's memory.
  struct CallBlock {
    uint64_t inBuffer;
    uint64_t outBuffer;
    uint32_t inSize;
    uint32_t outSize;
    uint64_t bytesReturned;
  };
  static_assert(sizeof(CallBlock) == 32, "the call block is 32 bytes");

  struct Reply {
    std::string out;             // written to the reply block, cut to its size
    bool overrideCount = false;  // report `bytesReturned` instead of the bytes written
    uint64_t bytesReturned = 0;
    int error = -1;              // 0 or more: the call fails with this errno (0 included)
  };

  struct SeenCall {
    uint32_t request;
    CallBlock block;
    std::string in;         // the request bytes read at inBuffer
    int fd = -1;            // the descriptor the call came on
    uint64_t sequence = 0;  // its place among the calls served since the last clear
  };

  explicit RemoteCallDevice(size_t windowBytes);
  ~RemoteCallDevice() override;

  std::unique_ptr<OpenFile> open(int flags) override;
  void holdAcrossFork() override;
  void releaseAfterFork(bool inChild) override;

  // The reply to every later call of `request`; an unknown request fails
  // with ENOTTY, as a driver answers an ioctl it does not know.
  void setReply(uint32_t request, Reply reply);
  // The next `op` ("open", "ioctl", "read", "write", "mmap") fails once with `err`.
  void failNext(const std::string& op, int err);
  void queueReadData(std::string bytes);
  std::string writtenData() const;
  // The calls served while simdrv's log was on (sim_drv_setLogging); every
  // call is counted.
  std::vector<SeenCall> seenCalls() const;
  uint64_t callsServed() const;
  // The call with that sequence number, when it was kept.
  bool seenCall(uint64_t sequence, SeenCall& out) const;
  void clearSeenCalls();
  size_t windowSize() const { return window; }

 protected:
  // The reply to one call on `file`, already logged. Runs without the
  // device's lock held, so a model may wait in it while other calls are
  // served.
  virtual Reply answer(const OpenFile& file, uint32_t request, const CallBlock& block, const std::string& in);
  // The last descriptor of `file` was closed.
  virtual void fileClosed(const OpenFile& file);

 private:
  class File;
  bool takeFailure(const std::string& op, int& err);

  mutable std::mutex mutex;
  size_t window;
  int memoryFd = -1;
  std::map<uint32_t, Reply> replies;
  std::map<std::string, int> failures;
  std::deque<std::string> readQueue;
  std::string written;
  std::vector<SeenCall> calls;
  uint64_t served = 0;
};

}  // namespace simdrv
