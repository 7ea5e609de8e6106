/*
 * Feeds arbitrary bytes to the JSON reader and writer and traps when a result breaks a promise.
 * The validator's verdict on a NUL-terminated copy decides what later calls owe: a container end
 * for a valid object or array, a successful insertion for a valid object. The readers run whatever
 * the verdict, on the document and on members found by name.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/lumo.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Decodes a string value into a buffer of exactly the promised size, so
// that any overrun is caught.
void readString(const char* value) {
  size_t length = 0;
  const char* next = nullptr;
  const char* escaped = lumo_getStringToken(value, nullptr, &length, &next);
  if (escaped == nullptr) return;
  std::vector<char> decoded(length + 1);
  char* end = lumo_unescapeString(escaped, length, decoded.data());
  if (end != nullptr) {
    check(static_cast<size_t>(end - decoded.data()) <= length);
    // One past end takes in the terminator, which the comparison needs because it gets no length
    // for the name.
    std::vector<char> name(decoded.data(), end + 1);
    check(lumo_compareName(name.data(), escaped, length));
  }
}

void readValue(const char* value) {
  if (value == nullptr) return;
  const char* next = nullptr;
  lumo_getInt(value, 0, &next);
  lumo_getBool(value, false, &next);
  lumo_StringRef ref = lumo_getString(value, "", &next);
  (void)ref;
  readString(value);
  lumo_findContainerEnd(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  // A NUL inside the input ends the document earlier, so doc + size is only an upper bound for the
  // positions checked below.
  text.push_back('\0');
  const char* doc = text.data();

  lumo_ErrorReport error{};
  const bool valid = lumo_validate(doc, &error);
  if (!valid) check(error.code >= 1 && error.code <= 9 && error.position >= doc && error.position <= doc + size);

  const char* end = lumo_findContainerEnd(doc);
  if (end != nullptr) check((*end == '}' || *end == ']') && end < doc + size);
  if (valid && (doc[0] == '{' || doc[0] == '[')) check(end != nullptr);

  readValue(doc);
  static const char* const names[] = {"a", "error", "data", "", "\xc3\xa9"};
  for (const char* name : names) readValue(lumo_findMember(doc, name));

  // Arbitrary bytes as escaped text: decoding must stay inside its bounds.
  std::vector<char> decoded(size + 1);
  lumo_unescapeString(reinterpret_cast<const char*>(data), size, decoded.data());
  lumo_compareName("a", reinterpret_cast<const char*>(data), size);

  // The writer keeps a valid object valid.
  if (valid && doc[0] == '{') {
    // The spare 64 bytes take the terminator and the added member, whose quote and control
    // character must come out escaped for the last validation to pass.
    std::vector<char> buffer(size + 64);
    char* top = lumo_init(buffer.data(), buffer.size(), doc);
    check(top != nullptr);
    char* close = const_cast<char*>(lumo_findContainerEnd(buffer.data()));
    check(close != nullptr);
    check(lumo_tryAddString(close, "k\"", "v\x01") != nullptr);
    check(lumo_validate(buffer.data(), nullptr));
  }
  return 0;
}
