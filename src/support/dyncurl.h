// The run-time binding of the HTTP library. libtamsa never links it: the
// first dyncurl_easy_init loads the TLS set-up library "libqxsslinit.so.13"
// and the HTTP library build "libcurlport.so.13", each from the folder
// "tamsa" beside libtamsa where it is there and loads, otherwise by bare
// name; it resolves 48 entry points into one process-wide table and keeps
// both loaded until the process ends. Without a table the wrappers give
// fixed answers and load nothing.
#pragma once

// Types and option numbers only; nothing of the library is linked.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

enum dyncurl_Slot {
  dyncurl_slotSlistAppend = 9,
  dyncurl_slotSlistFreeAll = 10,
  dyncurl_slotEasyInit = 13,
  dyncurl_slotEasySetopt = 14,
  dyncurl_slotEasyPerform = 15,
  dyncurl_slotEasyCleanup = 16,
  dyncurl_slotEasyGetinfo = 17,
  dyncurl_slotCount = 48
};

// The entry points of the HTTP library build, in slot order.
struct dyncurl_Table {
  void* slots[dyncurl_slotCount];
};

// Their names, in slot order.
extern const wchar_t* const dyncurl_symbolNames[dyncurl_slotCount];

// 0 when the binding is loaded (now or earlier), 1 when loading failed; a
// failed load leaves nothing loaded and the next call tries again.
int dyncurl_load();
// The published table, NULL while the binding is not loaded.
const dyncurl_Table* dyncurl_table();

// Loads the binding on first use; NULL when that fails.
CURL* dyncurl_easy_init();
// The option and information numbers are taken as int, the type they are
// passed as, so that the variable arguments after them are well defined.
// The following never load; without a table, and where the process's exit
// refuses the step (ExitGate), they answer 2 (CURLE_FAILED_INIT), NULL, or
// do nothing. dyncurl_easy_perform is the one step a fork does not wait
// for.
int dyncurl_easy_setopt(CURL* handle, int option, ...);
int dyncurl_easy_getinfo(CURL* handle, int info, ...);
int dyncurl_easy_perform(CURL* handle);
void dyncurl_easy_cleanup(CURL* handle);
curl_slist* dyncurl_slist_append(curl_slist* list, const char* text);
void dyncurl_slist_free_all(curl_slist* list);
