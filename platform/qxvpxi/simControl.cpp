// Control functions of the chassis-query stand-in, reached by tests with
// dlsym. Entry point names are given without "qxvpxi_".

#include <cstring>
#include <string>

#include "PxiSystemModel.h"
#include "simcommon/LazyModel.h"

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

using namespace qxvpxi_sim;

#define SIM_LOCK                 \
  PxiSystemModel& m = model();   \
  std::lock_guard<std::mutex> lock(m.mutex); \
  refuseAfterCleanUp()

// Forgets the system, every handle, the call counts and the injected
// failures; handle numbers start again. Waiting sessions wake up.
SIM_EXPORT void sim_vpxiReset(void) {
  SIM_LOCK;
  m.clear();
}

// Puts a device at the PCI address into a chassis and slot (replacing what
// was known of that address). Chassis 0 keeps the device outside any
// chassis, slot 0 outside any slot of its chassis; its attributes still
// report the numbers.
SIM_EXPORT void sim_vpxiAddDevice(uint32_t bus, uint32_t device, uint32_t function, uint32_t chassis,
                                  uint32_t slot) {
  SIM_LOCK;
  m.addDevice(DeviceRecord{PxiDeviceAddress{0, bus, device, function}, chassis, slot});
}

// Every later call of the entry point fails with the code (a warning is
// reported and the call goes on); 0 ends the injection. Entry points
// without a status cannot fail.
SIM_EXPORT void sim_vpxiFail(const char* entryPoint, int32_t code) {
  SIM_LOCK;
  if (entryPoint == nullptr) return;
  if (code == 0) {
    m.failures.erase(entryPoint);
  } else {
    m.failures[entryPoint] = code;
  }
}

// The same for getU32Attribute and getStringAttribute of one attribute id,
// on every item.
SIM_EXPORT void sim_vpxiFailAttribute(uint32_t id, int32_t code) {
  SIM_LOCK;
  if (code == 0) {
    m.attributeFailures.erase(id);
  } else {
    m.attributeFailures[id] = code;
  }
}

// Sessions, items and containers not yet closed or destroyed, and the
// iterators begun on containers not yet destroyed.
SIM_EXPORT size_t sim_vpxiLiveHandles(void) {
  SIM_LOCK;
  return m.liveHandles();
}

// Calls of the entry point since the last reset, refused ones included.
SIM_EXPORT size_t sim_vpxiCallsTo(const char* entryPoint) {
  SIM_LOCK;
  if (entryPoint == nullptr) return 0;
  auto found = m.calls.find(entryPoint);
  return found == m.calls.end() ? 0 : found->second;
}

// The first call that builds the model waits, once it has registered the
// model's clean-up, until sim_vpxiReleaseFirstCall (at most 20 s). None of
// the three builds the model.
SIM_EXPORT void sim_vpxiHoldFirstCall(void) { simcommon::LazyModel<PxiSystemModel>::holdFirstCall(); }
SIM_EXPORT int sim_vpxiFirstCallHeld(void) { return simcommon::LazyModel<PxiSystemModel>::firstCallHeld() ? 1 : 0; }
SIM_EXPORT void sim_vpxiReleaseFirstCall(void) { simcommon::LazyModel<PxiSystemModel>::releaseFirstCall(); }
