#pragma once
// The C-level status record: a code plus a JSON object that explains it.
// Plain data with one callback, so that C-level libraries can fill it too.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qxerr_Status qxerr_Status;

// Resizes the JSON buffer of a record; a new capacity of 0 frees it.
typedef bool (*qxerr_ReallocJson)(qxerr_Status* status, int32_t newCapacity);

struct qxerr_Status {
  int32_t code;       // 0 none, negative error, positive warning
  uint32_t capacity;  // size of the JSON buffer, 0 = no buffer
  qxerr_ReallocJson reallocJson;
  char* json;  // writer buffer form (lumo.h), NULL when capacity is 0
};

// One constant record per raising site, in read-only data.
typedef struct qxerr_SourceLocation {
  const char* file;
  int32_t line;
  const char* component;      // may be NULL
  const char* errorConstant;  // source text of the code expression
} qxerr_SourceLocation;

bool qxerr_defaultReallocJson(qxerr_Status* status, int32_t newCapacity);

#define QXERR_STATUS_INIT {0, 0, qxerr_defaultReallocJson, NULL}

// The first error wins; a warning survives until an error comes; a change
// resets an existing JSON text to "{}". Returns whether the code changed.
bool qxerr_setCode(qxerr_Status* status, int32_t code);

// qxerr_setCode, and on a change the JSON becomes "{}" with "error_constant",
// "file", "line" and "component". *allWritten (optional) reports whether
// every member could be written.
bool qxerr_setCodeWithLocation(qxerr_Status* status, int32_t code,
                               const qxerr_SourceLocation* location,
                               bool* allWritten);

// Replaces the JSON text (NULL means "{}"); returns the text's last byte.
char* qxerr_setJson(qxerr_Status* status, const char* text);

// Ensures capacity >= n + 2; returns the top-level closing brace or NULL.
char* qxerr_reserveJson(qxerr_Status* status, uint32_t n);

// Doubles the buffer; returns the position rebased into it, or NULL.
char* qxerr_growJson(qxerr_Status* status, char* position);

// The grow function of a lumo_Grower whose context is a qxerr_Status.
char* qxerr_growJsonCallback(char* position, void* context);

char* qxerr_addJsonString(qxerr_Status* status, char* position,
                          const char* name, const char* value);

// Inserts "file", "line" and, when set, "component".
char* qxerr_addLocationMembers(qxerr_Status* status, char* position,
                               const qxerr_SourceLocation* location);

// Copies code (bypassing the replacement rule) and JSON text.
bool qxerr_copyStatus(qxerr_Status* destination, const qxerr_Status* source);

// Applies the source's code by the replacement rule and, when it changed,
// copies the source's text. Returns whether the code changed.
bool qxerr_mergeStatus(qxerr_Status* destination, const qxerr_Status* source,
                       bool* allWritten);

// As qxerr_mergeStatus, taking the source's buffer over when both records
// use the same reallocJson. The source keeps its code.
bool qxerr_mergeStatusMove(qxerr_Status* destination, qxerr_Status* source,
                           bool* allWritten);

#ifdef __cplusplus
}
#endif
