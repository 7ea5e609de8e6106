#pragma once

// A persistent attribute that the file keeps: the default is added when the
// stored object lacks the member, and a stored value is never changed.

#include <boost/noncopyable.hpp>

#include "config/AttributeProviderInterface.h"
#include "config/ProviderJson.h"
#include "support/cJSONUtils.h"

namespace qxjsonconfig {

template <typename T> class GenericFileBackedAttributeProvider;

template <>
class GenericFileBackedAttributeProvider<bool> : public AttributeProviderInterface, private boost::noncopyable {
public:
    GenericFileBackedAttributeProvider(const char* key, bool defaultValue) : key_(key), default_(defaultValue) {}

    void provide(DeviceIteratorInterface*, ConfigurationData&, cJSON* persistent, cJSON*) override
    {
        addMemberWhenAbsent(persistent, key_, cJSONUtils::createBool(default_));
    }

protected:
    const char* key() const { return key_; }

private:
    const char* key_;
    bool default_;
};

}  // namespace qxjsonconfig
