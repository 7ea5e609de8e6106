#include "config/TakenAliases.h"

#include <cjson/cJSON.h>

#include "support/cJSONUtils.h"

namespace qxjsonconfig {

TakenAliases::TakenAliases(const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        ++holders_[name];
    }
}

void TakenAliases::add(const std::string& token, const cJSON* persistent)
{
    remove(token);
    const cJSON* alias = cJSON_GetObjectItem(persistent, "alias");
    if (alias == nullptr) {
        return;
    }
    if (!cJSONUtils::isString(alias)) {
        byToken_.emplace(token, Held{false, {}});
        ++notText_;
        return;
    }
    const std::string name = cJSONUtils::getString(alias);
    ++holders_[name];
    byToken_.emplace(token, Held{true, name});
}

void TakenAliases::remove(const std::string& token)
{
    const auto held = byToken_.find(token);
    if (held == byToken_.end()) {
        return;
    }
    if (!held->second.text) {
        --notText_;
    } else if (const auto name = holders_.find(held->second.alias); name != holders_.end() && --name->second == 0) {
        holders_.erase(name);
        givenUp_.push_back(held->second.alias);
    }
    byToken_.erase(held);
}

void TakenAliases::requireText() const
{
    if (notText_ != 0) {
        cJSONUtils::requireString(nullptr);
    }
}

bool TakenAliases::taken(const std::string& name) const { return holders_.count(name) != 0; }

void TakenAliases::forgetSequencesPastFreedNames()
{
    for (const std::string& name : givenUp_) {
        if (!taken(name)) {
            sequences_.clear();
            break;
        }
    }
    givenUp_.clear();
}

std::string TakenAliases::firstFree(const std::string& sequence, const std::string& first, const Next& next)
{
    forgetSequencesPastFreedNames();
    Reached& reached = sequences_.try_emplace(sequence, Reached{first, 1}).first->second;
    while (taken(reached.name)) {
        reached.name = next(reached.name, reached.n);
        ++reached.n;
    }
    return reached.name;
}

}  // namespace qxjsonconfig
