/*
 * Keeps three things in step: the document, the run-time object beside it and an index whose
 * entries point into both. Adding and removing a device therefore touch all three, in an order
 * that leaves no entry pointing at a freed member. A copy duplicates both trees and builds new
 * entries over them, since the source's entries point into the source's trees. The set of aliases
 * is derived from the entries alone, so it may be dropped and gathered again.
 */
#include "config/ConfigurationData.h"

#include <boost/make_shared.hpp>

#include <new>
#include <string>

#include "config/ConfigurationHelper.h"
#include "config/DeviceEntry.h"
#include "config/TakenAliases.h"
#include "config/TokenMembers.h"
#include "config/TranslatorBlock.h"
#include "support/Raise.h"
#include "support/cJSONUtils.h"
#include "support/qxkore/tStatus.h"

namespace qxjsonconfig {

namespace {

// Appends the item under the token; the caller keeps the item when this fails.
void appendMember(cJSON* object, const char* token, cJSON* item)
{
    if (!cJSONUtils::addItemToObject(object, token, item)) {
        throw std::bad_alloc();
    }
}

} // namespace

// Runs after the entries have changed, so running out of memory here must not make that change
// look failed. Other exceptions still reach the caller.
template <class Change> void ConfigurationData::keepAliases(const Change& change)
{
    if (aliases_ == nullptr) {
        return;
    }
    try {
        change(*aliases_);
    } catch (const std::bad_alloc&) {
        // Gathered again where next asked for: the entries are as they are.
        aliases_.reset();
    }
}

ConfigurationData::ConfigurationData()
    : document_(createDefaultDocument()), runtime_(cJSONUtils::createObject())
{
}

ConfigurationData::ConfigurationData(const ConfigurationData& other)
    : document_(cJSONUtils::duplicate(other.document_.get())),
      runtime_(cJSONUtils::duplicate(other.runtime_.get()))
{
    // Items of an array have a null name, which the index cannot compare, so anything but an
    // object is refused before the walk.
    cJSONUtils::requireObject(document_.get());
    cJSONUtils::requireObject(runtime_.get());
    cJSON* devices = getJson(1);
    cJSONUtils::requireObject(devices);
    const TokenMembers runtimes(runtime_.get());
    for (cJSON* member = devices->child; member != nullptr; member = member->next) {
        cJSON* runtime = runtimes.get(member->string);
        // The first of several members with one name gets the entry: "a", "b", "a" give two
        // entries, with "a" at the first member. removeDevice relies on this.
        if (entries_.count(member->string) != 0) {
            continue;
        }
        auto entry = boost::make_shared<DeviceEntry>(member->string, member, runtime);
        entries_.emplace(entry->getToken().c_str(), entry);
    }
}

ConfigurationData::~ConfigurationData() = default;

ConfigurationData* ConfigurationData::clone() const { return new ConfigurationData(*this); }

cJSON* ConfigurationData::getJson(int which)
{
    return const_cast<cJSON*>(static_cast<const ConfigurationData&>(*this).getJson(which));
}

const cJSON* ConfigurationData::getJson(int which) const
{
    if (which == 0) {
        return runtime_.get();
    }
    if (which == 1) {
        return cJSONUtils::getObjectItem(document_.get(), "devices");
    }
    return nullptr;
}

DeviceEntry* ConfigurationData::find(const char* token)
{
    return const_cast<DeviceEntry*>(static_cast<const ConfigurationData&>(*this).find(token));
}

const DeviceEntry* ConfigurationData::find(const char* token) const
{
    const auto found = entries_.find(token);
    return found != entries_.end() ? found->second.get() : nullptr;
}

void ConfigurationData::addDevice(const char* token, cJSON* persistent, cJSON* runtime)
{
    // Owned before anything can throw, so that a collision frees both objects too.
    CppJson ownedPersistent(persistent);
    CppJson ownedRuntime(runtime);
    if (entries_.count(token) != 0) {
        TAMSA_RAISE_AS(nullptr, qxkoreerr_objectNameCollision)
            .writeTopLevel(TranslatorBlock().stringUsage(kUsageTypeToken, token))
            .raise();
    }
    cJSON* devices = getJson(1);
    cJSONUtils::requireObject(devices);
    cJSONUtils::requireObject(runtime_.get());

    auto entry = boost::make_shared<DeviceEntry>(token, persistent, runtime);
    // Indexed before either tree changes: if this throws, there is nothing to undo. The key is the
    // entry's own text, as the caller's may not last.
    const auto inserted = entries_.emplace(entry->getToken().c_str(), entry).first;
    bool persistentAppended = false;
    try {
        appendMember(devices, token, persistent);
        // Released only once the tree holds it: earlier, a failed append would leak it; later, it
        // would be freed twice.
        ownedPersistent.release();
        persistentAppended = true;
        appendMember(runtime_.get(), token, runtime);
        ownedRuntime.release();
    } catch (...) {
        // Leave the index and both objects as they were: no entry may point
        // at a member that is not there.
        entries_.erase(inserted);
        // Only when the second append failed is the persistent object in the tree and without its
        // owner here. Whatever was not appended is freed by its CppJson.
        if (persistentAppended) {
            cJSON_Delete(cJSON_DetachItemViaPointer(devices, persistent));
        }
        throw;
    }
    keepAliases([&](TakenAliases& aliases) { aliases.add(token, persistent); });
}

void ConfigurationData::removeDevice(const char* token)
{
    // The text may belong to the entry that is erased.
    const std::string name(token);
    const auto found = entries_.find(name.c_str());
    if (found == entries_.end()) {
        TAMSA_RAISE_AS(nullptr, qxvcl::kErrorDeviceEntryNotFound)
            .writeTopLevel(TranslatorBlock().stringUsage(kUsageTypeToken, name.c_str()))
            .raise();
    }
    // Keeps the entry alive past the erase, because its member pointers are needed below.
    const boost::shared_ptr<DeviceEntry> entry = found->second;
    entries_.erase(found);
    keepAliases([&](TakenAliases& aliases) { aliases.remove(name); });
    // The entry's members are the first of its token's name in both
    // objects: taken away where they are, not looked for.
    cJSON* devices = getJson(1);
    cJSON_Delete(cJSON_DetachItemViaPointer(devices, entry->getJson(1)));
    cJSON_Delete(cJSON_DetachItemViaPointer(runtime_.get(), entry->getJson(0)));
}

TakenAliases& ConfigurationData::takenAliases()
{
    if (aliases_ == nullptr) {
        // Gathered apart and moved in when complete, so an exception midway cannot leave a partial
        // set that later calls would take as whole.
        auto gathered = std::make_unique<TakenAliases>();
        for (const auto& [token, entry] : entries_) {
            gathered->add(token, entry->getJson(1));
        }
        aliases_ = std::move(gathered);
    }
    return *aliases_;
}

} // namespace qxjsonconfig
