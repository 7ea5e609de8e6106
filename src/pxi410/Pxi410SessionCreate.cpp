// The 410 session from the device entry the session factory matched.
#include <sstream>
#include <utility>

#include "config/ConfigurationHelper.h"
#include "config/DeviceEntry.h"
#include "pxi410/DeviceProxy.h"
#include "pxi410/Pxi410Session.h"
#include "pxi410/TerminalProxy.h"

namespace tamsa {

namespace {

constexpr int kRuntime = 0;
constexpr int kPersistent = 1;

// Hexadecimal with an optional 0x; the stream's failure is not looked at,
// so a text without digits reads 0 and one beyond 32 bits 0xFFFFFFFF. The
// session factory has matched the same text against the selection file.
uint32_t serialNumberFromText(const std::string& text)
{
    std::stringstream stream;
    stream << text;
    uint32_t serial = 0;
    stream >> std::hex >> serial;
    return serial;
}

}  // namespace

std::unique_ptr<Pxi410Session> createPxi410Session(const qxjsonconfig::DeviceEntry& entry)
{
    Pxi410DeviceInfo info;
    info.serial_number = serialNumberFromText(qxjsonconfig::getEntryString(entry, "serial_number", kPersistent));
    info.interface_path = qxjsonconfig::getEntryString(entry, "interface_path", kRuntime);
    info.alias = qxjsonconfig::getEntryString(entry, "alias", kPersistent);
    info.device_id = qxjsonconfig::getJsonUint32(entry.getJson(kPersistent), "device_id");

    // Until the constructor takes them, a failure releases these in reverse.
    auto device = std::make_unique<pxi410::DeviceProxy>(info.interface_path);
    auto terminalFactory = std::make_unique<pxi410::TerminalProxy::Factory>();
    std::unique_ptr<qxmeroapi::dynlib::MeroLibrary> meroLibrary = qxmeroapi::dynlib::loadMeroLib();
    std::unique_ptr<qxtidex::ManagerInterface> manager =
        TidexSession::createTidexManager("sync://localhost/" + info.alias);
    return std::make_unique<Pxi410Session>(std::move(device), info, std::move(terminalFactory),
                                           std::move(meroLibrary), std::move(manager));
}

}  // namespace tamsa
