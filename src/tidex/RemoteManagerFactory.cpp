#include "tidex/RemoteManagerFactory.h"

#include "support/Raise.h"
#include "support/tCURL.h"
#include "tidex/RemoteManager.h"
#include <tamsa.h>

namespace tamsa {

namespace {

// A host goes into the request's address as it stands, so nothing in it may
// end the host part or start credentials, a query or a fragment. An empty
// host would leave "http:///tamsawebs/...", which the HTTP library reads as
// the host "tamsawebs".
bool isUsableHost(const std::string& host) {
    if (host.empty())
        return false;
    for (const char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '@' || c == '?' || c == '#')
            return false;
    }
    return true;
}

} // namespace

std::unique_ptr<qxtidex::ManagerInterface> createRemoteManager(const std::string& host, const std::string& devicePath) {
    if (!isUsableHost(host))
        TAMSA_RAISE(tamsaerr_invalidResourceNameFormat).add("func", "createTidexManager").raise();
    std::unique_ptr<qx::kairon::shared::iCURL> client = std::make_unique<qx::kairon::shared::tCURL>();
    return std::make_unique<qxtidex::RemoteManager>(client, host, devicePath);
}

} // namespace tamsa
