/*
 * Presents up to five iterators as one by keeping current on the first member that still has a
 * device, or at the end of the list. The constructor and next() restore that rule through
 * skipExhausted(), so the getters forward through standing() without asking the member whether it
 * is exhausted.
 */
#include "config/CompositeDeviceIterator.h"

#include "support/Raise.h"
#include "support/qxkore/tStatus.h"

namespace qxjsonconfig {

CompositeDeviceIterator::CompositeDeviceIterator(bool owns, DeviceIteratorInterface* first,
                                                 DeviceIteratorInterface* second, DeviceIteratorInterface* third,
                                                 DeviceIteratorInterface* fourth, DeviceIteratorInterface* fifth)
    : owns(owns)
{
    for (DeviceIteratorInterface* member : {first, second, third, fourth, fifth}) {
        if (member != nullptr) {
            members.push_back(member);
        }
    }
    // Set only once the list is complete: a push_back that reallocates would invalidate it.
    current = members.begin();
    skipExhausted();
}

CompositeDeviceIterator::~CompositeDeviceIterator()
{
    if (owns) {
        for (auto member = members.rbegin(); member != members.rend(); ++member) {
            delete *member;
        }
    }
}

void CompositeDeviceIterator::skipExhausted()
{
    // Loops because several members in a row may be empty: with 0, 0 and 2 devices, construction
    // lands on the third. The end test comes first, as end() must not be dereferenced.
    while (current != members.end() && (*current)->atEnd()) {
        ++current;
    }
}

// Past the end there is no member to ask; the platform layer's
// enumeration answers the same way.
DeviceIteratorInterface* CompositeDeviceIterator::standing()
{
    if (current == members.end()) {
        TAMSA_RAISE(qxkoreerr_resourceNotFound).add("func", "CompositeDeviceIterator").raise();
    }
    return *current;
}

void CompositeDeviceIterator::getBusStringProperty(const char* name, std::string& value)
{
    standing()->getBusStringProperty(name, value);
}

void CompositeDeviceIterator::getBusU32Property(const char* name, uint32_t& value)
{
    standing()->getBusU32Property(name, value);
}

void CompositeDeviceIterator::getDeviceStringProperty(const char* name, std::string& value)
{
    standing()->getDeviceStringProperty(name, value);
}

void CompositeDeviceIterator::getDeviceU32Property(const char* name, uint32_t& value)
{
    standing()->getDeviceU32Property(name, value);
}

std::string CompositeDeviceIterator::getInterfacePath()
{
    return standing()->getInterfacePath();
}

std::string CompositeDeviceIterator::getPersistentToken()
{
    return standing()->getPersistentToken();
}

std::string CompositeDeviceIterator::getDeviceMatchingToken()
{
    return standing()->getDeviceMatchingToken();
}

std::optional<uid_t> CompositeDeviceIterator::getFileOwner()
{
    return standing()->getFileOwner();
}

void CompositeDeviceIterator::next()
{
    // Past the end this does nothing, where the getters raise.
    if (current == members.end()) {
        return;
    }
    (*current)->next();
    // With 2 and 1 devices, the second next() exhausts the first member and current moves to the
    // second at once.
    skipExhausted();
}

bool CompositeDeviceIterator::atEnd()
{
    return current == members.end();
}

}  // namespace qxjsonconfig
