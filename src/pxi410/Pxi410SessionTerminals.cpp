// Terminal naming and the process-wide terminal cache of the 410 session.
#include <boost/algorithm/string/predicate.hpp>

#include <cctype>
#include <mutex>
#include <new>
#include <unordered_map>

#include "pxi410/Pxi410Session.h"
#include "pxi410/TerminalNames.h"
#include "support/LockUntil.h"
#include "support/ProcessFork.h"
#include "support/Raise.h"

namespace tamsa {

namespace pxi410 {

const char* const pfiTerminalNames[3] = {"PFI0", "PFI1", "PFI2"};
const char* const pxiTrigTerminalNames[8] = {"PXI_Trig0", "PXI_Trig1", "PXI_Trig2", "PXI_Trig3",
                                             "PXI_Trig4", "PXI_Trig5", "PXI_Trig6", "PXI_Trig7"};
const char* const pxiStarTerminalNames[13] = {"PXI_Star0", "PXI_Star1", "PXI_Star2",  "PXI_Star3", "PXI_Star4",
                                              "PXI_Star5", "PXI_Star6", "PXI_Star7",  "PXI_Star8", "PXI_Star9",
                                              "PXI_Star10", "PXI_Star11", "PXI_Star12"};

bool containsTerminalName(const char* const* table, size_t count, const std::string& name)
{
    for (size_t i = 0; i < count; ++i) {
        if (boost::algorithm::iequals(name, table[i])) {
            return true;
        }
    }
    return false;
}

void toLowerInPlace(std::string& text)
{
    // tolower of a negative char is undefined: the byte goes as unsigned.
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
}

std::string terminalName(const char* name)
{
    if (name == nullptr) {
        TAMSA_RAISE(tamsaerr_terminalInvalid).add("msg", "no terminal name").raise();
    }
    return name;
}

}  // namespace pxi410

namespace {

constexpr uint32_t kDeviceId410 = 0x5B51;

// Every terminal file opened in the process, by path, so that one file has
// one proxy however many sessions and sub-sessions use it. It owns no
// proxy: an entry whose proxy has gone is replaced at its next lookup.
// Never destroyed, so that sessions opened during exit still find it.
struct TerminalCache {
    std::mutex mutex;
    std::unordered_map<std::string, std::weak_ptr<pxi410::TerminalInterface>> proxies;
};

TerminalCache& terminalCache = *new TerminalCache();

// Held across a fork. A child opens terminal files of its own: the
// parent's proxies, and what they are doing, stay the parent's; where the
// fork could not take the mutex, the cache may be midway, and the child's
// starts anew without touching it.
[[maybe_unused]] const bool heldAcrossForks = qxdynlib::ProcessFork::hold(
    qxdynlib::ProcessFork::Lock::terminals410,
    {[](qxdynlib::ProcessFork::Deadline until) {
         return qxdynlib::lockUntil(terminalCache.mutex, until);
     },
     [] { terminalCache.mutex.unlock(); },
     [](bool taken) {
         if (taken) {
             terminalCache.mutex.unlock();
             terminalCache.proxies.clear();
         } else {
             new (&terminalCache) TerminalCache();
         }
     }});

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

std::string Pxi410Session::getFullTerminalName(const std::string& name) const
{
    if (!name.empty() && name.front() == '/') {
        return name;
    }
    return "/" + deviceInfo.alias + "/" + name;
}

std::string Pxi410Session::getTerminalPart(const std::string& name)
{
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool Pxi410Session::isTerminalOnThisDevice(const std::string& name) const
{
    if (name.empty()) {
        return false;
    }
    const size_t slash = name.rfind('/');
    // Without a "/" after the first character the device part is what
    // follows that character ("/PFI0" has an empty one).
    const std::string devicePart = slash == std::string::npos ? name.substr(1)
                                   : slash == 0               ? std::string()
                                                              : name.substr(1, slash - 1);
    return devicePart == deviceInfo.alias;
}

bool Pxi410Session::isBackplaneTriggerTerminal(const std::string& name) const
{
    if (!isTerminalOnThisDevice(name)) {
        return false;
    }
    const std::string part = getTerminalPart(name);
    return pxi410::containsTerminalName(pxi410::pxiTrigTerminalNames, part) ||
           pxi410::containsTerminalName(pxi410::pxiStarTerminalNames, part);
}

bool Pxi410Session::isValidTerminal(const std::string& name) const
{
    const std::string part = getTerminalPart(name);
    return pxi410::containsTerminalName(pxi410::pfiTerminalNames, part) ||
           pxi410::containsTerminalName(pxi410::pxiTrigTerminalNames, part) ||
           (deviceInfo.device_id == kDeviceId410 && pxi410::containsTerminalName(pxi410::pxiStarTerminalNames, part));
}

void Pxi410Session::requireValidTerminal(const std::string& name, const char* func) const
{
    if (!isValidTerminal(name)) {
        TAMSA_RAISE(tamsaerr_terminalInvalid)
            .add("func", func)
            .add("msg", "unknown terminal")
            .add("terminal", name)
            .raise();
    }
}

bool Pxi410Session::isPfi0OfThisDevice(const char* name) const
{
    std::string text = pxi410::terminalName(name);
    const bool onDevice = isTerminalOnThisDevice(getFullTerminalName(text));
    pxi410::toLowerInPlace(text);
    return onDevice && getTerminalPart(text) == "pfi0";
}

std::string Pxi410Session::getTerminalFilePath(const std::string& name) const
{
    std::string part = getTerminalPart(name);
    pxi410::toLowerInPlace(part);
    if (startsWith(part, "pfi")) {
        return deviceInfo.interface_path + "." + part;
    }
    if (startsWith(part, "pxi_")) {
        return deviceInfo.interface_path + "." + part.substr(4);
    }
    TAMSA_RAISE(tamsaerr_terminalInvalid).add("msg", "unknown terminal").add("terminal", name).raise();
}

std::shared_ptr<pxi410::TerminalInterface> Pxi410Session::getTerminal(const std::string& name)
{
    const std::string path = getTerminalFilePath(name);
    std::lock_guard<std::mutex> lock(terminalCache.mutex);
    auto found = terminalCache.proxies.find(path);
    if (found != terminalCache.proxies.end()) {
        if (std::shared_ptr<pxi410::TerminalInterface> living = found->second.lock()) {
            return living;
        }
        terminalCache.proxies.erase(found);
    }
    // Created under the mutex: two threads asking at once get one proxy.
    std::shared_ptr<pxi410::TerminalInterface> created = terminalFactory->create(path);
    terminalCache.proxies.emplace(path, created);
    return created;
}

void Pxi410Session::getAvailableTimestamps(const char* name, ViInt32& count)
{
    const std::string text = pxi410::terminalName(name);
    requireValidTerminal(text, "getAvailableTimestamps");
    const std::shared_ptr<pxi410::TerminalInterface> terminal = getTerminal(text);
    uint32_t waiting = 0;
    terminal->getAvailableTimestamps(waiting);
    // The driver's count is signed: above 2^31 - 1 it has gone wrong.
    if (static_cast<int32_t>(waiting) < 0) {
        TAMSA_RAISE(tamsaerr_overflow).raise();
    }
    count = static_cast<ViInt32>(waiting);
}

}  // namespace tamsa
