// Counters of the TLS set-up stand-in. They live in a library of their own
// that the tests link, so they survive the loader closing the stand-in.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum sim_SslInitEvent {
  sim_sslinitLoaded = 0,   // the stand-in was loaded (its constructor ran)
  sim_sslinitUnloaded,     // the stand-in was unloaded (its destructor ran)
  sim_sslinitInitCalled,   // QXSSLINIT_Init was called
  sim_sslinitUninitCalled, // QXSSLINIT_Uninit was called
  sim_sslinitEventCount
};

// Records one event; the handle is the one QXSSLINIT_Init returned or
// QXSSLINIT_Uninit received (NULL for the other events).
void sim_sslinitRecord(enum sim_SslInitEvent event, void* handle);
// How often the event happened since the process started.
int sim_sslinitCount(enum sim_SslInitEvent event);
// The handle recorded with the latest occurrence of the event.
void* sim_sslinitLastHandle(enum sim_SslInitEvent event);

#ifdef __cplusplus
}
#endif
