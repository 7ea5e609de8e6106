// libcurlport.so.13: the HTTP library build the client loads at run time.
// It offers the system libcurl's interface under the 48 names the loader
// resolves. The plain entry points forward to libcurl; the ones with the
// prefix qxcurl_ take the variable arguments of their libcurl counterparts
// as one va_list and forward each argument by the type its option selects.
//
// libcurl is opened privately with dlopen so that a forwarder never finds
// itself under its own name. The library is never closed: libcurl and the
// TLS library below it keep process-wide state that must outlive us.
//
// For the tests, every qxcurl_easy_setopt call is logged (option and value),
// so that they can read back what the client left on its handle:
// sim_curlportSetoptCount, sim_curlportSetoptAt, sim_curlportClearLog; and
// the calls of all 48 entry points are counted, so that a test can tell
// that nothing reached the library: sim_curlportClientCalls.
// Built with CURLPORT_FOR_USE, the library that is installed, it keeps no
// log and exports nothing but the 48 entry points; it links libcurl, so
// that it does not load where there is no libcurl.
//
// Built with CURLPORT_OMIT_URL_SET, the library lacks curl_url_set, the last
// entry point of the loader's table.
// Plain calls through the resolved pointers, without the type-checking macros.
#define CURL_DISABLE_TYPECHECK
// curl_multi_socket is one of the entry points, not the macro over its successor.
#define CURL_ALLOW_OLD_MULTI_SOCKET
#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#define CURLPORT_API extern "C" __attribute__((visibility("default")))

namespace {

// A test stops at once where libcurl is not what it needs. Made for use, the
// library may not end its user's process: curl_easy_init then gives no
// handle, and the client fails as it does without this library.
void unusable([[maybe_unused]] const char* what, [[maybe_unused]] const char* detail) {
#ifndef CURLPORT_FOR_USE
  std::fprintf(stderr, "libcurlport: %s %s\n", what, detail);
  std::abort();
#endif
}

void* openCurl() {
  void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    unusable("cannot open libcurl.so.4:", dlerror());
  }
  return handle;
}

void* realSymbol(void* curl, const char* name) {
  void* address = curl != nullptr ? dlsym(curl, name) : nullptr;
  if (address == nullptr) {
    unusable("libcurl lacks", name);
  }
  return address;
}

#define CURLPORT_FUNCTIONS(X)                                                                  \
  X(curl_easy_pause) X(curl_easy_strerror) X(curl_easy_escape) X(curl_easy_unescape)            \
  X(curl_formadd) X(curl_formfree) X(curl_free) X(curl_getdate) X(curl_global_init_mem)         \
  X(curl_slist_append) X(curl_slist_free_all) X(curl_version) X(curl_version_info)              \
  X(curl_easy_init) X(curl_easy_setopt) X(curl_easy_perform) X(curl_easy_cleanup)               \
  X(curl_easy_getinfo) X(curl_easy_duphandle) X(curl_easy_reset) X(curl_easy_recv)              \
  X(curl_easy_send) X(curl_global_init) X(curl_global_cleanup) X(curl_multi_init)               \
  X(curl_multi_add_handle) X(curl_multi_remove_handle) X(curl_multi_fdset) X(curl_multi_wait)   \
  X(curl_multi_perform) X(curl_multi_cleanup) X(curl_multi_info_read) X(curl_multi_strerror)    \
  X(curl_multi_socket) X(curl_multi_socket_action) X(curl_multi_socket_all)                     \
  X(curl_multi_timeout) X(curl_multi_setopt) X(curl_multi_assign) X(curl_share_init)            \
  X(curl_share_setopt) X(curl_share_cleanup) X(curl_share_strerror) X(curl_url)                 \
  X(curl_url_cleanup) X(curl_url_dup) X(curl_url_get) X(curl_url_set)

struct RealCurl {
#define CURLPORT_MEMBER(name) decltype(&::name) name;
  CURLPORT_FUNCTIONS(CURLPORT_MEMBER)
#undef CURLPORT_MEMBER
};

RealCurl resolveAll() {
  void* curl = openCurl();
  RealCurl real{};
#define CURLPORT_RESOLVE(name) real.name = reinterpret_cast<decltype(&::name)>(realSymbol(curl, #name));
  CURLPORT_FUNCTIONS(CURLPORT_RESOLVE)
#undef CURLPORT_RESOLVE
  return real;
}

