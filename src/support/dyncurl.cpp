#include "support/dyncurl.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "support/BuildAside.h"
#include "support/ExitGate.h"
#include "support/ProcessFork.h"
#include "support/oskit/Exception.h"
#include "support/oskit/Mutex.h"
#include "support/oskit/NarrowString.h"
#include "support/oskit/SharedLibrary.h"

using qx::oskit::Mutex;
using qx::oskit::NarrowString;
using qx::oskit::osdep::SharedLibrary;
using qxdynlib::ExitGate;

const wchar_t* const dyncurl_symbolNames[dyncurl_slotCount] = {
    L"curl_easy_pause",      L"curl_easy_strerror",       L"curl_easy_escape",
    L"curl_easy_unescape",   L"qxcurl_formadd",           L"curl_formfree",
    L"curl_free",            L"curl_getdate",             L"curl_global_init_mem",
    L"curl_slist_append",    L"curl_slist_free_all",      L"curl_version",
    L"curl_version_info",    L"curl_easy_init",           L"qxcurl_easy_setopt",
    L"curl_easy_perform",    L"curl_easy_cleanup",        L"qxcurl_easy_getinfo",
    L"curl_easy_duphandle",  L"curl_easy_reset",          L"curl_easy_recv",
    L"curl_easy_send",       L"curl_global_init",         L"curl_global_cleanup",
    L"curl_multi_init",      L"curl_multi_add_handle",    L"curl_multi_remove_handle",
    L"curl_multi_fdset",     L"curl_multi_wait",          L"curl_multi_perform",
    L"curl_multi_cleanup",   L"curl_multi_info_read",     L"curl_multi_strerror",
    L"curl_multi_socket",    L"curl_multi_socket_action", L"curl_multi_socket_all",
    L"curl_multi_timeout",   L"qxcurl_multi_setopt",      L"curl_multi_assign",
    L"curl_share_init",      L"qxcurl_share_setopt",      L"curl_share_cleanup",
    L"curl_share_strerror",  L"curl_url",                 L"curl_url_cleanup",
    L"curl_url_dup",         L"curl_url_get",             L"curl_url_set",
};

