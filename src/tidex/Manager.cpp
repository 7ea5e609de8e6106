/*
 * Carries out the service's operations through the client library's object interface: the
 * constructor opens one session, the operations other than the version query pass its handle along
 * with their own arguments, and the destructor closes it. Results and errors reach the caller as
 * the interface delivers them, since nothing is caught or converted here.
 */
#include "tidex/Manager.h"

namespace qxtidex {

// The interface is borrowed and must outlive the manager, because the destructor still calls it to
// close the session.
Manager::Manager(ApiInterface* api, const std::string& devicePath) : api(api) { api->initialize(handle, devicePath); }

Manager::~Manager() {
    // A handle that initialize left null stands for no session, so there is nothing to close.
    if (handle)
        api->finalize(handle);
}

int32_t Manager::getApiVersion() { return api->getApiVersion(); }
bool Manager::getSelectedTrId(std::string& trId) { return api->getSelectedTrId(handle, trId); }
bool Manager::getSelectedTrOffsetNanos(int64_t& offsetNanos) {
    return api->getSelectedTrOffsetNanos(handle, offsetNanos);
}
void Manager::getTdmAttrJson(const std::string& attribute, std::string& json) {
    api->getTdmAttrJson(handle, attribute, json);
}
void Manager::getTdmMetadataJson(std::string& json) { api->getTdmMetadataJson(handle, json); }
void Manager::getTrAttrJson(const std::string& trId, const std::string& attribute, std::string& json) {
    api->getTrAttrJson(handle, trId, attribute, json);
}
void Manager::getTrMetadataJson(const std::string& trId, std::string& json) {
    api->getTrMetadataJson(handle, trId, json);
}
void Manager::setTrAttr(const std::string& trId, const std::string& attribute, const std::string& value) {
    api->setTrAttr(handle, trId, attribute, value);
}
void Manager::restartService() { api->restartService(handle); }
void Manager::bringDownService() { api->bringDownService(handle); }
void Manager::bringUpService() { api->bringUpService(handle); }
void Manager::persistConfig() { api->persistConfig(handle); }
void Manager::updateTrFromConfig(const std::string& trId) { api->updateTrFromConfig(handle, trId); }
int32_t Manager::adjustTime(uint64_t timeReferenceNanos, uint64_t timeKeeperNanos) {
    return api->adjustTime(handle, timeReferenceNanos, timeKeeperNanos);
}

} // namespace qxtidex