// Filled when the library is loaded, before any entry point can be called.
const RealCurl real = resolveAll();

#define CURLPORT_PRESENT(name) &&real.name != nullptr
const bool complete = true CURLPORT_FUNCTIONS(CURLPORT_PRESENT);
#undef CURLPORT_PRESENT

using AnyFunction = void (*)();

#ifdef CURLPORT_FOR_USE
void logSetopt(int, std::uintptr_t) {}
void countCall() {}
#else
std::atomic<std::size_t> calls{0};

void countCall() { ++calls; }

struct SetoptRecord {
  int option;
  std::uintptr_t value;
};

// Calls past the end of the log are counted but not kept.
constexpr std::size_t kLogCapacity = 8192;
SetoptRecord setoptLog[kLogCapacity];
std::atomic<std::size_t> setoptCount{0};

void logSetopt(int option, std::uintptr_t value) {
  const std::size_t index = setoptCount.fetch_add(1);
  if (index < kLogCapacity) {
    setoptLog[index] = SetoptRecord{option, value};
  }
}
#endif

// The number of arguments in one CURLFORM_ARRAY that a single call may carry.
constexpr int kMaxFormOptions = 64;

}  // namespace

CURLPORT_API CURLcode curl_easy_pause(CURL* handle, int bitmask) {
  countCall();
  return real.curl_easy_pause(handle, bitmask);
}
CURLPORT_API const char* curl_easy_strerror(CURLcode code) { countCall(); return real.curl_easy_strerror(code); }
CURLPORT_API char* curl_easy_escape(CURL* handle, const char* string, int length) {
  countCall();
  return real.curl_easy_escape(handle, string, length);
}
CURLPORT_API char* curl_easy_unescape(CURL* handle, const char* string, int length, int* outlength) {
  countCall();
  return real.curl_easy_unescape(handle, string, length, outlength);
}

// The options and values are collected into one CURLFORM_ARRAY, the only
// form of curl_formadd that takes a list built at run time.
CURLPORT_API CURLFORMcode qxcurl_formadd(struct curl_httppost** httppost, struct curl_httppost** lastPost,
                                         va_list args) {
  countCall();
  curl_forms forms[kMaxFormOptions + 1];
  int count = 0;
  for (;;) {
    const auto option = static_cast<CURLformoption>(va_arg(args, int));
    if (option == CURLFORM_END) {
      break;
    }
    if (count == kMaxFormOptions) {
      return CURL_FORMADD_INCOMPLETE;
    }
    forms[count].option = option;
    switch (option) {
      case CURLFORM_NAMELENGTH:
      case CURLFORM_CONTENTSLENGTH:
      case CURLFORM_BUFFERLENGTH:
        forms[count].value = reinterpret_cast<const char*>(va_arg(args, long));
        break;
      case CURLFORM_CONTENTLEN:
        forms[count].value = reinterpret_cast<const char*>(va_arg(args, curl_off_t));
        break;
      default:
        forms[count].value = va_arg(args, const char*);
        break;
    }
    ++count;
  }
  forms[count].option = CURLFORM_END;
  forms[count].value = nullptr;
  return real.curl_formadd(httppost, lastPost, CURLFORM_ARRAY, forms, CURLFORM_END);
}

CURLPORT_API void curl_formfree(struct curl_httppost* form) { countCall(); real.curl_formfree(form); }
CURLPORT_API void curl_free(void* p) { countCall(); real.curl_free(p); }
CURLPORT_API time_t curl_getdate(const char* p, const time_t* unused) {
  countCall();
  return real.curl_getdate(p, unused);
}
CURLPORT_API CURLcode curl_global_init_mem(long flags, curl_malloc_callback m, curl_free_callback f,
                                           curl_realloc_callback r, curl_strdup_callback s,
                                           curl_calloc_callback c) {
  countCall();
  return real.curl_global_init_mem(flags, m, f, r, s, c);
}
CURLPORT_API struct curl_slist* curl_slist_append(struct curl_slist* list, const char* data) {
  countCall();
  return real.curl_slist_append(list, data);
}
CURLPORT_API void curl_slist_free_all(struct curl_slist* list) {
  countCall();
  real.curl_slist_free_all(list);
}
CURLPORT_API char* curl_version(void) { countCall(); return real.curl_version(); }
CURLPORT_API curl_version_info_data* curl_version_info(CURLversion age) {
  countCall();
  return real.curl_version_info(age);
}
CURLPORT_API CURL* curl_easy_init(void) {
  countCall();
  return complete ? real.curl_easy_init() : nullptr;
}

