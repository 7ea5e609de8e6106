#pragma once

// The device configuration in memory: the document that is written to the
// configuration file, the run-time object beside it (one member per device,
// never written) and an index of the device entries ordered by token.
//
// Each entry points at its token's member of "devices" and of the run-time
// object. Members named by a token are found byte for byte, like the index:
// tokens that differ only in letter case are different devices.
//
// Not thread-safe for writing. The const operations only read, so threads
// may share one snapshot for lookups while nobody changes it.

#include <boost/shared_ptr.hpp>

#include <cstring>
#include <map>
#include <memory>

#include "support/CppJson.h"

struct cJSON;

namespace qxjsonconfig {

class DeviceEntry;
class TakenAliases;

class ConfigurationData {
public:
    struct TokenLess {
        bool operator()(const char* a, const char* b) const noexcept { return std::strcmp(a, b) < 0; }
    };
    // Keys point into the entries' own tokens.
    using EntryMap = std::map<const char*, boost::shared_ptr<DeviceEntry>, TokenLess>;

    ConfigurationData();
    // A deep copy that shares nothing with the source.
    ConfigurationData(const ConfigurationData& other);
    ConfigurationData& operator=(const ConfigurationData&) = delete;
    ~ConfigurationData();

    // A new heap copy that the caller owns.
    ConfigurationData* clone() const;

    cJSON* getDocument() { return document_.get(); }
    const cJSON* getDocument() const { return document_.get(); }

    // 0: the run-time object; 1: the document's "devices" (missing -52006,
    // document not an object -52004); NULL otherwise.
    cJSON* getJson(int which);
    const cJSON* getJson(int which) const;

    // Ascending strcmp order of tokens.
    EntryMap& entries() { return entries_; }
    const EntryMap& entries() const { return entries_; }

    DeviceEntry* find(const char* token);
    const DeviceEntry* find(const char* token) const;

    // Takes ownership of both objects, also when it fails. A token already in
    // the index fails with -52013.
    void addDevice(const char* token, cJSON* persistent, cJSON* runtime);
    // A token without an entry fails with 0xBFFA917F.
    void removeDevice(const char* token);

    // The aliases of the entries, for the alias factories: gathered at the
    // first call, then kept by addDevice and removeDevice, each entry's as
    // it is when added.
    TakenAliases& takenAliases();

private:
    // Applies a change of the entries to the aliases where they are kept.
    template <class Change> void keepAliases(const Change& change);

    // Destroyed in reverse: the entries first, then the run-time object,
    // then the document they point into.
    CppJson document_;
    CppJson runtime_;
    EntryMap entries_;
    // NULL until asked for; not copied.
    std::unique_ptr<TakenAliases> aliases_;
};

}  // namespace qxjsonconfig
