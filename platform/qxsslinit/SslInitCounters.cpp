/*
 * Keeps an atomic count and the latest handle per event, recorded and read without a lock.
 */
#include "SslInitCounters.h"

#include <atomic>

namespace {
std::atomic<int> counts[sim_sslinitEventCount];
std::atomic<void*> lastHandles[sim_sslinitEventCount];
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void sim_sslinitRecord(sim_SslInitEvent event, void* handle) {
  // Stored before the count rises, so whoever sees the new count finds this handle or a later one.
  lastHandles[event].store(handle);
  counts[event].fetch_add(1);
}

__attribute__((visibility("default"))) int sim_sslinitCount(sim_SslInitEvent event) { return counts[event].load(); }

__attribute__((visibility("default"))) void* sim_sslinitLastHandle(sim_SslInitEvent event) {
  return lastHandles[event].load();
}
}
