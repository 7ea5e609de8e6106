#pragma once
// The raising-site helper. Every throw site of the library uses it:
//
//   TAMSA_RAISE(tamsaerr_invParameter).add("func", "getTime").add("value", "NULL").raise();
//
// It records the site's constant qxerr_SourceLocation (file, line,
// component "tamsa", the code expression as written), so the detail starts
// with "error_constant", "file", "line" and "component", then the debug
// object ("tamsa_debug" unless named otherwise) with the site's members.
// TAMSA_STATUS(statusPtr, code) writes the same detail into a caller's
// record instead (C-level functions); nothing is written when the record
// already holds an error. TAMSA_RAISE_AS(nullptr, code) raises with the
// location members alone, for sites that have no debug object.
//
// Builder calls: add(name, text | std::string | any integer), addRaw(name,
// JSON text), beginObject(name) / endObject(), errnoError(err) and
// loaderError(msg), which close the debug object and add the top-level
// "internal_error" object, writeTopLevel(write) for top-level members
// another component writes itself, and raise() for TAMSA_RAISE. A NULL text is
// written as "NULL", the library's way of naming a missing pointer.

#include <string.h>

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "support/lumo.h"
#include "support/qxerr.h"

#include "support/Exception.h"

// The site's location as a constant in read-only data. The code text must
// be stringized by the outermost macro, so that a constant's name, not its
// value, is recorded.
#define TAMSA_SOURCE_LOCATION(errorConstantText)                                       \
  ([]() noexcept -> const qxerr_SourceLocation* {                                      \
    static constexpr qxerr_SourceLocation tamsaSiteLocation_{__FILE__, __LINE__, "tamsa", \
                                                             errorConstantText};       \
    return &tamsaSiteLocation_;                                                        \
  }())