CURLPORT_API CURLcode qxcurl_easy_setopt(CURL* handle, CURLoption option, va_list args) {
  countCall();
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    const long value = va_arg(args, long);
    logSetopt(option, static_cast<std::uintptr_t>(value));
    return real.curl_easy_setopt(handle, option, value);
  }
  if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    void* value = va_arg(args, void*);
    logSetopt(option, reinterpret_cast<std::uintptr_t>(value));
    return real.curl_easy_setopt(handle, option, value);
  }
  if (option < CURLOPTTYPE_OFF_T) {
    const AnyFunction value = va_arg(args, AnyFunction);
    logSetopt(option, reinterpret_cast<std::uintptr_t>(value));
    return real.curl_easy_setopt(handle, option, value);
  }
  if (option < CURLOPTTYPE_BLOB) {
    const curl_off_t value = va_arg(args, curl_off_t);
    logSetopt(option, static_cast<std::uintptr_t>(value));
    return real.curl_easy_setopt(handle, option, value);
  }
  struct curl_blob* value = va_arg(args, struct curl_blob*);
  logSetopt(option, reinterpret_cast<std::uintptr_t>(value));
  return real.curl_easy_setopt(handle, option, value);
}

CURLPORT_API CURLcode curl_easy_perform(CURL* handle) {
  countCall();
  return real.curl_easy_perform(handle);
}
CURLPORT_API void curl_easy_cleanup(CURL* handle) {
  countCall();
  real.curl_easy_cleanup(handle);
}

// Every kind of information is returned through a pointer.
CURLPORT_API CURLcode qxcurl_easy_getinfo(CURL* handle, CURLINFO info, va_list args) {
  countCall();
  return real.curl_easy_getinfo(handle, info, va_arg(args, void*));
}

CURLPORT_API CURL* curl_easy_duphandle(CURL* handle) { countCall(); return real.curl_easy_duphandle(handle); }
CURLPORT_API void curl_easy_reset(CURL* handle) { countCall(); real.curl_easy_reset(handle); }
CURLPORT_API CURLcode curl_easy_recv(CURL* handle, void* buffer, size_t buflen, size_t* n) {
  countCall();
  return real.curl_easy_recv(handle, buffer, buflen, n);
}
CURLPORT_API CURLcode curl_easy_send(CURL* handle, const void* buffer, size_t buflen, size_t* n) {
  countCall();
  return real.curl_easy_send(handle, buffer, buflen, n);
}
CURLPORT_API CURLcode curl_global_init(long flags) { countCall(); return real.curl_global_init(flags); }
CURLPORT_API void curl_global_cleanup(void) { countCall(); real.curl_global_cleanup(); }
CURLPORT_API CURLM* curl_multi_init(void) { countCall(); return real.curl_multi_init(); }
CURLPORT_API CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  countCall();
  return real.curl_multi_add_handle(multi, handle);
}
CURLPORT_API CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  countCall();
  return real.curl_multi_remove_handle(multi, handle);
}
CURLPORT_API CURLMcode curl_multi_fdset(CURLM* multi, fd_set* readSet, fd_set* writeSet, fd_set* excSet,
                                        int* maxFd) {
  countCall();
  return real.curl_multi_fdset(multi, readSet, writeSet, excSet, maxFd);
}
CURLPORT_API CURLMcode curl_multi_wait(CURLM* multi, struct curl_waitfd extraFds[], unsigned int extraNfds,
                                       int timeoutMs, int* ret) {
  countCall();
  return real.curl_multi_wait(multi, extraFds, extraNfds, timeoutMs, ret);
}
CURLPORT_API CURLMcode curl_multi_perform(CURLM* multi, int* runningHandles) {
  countCall();
  return real.curl_multi_perform(multi, runningHandles);
}
CURLPORT_API CURLMcode curl_multi_cleanup(CURLM* multi) { countCall(); return real.curl_multi_cleanup(multi); }
CURLPORT_API CURLMsg* curl_multi_info_read(CURLM* multi, int* msgsInQueue) {
  countCall();
  return real.curl_multi_info_read(multi, msgsInQueue);
}
CURLPORT_API const char* curl_multi_strerror(CURLMcode code) { countCall(); return real.curl_multi_strerror(code); }
CURLPORT_API CURLMcode curl_multi_socket(CURLM* multi, curl_socket_t s, int* runningHandles) {
  countCall();
  return real.curl_multi_socket(multi, s, runningHandles);
}
CURLPORT_API CURLMcode curl_multi_socket_action(CURLM* multi, curl_socket_t s, int evBitmask, int* runningHandles) {
  countCall();
  return real.curl_multi_socket_action(multi, s, evBitmask, runningHandles);
}
CURLPORT_API CURLMcode curl_multi_socket_all(CURLM* multi, int* runningHandles) {
  countCall();
  return real.curl_multi_socket_all(multi, runningHandles);
}
CURLPORT_API CURLMcode curl_multi_timeout(CURLM* multi, long* milliseconds) {
  countCall();
  return real.curl_multi_timeout(multi, milliseconds);
}

