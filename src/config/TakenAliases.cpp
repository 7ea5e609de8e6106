/*
 * Counts the holders of each folded alias and walks a caller's sequence to its first name without
 * one. A name whose count falls to zero is noted, and the next firstFree starts its sequences
 * again only if such a name is still free. The name returned is not reserved: until it is added,
 * the same call returns it again.
 */
#include "config/TakenAliases.h"

#include <cjson/cJSON.h>

#include <utility>

#include "support/cJSONUtils.h"

namespace qxjsonconfig {

TakenAliases::TakenAliases(const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        ++holders_[SimplePolicy::key(name)];
    }
}

void TakenAliases::add(const std::string& token, const cJSON* persistent)
{
    // A token added twice must give up its old alias first, or that name would keep a holder no
    // later remove could release.
    remove(token);
    // An alias that is no text names nothing: no look-up finds its entry,
    // so it takes no name from a new device.
    const cJSON* alias = cJSON_GetObjectItem(persistent, "alias");
    if (!cJSONUtils::isString(alias)) {
        return;
    }
    std::u32string name = SimplePolicy::key(cJSONUtils::getString(alias));
    ++holders_[name];
    byToken_.emplace(token, std::move(name));
}

void TakenAliases::remove(const std::string& token)
{
    const auto held = byToken_.find(token);
    if (held == byToken_.end()) {
        return;
    }
    if (const auto name = holders_.find(held->second); name != holders_.end() && --name->second == 0) {
        holders_.erase(name);
        givenUp_.push_back(held->second);
    }
    byToken_.erase(held);
}

bool TakenAliases::taken(const std::string& name) const { return isHeld(SimplePolicy::key(name)); }

bool TakenAliases::isHeld(const std::u32string& name) const { return holders_.count(name) != 0; }

void TakenAliases::forgetSequencesPastFreedNames()
{
    for (const std::u32string& name : givenUp_) {
        if (!isHeld(name)) {
            sequences_.clear();
            break;
        }
    }
    givenUp_.clear();
}

std::string TakenAliases::firstFree(const std::string& sequence, const std::string& first, const Next& next)
{
    forgetSequencesPastFreedNames();
    // With "Sync1" and "Sync2" held, next("Sync1", 1) gives "Sync2" and next("Sync2", 2) "Sync3";
    // the place is kept for the next call.
    Reached& reached = sequences_.try_emplace(sequence, Reached{first, 1}).first->second;
    while (taken(reached.name)) {
        reached.name = next(reached.name, reached.n);
        ++reached.n;
    }
    return reached.name;
}

}  // namespace qxjsonconfig
