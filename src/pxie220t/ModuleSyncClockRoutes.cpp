#include "pxie220t/ModuleSyncClockRoutes.h"

#include "pxie220t/TerminalSpecifier.h"

namespace tamsa::pxie220t {

ModuleSyncClockRoutes& ModuleSyncClockRoutes::of(const std::string& deviceName) {
    struct Modules {
        std::mutex mutex;
        // One record per module the process has opened; a node keeps its
        // address for good.
        std::map<std::string, ModuleSyncClockRoutes> byName;
    };
    static Modules* const modules = new Modules();
    std::lock_guard<std::mutex> lock(modules->mutex);
    return modules->byName[terminalLowerCase(deviceName)];
}

}  // namespace tamsa::pxie220t
