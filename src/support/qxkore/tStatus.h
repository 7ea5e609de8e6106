// The device-access layer's own status record. Operations of the layer fill
// it instead of throwing and do nothing while it holds an error, so a chain
// of calls on one record stops at the first failure.
#pragma once

#include <cstdint>

// Codes of the device-access layer (a signed 32-bit range in a 64-bit field).
inline constexpr int32_t qxkoreerr_memoryFull = -52000;
inline constexpr int32_t qxkoreerr_invalidParameter = -52005;
inline constexpr int32_t qxkoreerr_resourceNotFound = -52006;
inline constexpr int32_t qxkoreerr_osFault = -52008;
inline constexpr int32_t qxkoreerr_objectNameCollision = -52013;

namespace nQXKORES100 {

struct tStatus {
  // Records declared with at least this size carry the site of the code.
  static constexpr uint64_t kExtendedSize = 216;
  static constexpr int64_t kResourceNotFound = -52006;
  static constexpr int64_t kEndOfData = -52012;
  static constexpr unsigned kComponentChars = 9;
  static constexpr unsigned kFileChars = 100;
  static constexpr unsigned kExtraSlots = 10;

  uint64_t structSize;
  int64_t code;
  char component[kComponentChars + 1];
  char file[kFileChars + 1];
  uint64_t line;
  uint64_t extra[kExtraSlots];

  // An empty record in the extended form.
  tStatus() noexcept;
  // An empty record as a creator declaring `declaredSize` would make it;
  // below kExtendedSize only the code is used.
  explicit tStatus(uint64_t declaredSize) noexcept;

  bool isExtended() const noexcept { return structSize >= kExtendedSize; }
  bool isFatal() const noexcept { return code < 0; }
  bool isNotFatal() const noexcept { return code >= 0; }

  // Stores the code when the replacement rule allows it (an empty record
  // takes any non-zero code, a warning only an error, an error nothing) and,
  // in the extended form, the site. True when the code was stored.
  bool setCode(int64_t newCode, const char* siteComponent, const char* siteFile, uint64_t siteLine) noexcept;
  // setCode with the other record's code and site, then its extra list.
  bool merge(const tStatus& other) noexcept;
};

static_assert(sizeof(tStatus) == tStatus::kExtendedSize, "the extended record is 216 bytes");

}  // namespace nQXKORES100

// Sets a code of this library's own code at the current source line.
#define QXKORE_SET_STATUS(statusPtr, codeExpr) \
  ((statusPtr)->setCode((codeExpr), "tamsa", __FILE__, static_cast<uint64_t>(__LINE__)))