namespace {

using EasyInit = CURL* (*)();
using EasySetopt = CURLcode (*)(CURL*, CURLoption, va_list);
using EasyGetinfo = CURLcode (*)(CURL*, CURLINFO, va_list);
using EasyPerform = CURLcode (*)(CURL*);
using EasyCleanup = void (*)(CURL*);
using SlistAppend = curl_slist* (*)(curl_slist*, const char*);
using SlistFreeAll = void (*)(curl_slist*);
using TlsInit = void* (*)();
using TlsUninit = void (*)(void*);

constexpr int kFailedInit = CURLE_FAILED_INIT;

// An installed copy keeps both libraries in the folder "tamsa" beside its
// own file, off the system's search path, so that it finds the ones made
// for it wherever the prefix is and without a search path of the user's.
// Resolved when this library is loaded, while the working directory that a
// relative name of it was found from still holds, and through any link to
// the file. Empty where it cannot be told.
std::string findPrivateFolder() {
  Dl_info info{};
  if (dladdr(dyncurl_symbolNames, &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  const std::unique_ptr<char, decltype(&std::free)> file(realpath(info.dli_fname, nullptr), &std::free);
  if (file == nullptr) {
    return {};
  }
  std::string folder(file.get());
  folder.erase(folder.rfind('/') + 1);
  return folder + "tamsa/";
}

// Everything below the mutex is touched only by the thread whose load is
// under way, one at a time (BuildAside), except the table pointer: it is
// published complete with release ordering and never changes afterwards,
// so the wrappers read it with acquire ordering alone. The load runs
// outside the mutex, since a library's load and the TLS set-up, which
// reads the TLS configuration, take as long as they take; threads that
// need the binding meanwhile wait for that load without the mutex.
// Never destroyed, like the libraries it loads: HTTP clients made during
// exit still find it.
struct LoaderState {
  Mutex mutex = Mutex::create();
  qxdynlib::BuildAside build;
  SharedLibrary* tlsLibrary = nullptr;
  TlsInit tlsInit = nullptr;
  TlsUninit tlsUninit = nullptr;
  void* tlsHandle = nullptr;
  SharedLibrary* httpLibrary = nullptr;
  std::atomic<dyncurl_Table*> table{nullptr};
  const std::string privateFolder = findPrivateFolder();
  // Of the libraries loaded last, new with every load: a load follows only
  // one that failed, whose table no wrapper ever saw.
  qxdynlib::ExitGate::FirstSteps* tlsSteps = nullptr;
  qxdynlib::ExitGate::FirstSteps* httpSteps = nullptr;
};

LoaderState& loader = *new LoaderState();

// Held across a fork. A load under way in the parent is another thread's:
// a child starts its own, unless a step of that load outlasted the fork's
// wait, which leaves the library refused there (ExitGate).
[[maybe_unused]] const bool heldAcrossForks = qxdynlib::ProcessFork::hold(
    qxdynlib::ProcessFork::Lock::httpLoader,
    {[](qxdynlib::ProcessFork::Deadline until) { return loader.mutex.lockUntil(until); },
     [] { loader.mutex.unlock(); },
     [](bool taken) {
       loader.mutex.renewInChild(taken);
       loader.build.forgetInChild();
     }});

// Every call into the HTTP and TLS libraries is a step (ExitGate): refused
// once the process's exit has cleaned up its sessions, it calls nothing and
// answers `refused`, and its API call fails with tamsaerr_deviceRemoved.
// A transfer waits for the peer's answer, so a fork does not wait for it.
template <typename Result, typename Call>
Result step(ExitGate::FirstSteps& library, Result refused, Call&& call,
            ExitGate::PlatformCall::Length length = ExitGate::PlatformCall::Length::bounded) {
  const ExitGate::PlatformCall gate(library, length);
  return gate.admitted() ? call() : refused;
}

template <typename Call>
void step(ExitGate::FirstSteps& library, Call&& call) {
  const ExitGate::PlatformCall gate(library);
  if (gate.admitted()) {
    call();
  }
}

template <typename Function>
Function slot(const dyncurl_Table* table, dyncurl_Slot index) {
  return reinterpret_cast<Function>(table->slots[index]);
}

SharedLibrary* dyncurl_openLibrary(const std::string& name) {
  auto library = std::make_unique<SharedLibrary>(NarrowString(name.c_str()), true);
  if (!library->isLoaded()) {
    return nullptr;
  }
  return library.release();
}

// From the private folder first, then by bare name through the loader's
// search, which is where a build tree's tests put their stand-ins.
SharedLibrary* dyncurl_openBesideOrByName(const std::string& name) {
  if (!loader.privateFolder.empty()) {
    if (SharedLibrary* beside = dyncurl_openLibrary(loader.privateFolder + name)) {
      return beside;
    }
  }
  return dyncurl_openLibrary(name);
}

int dyncurl_resolveSymbols() {
  auto table = std::make_unique<dyncurl_Table>();
  try {
    for (int index = 0; index < dyncurl_slotCount; ++index) {
      table->slots[index] = loader.httpLibrary->getSymbol(dyncurl_symbolNames[index]);
    }
  } catch (const qx::oskit::exception::Exception&) {
    return 1;
  }
  loader.table.store(table.release(), std::memory_order_release);
  return 0;
}

void dyncurl_unload() {
  delete loader.httpLibrary;
  loader.httpLibrary = nullptr;
  delete loader.table.exchange(nullptr, std::memory_order_acq_rel);
  if (loader.tlsHandle != nullptr) {
    step(*loader.tlsSteps, [] { loader.tlsUninit(loader.tlsHandle); });
    loader.tlsHandle = nullptr;
  }
  delete loader.tlsLibrary;
  loader.tlsLibrary = nullptr;
  loader.tlsInit = nullptr;
  loader.tlsUninit = nullptr;
}

bool loadLibraries() {
  delete loader.tlsSteps;
  delete loader.httpSteps;
  loader.tlsSteps = new ExitGate::FirstSteps(ExitGate::Library::tlsSetUp);
  loader.httpSteps = new ExitGate::FirstSteps(ExitGate::Library::http);
  loader.tlsLibrary = dyncurl_openBesideOrByName("libqxsslinit.so.13");
  if (loader.tlsLibrary == nullptr) {
    return false;
  }
  loader.tlsInit = reinterpret_cast<TlsInit>(loader.tlsLibrary->getSymbol("QXSSLINIT_Init", true));
  loader.tlsUninit = reinterpret_cast<TlsUninit>(loader.tlsLibrary->getSymbol("QXSSLINIT_Uninit", true));
  if (loader.tlsInit == nullptr || loader.tlsUninit == nullptr) {
    return false;
  }
  loader.tlsHandle = step<void*>(*loader.tlsSteps, nullptr, [] { return loader.tlsInit(); });
  if (loader.tlsHandle == nullptr) {
    return false;
  }
  loader.httpLibrary = dyncurl_openBesideOrByName("libcurlport.so.13");
  if (loader.httpLibrary == nullptr) {
    return false;
  }
  return dyncurl_resolveSymbols() == 0;
}

// A failed load leaves nothing behind.
const dyncurl_Table* loadOrUnload() {
  bool loaded = false;
  try {
    loaded = loadLibraries();
  } catch (const std::exception&) {
    loaded = false;
  }
  if (loaded) {
    return loader.table.load(std::memory_order_acquire);
  }
  dyncurl_unload();
  return nullptr;
}

}  // namespace

int dyncurl_load() {
  if (!loader.mutex.isValid()) {
    return 1;
  }
  const dyncurl_Table* table = loader.build.obtain(
      loader.mutex, [] { return loader.table.load(std::memory_order_acquire); }, loadOrUnload,
      [](const dyncurl_Table*, bool) {});
  return table != nullptr ? 0 : 1;
}

const dyncurl_Table* dyncurl_table() { return loader.table.load(std::memory_order_acquire); }

CURL* dyncurl_easy_init() {
  if (dyncurl_load() != 0) {
    return nullptr;
  }
  return step<CURL*>(*loader.httpSteps, nullptr, [] { return slot<EasyInit>(dyncurl_table(), dyncurl_slotEasyInit)(); });
}

int dyncurl_easy_setopt(CURL* handle, int option, ...) {
  const dyncurl_Table* table = dyncurl_table();
  if (table == nullptr) {
    return kFailedInit;
  }
  va_list args;
  va_start(args, option);
  const int result = step<int>(*loader.httpSteps, kFailedInit, [&] {
    return slot<EasySetopt>(table, dyncurl_slotEasySetopt)(handle, static_cast<CURLoption>(option), args);
  });
  va_end(args);
  return result;
}

int dyncurl_easy_getinfo(CURL* handle, int info, ...) {
  const dyncurl_Table* table = dyncurl_table();
  if (table == nullptr) {
    return kFailedInit;
  }
  va_list args;
  va_start(args, info);
  const int result = step<int>(*loader.httpSteps, kFailedInit, [&] {
    return slot<EasyGetinfo>(table, dyncurl_slotEasyGetinfo)(handle, static_cast<CURLINFO>(info), args);
  });
  va_end(args);
  return result;
}

int dyncurl_easy_perform(CURL* handle) {
  const dyncurl_Table* table = dyncurl_table();
  if (table == nullptr) {
    return kFailedInit;
  }
  return step<int>(
      *loader.httpSteps, kFailedInit, [&] { return slot<EasyPerform>(table, dyncurl_slotEasyPerform)(handle); },
      ExitGate::PlatformCall::Length::transfer);
}

void dyncurl_easy_cleanup(CURL* handle) {
  const dyncurl_Table* table = dyncurl_table();
  if (table != nullptr) {
    step(*loader.httpSteps, [&] { slot<EasyCleanup>(table, dyncurl_slotEasyCleanup)(handle); });
  }
}

curl_slist* dyncurl_slist_append(curl_slist* list, const char* text) {
  const dyncurl_Table* table = dyncurl_table();
  if (table == nullptr) {
    return nullptr;
  }
  return step<curl_slist*>(*loader.httpSteps, nullptr, [&] { return slot<SlistAppend>(table, dyncurl_slotSlistAppend)(list, text); });
}

void dyncurl_slist_free_all(curl_slist* list) {
  const dyncurl_Table* table = dyncurl_table();
  if (table != nullptr) {
    step(*loader.httpSteps, [&] { slot<SlistFreeAll>(table, dyncurl_slotSlistFreeAll)(list); });
  }
}
