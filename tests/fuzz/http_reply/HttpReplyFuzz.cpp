// Replies of remote hosts as the HTTP client reads them once their status
// passed: whatever the bytes, the client returns JSON or raises a failure
// whose detail is JSON, with a non-zero code.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/Exception.h"
#include "support/lumo.h"
#include "support/tCURL.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  try {
    const std::string text = qx::kairon::shared::tCURL::interpretReply(reply);
    check(lumo_validate(text.c_str(), nullptr));
    check(text.size() <= reply.size());
  } catch (const qxerr::Exception& failure) {
    check(failure.code() != 0);
    check(lumo_validate(failure.what(), nullptr));
  }
  return 0;
}
