/*
 * Keeps a status record's code and its JSON explanation in step. qxerr_setCode decides whether a
 * new code may replace the held one, and the other setters and merges act on its answer;
 * qxerr_copyStatus alone bypasses it. The text lives in a buffer that is resized and freed through
 * the record's own reallocJson callback. Writers pass a position along: qxerr_setJson yields the
 * first, and each add function returns the one for the next. Growth in mid-write can move the
 * buffer, so only the latest returned position may be used.
 */
#include "support/qxerr.h"

#include <stdlib.h>
#include <string.h>

#include "support/lumo.h"

namespace {

constexpr uint32_t kFirstCapacity = 512;
// Two bytes are added to a request before it is passed on as int32_t: 0x7FFFFFFD + 2 is
// 0x7FFFFFFF, the largest value that fits.
constexpr uint32_t kLargestRequest = 0x7FFFFFFD;

lumo_Grower growerOf(qxerr_Status* status) { return {qxerr_growJsonCallback, status}; }

bool hasBuffer(const qxerr_Status* status) { return status->capacity != 0 && status->json != nullptr; }

void freeBuffer(qxerr_Status* status) {
  if (status->capacity != 0 || status->json != nullptr) status->reallocJson(status, 0);
}

}  // namespace

extern "C" {

// Never shrinks a buffer except to free it, and rounds growth up to a power of two from 512: a
// request for 1200 gives 2048. If malloc fails, the old text and capacity remain.
bool qxerr_defaultReallocJson(qxerr_Status* status, int32_t newCapacity) {
  if (newCapacity == 0) {
    free(status->json);
    status->json = nullptr;
    status->capacity = 0;
    return true;
  }
  const uint32_t wanted = static_cast<uint32_t>(newCapacity);
  if (wanted <= status->capacity) return true;
  // Must come before the loop: as unsigned, most negative requests exceed 0x80000000, where the
  // shift would turn size into 0 and the loop would never end.
  if (newCapacity < 0) return false;
  uint32_t size = kFirstCapacity;
  while (size < wanted) size <<= 1;
  char* buffer = static_cast<char*>(malloc(size));
  if (buffer == nullptr) return false;
  // The old text is copied over before its buffer is freed; a record without text starts as an
  // empty object.
  lumo_init(buffer, size, status->json != nullptr ? status->json : "{}");
  free(status->json);
  status->json = buffer;
  status->capacity = size;
  return true;
}

bool qxerr_setCode(qxerr_Status* status, int32_t code) {
  const int32_t held = status->code;
  // With warning 5 held, -3 replaces it but 7 does not; with -3 held, nothing does.
  const bool changes = held == 0 ? code != 0 : (held > 0 && code < 0);
  if (!changes) return false;
  status->code = code;
  // Only an existing buffer is reset, since its text explained the old code. A record without one
  // is not made to allocate here.
  if (hasBuffer(status)) qxerr_setJson(status, nullptr);
  return true;
}

// The result tells only whether the code changed; it stays true when the detail could not be
// written, which shows in allWritten alone.
bool qxerr_setCodeWithLocation(qxerr_Status* status, int32_t code, const qxerr_SourceLocation* location,
                               bool* allWritten) {
  const bool changed = qxerr_setCode(status, code);
  if (allWritten != nullptr) *allWritten = true;
  if (!changed) return false;
  char* position = qxerr_setJson(status, nullptr);
  if (location != nullptr) {
    position = qxerr_addJsonString(status, position, "error_constant", location->errorConstant);
    position = qxerr_addLocationMembers(status, position, location);
  }
  if (position == nullptr && allWritten != nullptr) *allWritten = false;
  return true;
}

char* qxerr_setJson(qxerr_Status* status, const char* text) {
  size_t need = 4;
  if (text != nullptr) {
    const size_t length = strlen(text);
    if (length > kLargestRequest) return nullptr;
    need = length + 2;
  }
  if (status->capacity < need && !status->reallocJson(status, static_cast<int32_t>(need))) return nullptr;
  // The callback may be any function, so capacity and buffer are checked again even after it
  // reports success.
  if (status->capacity < need || status->json == nullptr) return nullptr;
  return lumo_init(status->json, status->capacity, text != nullptr ? text : "{}");
}

char* qxerr_reserveJson(qxerr_Status* status, uint32_t n) {
  if (n > kLargestRequest) return nullptr;
  if (status->capacity < n + 2 && !status->reallocJson(status, static_cast<int32_t>(n + 2))) return nullptr;
  if (status->json == nullptr) return nullptr;
  // The buffer is ours, so the scanner's const result may be written through.
  return const_cast<char*>(lumo_findContainerEnd(status->json));
}

char* qxerr_growJson(qxerr_Status* status, char* position) {
  if (position == nullptr || status->json == nullptr) return nullptr;
  // Taken before the resize, which may free the buffer that position points into.
  const ptrdiff_t offset = position - status->json;
  // With capacity 512 this passes 1020, so the callback is asked for 1022 bytes and the default
  // one rounds up to 1024.
  if (qxerr_reserveJson(status, 2 * status->capacity - 4) == nullptr) return nullptr;
  return status->json + offset;
}

char* qxerr_growJsonCallback(char* position, void* context) {
  return qxerr_growJson(static_cast<qxerr_Status*>(context), position);
}

char* qxerr_addJsonString(qxerr_Status* status, char* position, const char* name, const char* value) {
  // A missing text leaves the member out rather than ending the detail.
  if (value == nullptr) return position;
  return lumo_addString(position, name, value, growerOf(status));
}

char* qxerr_addLocationMembers(qxerr_Status* status, char* position, const qxerr_SourceLocation* location) {
  if (location == nullptr) return position;
  position = qxerr_addJsonString(status, position, "file", location->file);
  position = lumo_addInt(position, "line", location->line, growerOf(status));
  if (location->component != nullptr) {
    position = qxerr_addJsonString(status, position, "component", location->component);
  }
  return position;
}

bool qxerr_copyStatus(qxerr_Status* destination, const qxerr_Status* source) {
  if (destination == source) return true;
  if (!hasBuffer(source)) {
    // Dropping the buffer keeps an old explanation from standing beside the copied code.
    freeBuffer(destination);
  } else if (qxerr_setJson(destination, source->json) == nullptr) {
    return false;
  }
  // Set last, so a failed text copy leaves the destination's code as it was.
  destination->code = source->code;
  return true;
}

bool qxerr_mergeStatus(qxerr_Status* destination, const qxerr_Status* source, bool* allWritten) {
  const bool changed = qxerr_setCode(destination, source->code);
  if (allWritten != nullptr) *allWritten = true;
  // qxerr_setCode has already reset any existing text, so a source without a buffer leaves no
  // stale detail behind.
  if (changed && hasBuffer(source) && qxerr_setJson(destination, source->json) == nullptr &&
      allWritten != nullptr) {
    *allWritten = false;
  }
  return changed;
}

bool qxerr_mergeStatusMove(qxerr_Status* destination, qxerr_Status* source, bool* allWritten) {
  const bool changed = qxerr_setCode(destination, source->code);
  if (allWritten != nullptr) *allWritten = true;
  if (!changed) return false;
  // A buffer can change hands only between records with the same callback, because the new owner
  // will resize and free it with its own.
  if (destination->reallocJson == source->reallocJson) {
    freeBuffer(destination);
    destination->capacity = source->capacity;
    destination->json = source->json;
    // Cleared so that the two records never both own, and later free, the same buffer.
    source->capacity = 0;
    source->json = nullptr;
  } else if (qxerr_setJson(destination, hasBuffer(source) ? source->json : nullptr) == nullptr &&
             allWritten != nullptr) {
    *allWritten = false;
  }
  return true;
}

}  // extern "C"
