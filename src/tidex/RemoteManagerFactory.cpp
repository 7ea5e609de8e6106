#include "tidex/RemoteManagerFactory.h"

#include "support/Raise.h"
#include <tamsa.h>

namespace tamsa {

// Remote hosts are reached over HTTP once that client is part of the
// library; until then they are not supported.
std::unique_ptr<qxtidex::ManagerInterface> createRemoteManager(const std::string& host, const std::string&) {
    TAMSA_RAISE(tamsaerr_featureNotSupported).add("func", "createTidexManager").add("host", host).raise();
}

} // namespace tamsa
