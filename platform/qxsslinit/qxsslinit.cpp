// libqxsslinit.so.13: the TLS set-up library loaded before the HTTP library.
// QXSSLINIT_Init prepares OpenSSL and hands back an opaque handle;
// QXSSLINIT_Uninit releases that handle. For the tests, every call and every
// load and unload of this library is counted in the counter library; built
// with QXSSLINIT_FOR_USE, the library that is installed, it counts nothing
// and needs no library but OpenSSL's.
//
// Variants from this source: QXSSLINIT_OMIT_UNINIT leaves QXSSLINIT_Uninit
// out; QXSSLINIT_INIT_FAILS makes QXSSLINIT_Init answer NULL.
#include <openssl/ssl.h>

#include <cstdlib>

#include "SslInitCounters.h"

#define QXSSLINIT_API extern "C" __attribute__((visibility("default")))

namespace {

struct SslInitHandle {
  unsigned magic;
};

constexpr unsigned kHandleMagic = 0x53534c49u;

void record([[maybe_unused]] sim_SslInitEvent event, [[maybe_unused]] void* handle) {
#ifndef QXSSLINIT_FOR_USE
  sim_sslinitRecord(event, handle);
#endif
}

#ifndef QXSSLINIT_FOR_USE
__attribute__((constructor)) void onLoad() { record(sim_sslinitLoaded, nullptr); }
__attribute__((destructor)) void onUnload() { record(sim_sslinitUnloaded, nullptr); }
#endif

}  // namespace

QXSSLINIT_API void* QXSSLINIT_Init(void) {
#ifdef QXSSLINIT_INIT_FAILS
  record(sim_sslinitInitCalled, nullptr);
  return nullptr;
#else
  if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
    record(sim_sslinitInitCalled, nullptr);
    return nullptr;
  }
  auto* handle = static_cast<SslInitHandle*>(std::malloc(sizeof(SslInitHandle)));
  if (handle != nullptr) {
    handle->magic = kHandleMagic;
  }
  record(sim_sslinitInitCalled, handle);
  return handle;
#endif
}

#ifndef QXSSLINIT_OMIT_UNINIT
QXSSLINIT_API void QXSSLINIT_Uninit(void* opaque) {
  record(sim_sslinitUninitCalled, opaque);
  auto* handle = static_cast<SslInitHandle*>(opaque);
  if (handle != nullptr && handle->magic == kHandleMagic) {
    handle->magic = 0;
    std::free(handle);
  }
}
#endif
