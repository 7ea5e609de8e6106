/*
 * Tests fill the public maps and then let the code under test call the overrides. Each override
 * first passes a text of its call to log(), which records it and raises if a failure is registered
 * for that text, so a failing call is logged but leaves its outputs untouched. Attribute reads
 * look in replies before members. setTrAttr stores nothing, so a later read still gives the value
 * the test set up.
 */
#pragma once
// A manager over a small in-memory service that logs every call in order,
// so tests can assert the exact traffic between a session and the service.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/Raise.h"
#include "tidex/ManagerInterface.h"

namespace tidextest {

// The literal does not fit a signed 32-bit integer, so the cast turns it into the negative code
// that the raise carries.
inline constexpr int32_t kInstanceNotFound = static_cast<int32_t>(0xBFFA8501u);
inline constexpr int32_t kAttributeNotAvailable = static_cast<int32_t>(0xBFFA8502u);

class FakeService : public qxtidex::ManagerInterface {
public:
    // An instance with its type as a raw JSON value ("null" for a null type),
    // listed in "allTimeReferences" unless said otherwise.
    void addInstanceRaw(const std::string& name, const std::string& typeJson, bool listed = true) {
        // Adding a name again replaces its type and keeps its other members, but lists the name a
        // second time unless listed is false.
        members[name]["type"] = typeJson;
        if (listed)
            names.push_back(name);
    }
    void addInstance(const std::string& name, const std::string& type, bool listed = true) {
        // The type is put between quotes without escaping, so one holding a quote or backslash has
        // to go through addInstanceRaw as ready JSON.
        addInstanceRaw(name, "\"" + type + "\"", listed);
    }
    // A member of an instance as a raw JSON value.
    void set(const std::string& trId, const std::string& member, const std::string& valueJson) {
        // An unknown trId is created here, so find() accepts it from then on although it is not in
        // the list of names.
        members[trId][member] = valueJson;
    }
    // The whole reply to one instance attribute, replacing the built one.
    void reply(const std::string& trId, const std::string& member, const std::string& json) {
        // Replies are looked up before the instance is, so one can be given for a trId that was
        // never added.
        replies[trId + "\n" + member] = json;
    }
    // The call with this log text fails with the code.
    void failOn(const std::string& call, int32_t code) { failures[call] = code; }

    // The text has to match at position 0. Writes that were made to fail are included, because
    // log() records before it raises.
    std::vector<std::string> writes() const {
        std::vector<std::string> result;
        for (const std::string& call : calls)
            if (call.rfind("setTrAttr ", 0) == 0)
                result.push_back(call);
        return result;
    }

    int32_t getApiVersion() override { return log("getApiVersion"), 1; }
    bool getSelectedTrId(std::string& trId) override {
        log("getSelectedTrId");
        if (!selected)
            return false;
        trId = *selected;
        return true;
    }
    bool getSelectedTrOffsetNanos(int64_t& offset) override {
        log("getSelectedTrOffsetNanos");
        if (!selected)
            return false;
        offset = offsetNanos;
        return true;
    }
    void getTdmAttrJson(const std::string& attribute, std::string& json) override {
        log("getTdmAttrJson " + attribute);
        // The first name gets only its opening quote and later ones a comma too, so A and B become
        // "A","B", and no names give an empty array.
        std::string list;
        for (const std::string& name : names)
            list += (list.empty() ? "\"" : ",\"") + name + "\"";
        json = "{\"" + attribute + "\":[" + list + "]}";
    }
    void getTdmMetadataJson(std::string& json) override { log("getTdmMetadataJson"), json = "{}"; }
    void getTrAttrJson(const std::string& trId, const std::string& attribute, std::string& json) override {
        log("getTrAttrJson " + trId + " " + attribute);
        const auto special = replies.find(trId + "\n" + attribute);
        if (special != replies.end()) {
            json = special->second;
            return;
        }
        const auto& instance = find(trId);
        const auto member = instance.find(attribute);
        // A member the instance lacks gives an empty object, not a failure.
        json = member == instance.end() ? "{}" : "{\"" + attribute + "\":" + member->second + "}";
    }
    void getTrMetadataJson(const std::string& trId, std::string& json) override {
        log("getTrMetadataJson " + trId), json = "{}";
    }
    void setTrAttr(const std::string& trId, const std::string& attribute, const std::string& value) override {
        log("setTrAttr " + trId + " " + attribute + " " + value);
        // The result is dropped; the lookup is made for its failure on an unknown instance.
        find(trId);
    }
    void restartService() override { log("restartService"); }
    void bringDownService() override { log("bringDownService"); }
    void bringUpService() override { log("bringUpService"); }
    void persistConfig() override { log("persistConfig"); }
    void updateTrFromConfig(const std::string& trId) override { log("updateTrFromConfig " + trId); }
    int32_t adjustTime(uint64_t, uint64_t) override { return log("adjustTime"), 0; }

    std::map<std::string, std::map<std::string, std::string>> members;
    std::map<std::string, std::string> replies;
    std::vector<std::string> names;
    std::optional<std::string> selected;
    int64_t offsetNanos = 0;
    std::map<std::string, int32_t> failures;
    std::vector<std::string> calls;

private:
    void log(const std::string& call) {
        calls.push_back(call);
        const auto failure = failures.find(call);
        if (failure != failures.end())
            TAMSA_RAISE(failure->second).add("func", call).raise();
    }
    const std::map<std::string, std::string>& find(const std::string& trId) {
        const auto instance = members.find(trId);
        if (instance == members.end())
            TAMSA_RAISE(kInstanceNotFound).add("trId", trId).raise();
        return instance->second;
    }
};

} // namespace tidextest