CURLPORT_API CURLMcode qxcurl_multi_setopt(CURLM* multi, CURLMoption option, va_list args) {
  countCall();
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    return real.curl_multi_setopt(multi, option, va_arg(args, long));
  }
  if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    return real.curl_multi_setopt(multi, option, va_arg(args, void*));
  }
  if (option < CURLOPTTYPE_OFF_T) {
    return real.curl_multi_setopt(multi, option, va_arg(args, AnyFunction));
  }
  return real.curl_multi_setopt(multi, option, va_arg(args, curl_off_t));
}

CURLPORT_API CURLMcode curl_multi_assign(CURLM* multi, curl_socket_t sockfd, void* sockp) {
  countCall();
  return real.curl_multi_assign(multi, sockfd, sockp);
}
CURLPORT_API CURLSH* curl_share_init(void) { countCall(); return real.curl_share_init(); }

CURLPORT_API CURLSHcode qxcurl_share_setopt(CURLSH* share, CURLSHoption option, va_list args) {
  countCall();
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
      return real.curl_share_setopt(share, option, va_arg(args, int));
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC:
      return real.curl_share_setopt(share, option, va_arg(args, AnyFunction));
    default:
      return real.curl_share_setopt(share, option, va_arg(args, void*));
  }
}

CURLPORT_API CURLSHcode curl_share_cleanup(CURLSH* share) { countCall(); return real.curl_share_cleanup(share); }
CURLPORT_API const char* curl_share_strerror(CURLSHcode code) { countCall(); return real.curl_share_strerror(code); }
CURLPORT_API CURLU* curl_url(void) { countCall(); return real.curl_url(); }
CURLPORT_API void curl_url_cleanup(CURLU* handle) { countCall(); real.curl_url_cleanup(handle); }
CURLPORT_API CURLU* curl_url_dup(CURLU* in) { countCall(); return real.curl_url_dup(in); }
CURLPORT_API CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  countCall();
  return real.curl_url_get(handle, what, part, flags);
}
#ifndef CURLPORT_OMIT_URL_SET
CURLPORT_API CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  countCall();
  return real.curl_url_set(handle, what, part, flags);
}
#endif

#ifndef CURLPORT_FOR_USE
CURLPORT_API std::size_t sim_curlportSetoptCount(void) { return setoptCount.load(); }

// The index-th logged call; false when it is not kept.
CURLPORT_API bool sim_curlportSetoptAt(std::size_t index, int* option, std::uintptr_t* value) {
  if (index >= kLogCapacity || index >= setoptCount.load()) {
    return false;
  }
  *option = setoptLog[index].option;
  *value = setoptLog[index].value;
  return true;
}

CURLPORT_API void sim_curlportClearLog(void) { setoptCount.store(0); }

// Calls of the 48 entry points.
CURLPORT_API std::size_t sim_curlportClientCalls(void) { return calls.load(); }
#endif
