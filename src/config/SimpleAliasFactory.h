#pragma once

// Numbered aliases: the prefix and the lowest number whose alias no device
// has yet (Sync1, Sync2, ...), compared after Unicode case folding.

#include <boost/noncopyable.hpp>

#include <string>

#include "config/AliasFactoryInterface.h"

namespace qxjsonconfig {

class SimpleAliasFactory : public AliasFactoryInterface, private boost::noncopyable {
public:
    // The prefix is not copied: a string literal.
    explicit SimpleAliasFactory(const char* prefix) : prefix_(prefix) {}

    std::string makeAlias(DeviceIteratorInterface& iterator, ConfigurationData& data) override;
    virtual std::string makeNumberedAlias(ConfigurationData& data);

private:
    const char* prefix_;
};

}  // namespace qxjsonconfig
