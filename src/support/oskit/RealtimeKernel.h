#pragma once

namespace qx::oskit {

// Whether the kernel is a real-time one ("/sys/kernel/realtime" holds "1").
// Decided once per process, when the library is loaded.
bool isRealtimeKernel();

// The probe behind it, for any file: true exactly when its first byte is "1".
bool readRealtimeFlag(const char* path);

}  // namespace qx::oskit