#define TAMSA_RAISE(codeExpr) \
  ::qxerr::Raiser(static_cast<int32_t>(codeExpr), TAMSA_SOURCE_LOCATION(#codeExpr), "tamsa_debug")
#define TAMSA_RAISE_AS(debugName, codeExpr) \
  ::qxerr::Raiser(static_cast<int32_t>(codeExpr), TAMSA_SOURCE_LOCATION(#codeExpr), (debugName))
#define TAMSA_STATUS(statusPtr, codeExpr)                                                \
  ::qxerr::StatusDetail((statusPtr), static_cast<int32_t>(codeExpr),                     \
                        TAMSA_SOURCE_LOCATION(#codeExpr), "tamsa_debug")
#define TAMSA_STATUS_AS(statusPtr, debugName, codeExpr)                                  \
  ::qxerr::StatusDetail((statusPtr), static_cast<int32_t>(codeExpr),                     \
                        TAMSA_SOURCE_LOCATION(#codeExpr), (debugName))

namespace qxerr {

// Writes one site's detail into a record. After a failed insertion (no
// memory) the position is NULL and every later call does nothing.
class DetailWriter {
 public:
  DetailWriter(qxerr_Status* status, int32_t code, const qxerr_SourceLocation* location,
               const char* debugName) noexcept
      : status_(status) {
    if (status_ == nullptr || !qxerr_setCodeWithLocation(status_, code, location, nullptr)) return;
    taken_ = true;
    position_ = qxerr_reserveJson(status_, 2);
    // Without a debug name the detail is the location alone.
    if (debugName == nullptr) return;
    position_ = lumo_beginObject(position_, debugName, grower());
    depth_ = 1;
  }
  DetailWriter(const DetailWriter&) = delete;
  DetailWriter& operator=(const DetailWriter&) = delete;

  // Whether the record took the code (and so holds this site's detail).
  bool taken() const noexcept { return taken_; }

  void addString(const char* name, const char* value) noexcept {
    position_ = lumo_addString(position_, name, value != nullptr ? value : "NULL", grower());
  }
  void addInt(const char* name, int32_t value) noexcept { position_ = lumo_addInt(position_, name, value, grower()); }
  void addUInt(const char* name, uint32_t value) noexcept {
    position_ = lumo_addUInt(position_, name, value, grower());
  }
  void addInt64(const char* name, int64_t value) noexcept {
    position_ = lumo_addInt64(position_, name, value, grower());
  }
  void addUInt64(const char* name, uint64_t value) noexcept {
    if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      addInt64(name, static_cast<int64_t>(value));
      return;
    }
    char digits[24];
    char* end = digits + sizeof digits;
    *--end = '\0';
    do {
      *--end = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    addRaw(name, end);
  }
  void addRaw(const char* name, const char* json) noexcept {
    if (json == nullptr) return;
    position_ = grow(position_, [&](char* at) { return lumo_tryAddRaw(at, name, json); });
  }
  void beginObject(const char* name) noexcept {
    position_ = lumo_beginObject(position_, name, grower());
    ++depth_;
  }
  void endObject() noexcept {
    if (depth_ == 0) return;
    position_ = lumo_endContainer(position_);
    --depth_;
  }
  void errnoError(int err) noexcept {
    char buffer[256] = "";
    const char* text = strerrorText(strerror_r(err, buffer, sizeof buffer), buffer);
    beginInternalError("errno");
    addInt("code", err);
    if (text != nullptr && *text != '\0') addString("string", text);
    endObject();
  }
  void loaderError(const char* message) noexcept {
    beginInternalError("dlerror");
    if (message != nullptr && *message != '\0') addString("string", message);
    endObject();
  }
  // Members this builder has no call for (the configuration's translator
  // block): write(status) appends them at the end of the top level and
  // returns the position after them there, or NULL when they did not fit.
  template <class Write>
  void writeTopLevel(Write&& write) noexcept {
    while (depth_ > 0) endObject();
    if (position_ != nullptr) position_ = write(status_);
  }

 private:
  lumo_Grower grower() const noexcept { return {qxerr_growJsonCallback, status_}; }

  template <class Try>
  char* grow(char* position, Try&& tryInsert) noexcept {
    while (position != nullptr) {
      if (char* next = tryInsert(position)) return next;
      position = qxerr_growJson(status_, position);
    }
    return nullptr;
  }

  void beginInternalError(const char* api) noexcept {
    while (depth_ > 0) endObject();
    beginObject("internal_error");
    addString("api", api);
  }

  // strerror_r comes in two forms; both give the text or nothing.
  static const char* strerrorText(int result, const char* buffer) noexcept {
    return result == 0 ? buffer : nullptr;
  }
  static const char* strerrorText(const char* result, const char*) noexcept { return result; }

  qxerr_Status* status_;
  char* position_ = nullptr;
  unsigned depth_ = 0;
  bool taken_ = false;
};

// The builder calls shared by the raising and the status form.
template <class Derived>
class DetailBuilder {
 public:
  Derived& add(const char* name, const char* value) noexcept {
    writer().addString(name, value);
    return self();
  }
  Derived& add(const char* name, const std::string& value) noexcept {
    writer().addString(name, value.c_str());
    return self();
  }
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Derived& add(const char* name, T value) noexcept {
    if constexpr (std::is_signed_v<T> && sizeof(T) <= sizeof(int32_t)) {
      writer().addInt(name, static_cast<int32_t>(value));
    } else if constexpr (std::is_unsigned_v<T> && sizeof(T) <= sizeof(uint32_t)) {
      writer().addUInt(name, static_cast<uint32_t>(value));
    } else if constexpr (std::is_signed_v<T>) {
      writer().addInt64(name, static_cast<int64_t>(value));
    } else {
      writer().addUInt64(name, static_cast<uint64_t>(value));
    }
    return self();
  }
  template <class T>
    requires std::is_enum_v<T>
  Derived& add(const char* name, T value) noexcept {
    return add(name, static_cast<std::underlying_type_t<T>>(value));
  }
  Derived& add(const char* name, bool value) = delete;  // no boolean member in any detail
  Derived& addRaw(const char* name, const std::string& json) noexcept {
    writer().addRaw(name, json.c_str());
    return self();
  }
  Derived& beginObject(const char* name) noexcept {
    writer().beginObject(name);
    return self();
  }
  Derived& endObject() noexcept {
    writer().endObject();
    return self();
  }
  Derived& errnoError(int err) noexcept {
    writer().errnoError(err);
    return self();
  }
  Derived& loaderError(const char* message) noexcept {
    writer().loaderError(message);
    return self();
  }
  template <class Write>
  Derived& writeTopLevel(Write&& write) noexcept {
    writer().writeTopLevel(std::forward<Write>(write));
    return self();
  }

 private:
  Derived& self() noexcept { return static_cast<Derived&>(*this); }
  DetailWriter& writer() noexcept { return static_cast<Derived&>(*this).writer_; }
};

// TAMSA_RAISE: a fresh exception with the site's detail; raise() throws it.
class Raiser : public DetailBuilder<Raiser> {
 public:
  Raiser(int32_t code, const qxerr_SourceLocation* location, const char* debugName) noexcept
      : writer_(&exception_.status, code, location, debugName) {}

  [[noreturn]] void raise() { throw std::move(exception_); }

 private:
  friend class DetailBuilder<Raiser>;
  Exception exception_;
  DetailWriter writer_;
};

// TAMSA_STATUS: the same detail written into a caller's record.
class StatusDetail : public DetailBuilder<StatusDetail> {
 public:
  StatusDetail(qxerr_Status* status, int32_t code, const qxerr_SourceLocation* location,
               const char* debugName) noexcept
      : writer_(status, code, location, debugName) {}

  bool taken() const noexcept { return writer_.taken(); }

 private:
  friend class DetailBuilder<StatusDetail>;
  DetailWriter writer_;
};

}  // namespace qxerr
