/*
 * Adapts the platform layer's enumeration of device interfaces to the iterator interface. The
 * constructor opens the enumeration, the getters and tokens describe the device it stands on,
 * next() moves it on and the destructor closes it. The property getters share two readers, which
 * take the bus or the device read as a member-function pointer.
 */
#include "config/KOREDeviceIteratorWithBusToken.h"

#include "support/ThrowingKoreStatus.h"
#include "support/qxkore/tBasicString.h"
#include "support/qxkore/tDeviceInterfaceIterator.h"

namespace qxjsonconfig::internal {

namespace {

using tamsa::nQXKORE000::tDeviceInterfaceIterator;

using PropertyReader = void (tDeviceInterfaceIterator::*)(const char*, void*, uint64_t, uint64_t*,
                                                           nQXKORES100::tStatus*);

// Stored strings end with one NUL, which the value does not keep.
void readStringProperty(tDeviceInterfaceIterator& enumeration, PropertyReader read, const char* name,
                        std::string& value)
{
    uint64_t count = 0;
    {
        // Only the byte count matters here: a size query reports the
        // buffer as too small.
        nQXKORES100::tStatus sizeQuery;
        (enumeration.*read)(name, nullptr, 0, &count, &sizeQuery);
    }
    value.resize(count);
    {
        // Ending this block destroys the status before the value is trimmed.
        qxerr::ThrowingKoreStatus status;
        (enumeration.*read)(name, value.data(), count, &count, &status);
    }
    // The second read sets count again, and the trim goes by it: "ab" with its NUL counts 3 and
    // leaves 2 characters. Without the test, a count of 0 would wrap to a huge size.
    value.resize(count > 0 ? count - 1 : 0);
}

// A file shorter than the value overwrites only its leading bytes.
void readU32Property(tDeviceInterfaceIterator& enumeration, PropertyReader read, const char* name, uint32_t& value)
{
    uint64_t count = 0;
    // Bytes the read does not fill keep what the caller put there, so value should start at 0.
    qxerr::ThrowingKoreStatus status;
    (enumeration.*read)(name, &value, sizeof value, &count, &status);
}

}  // namespace

template <class TokenFormat>
KOREDeviceIteratorWithBusToken<TokenFormat>::KOREDeviceIteratorWithBusToken(const char* interfaceName)
    : enumeration(std::make_unique<tDeviceInterfaceIterator>())
{
    // If the constructor throws, the destructor does not run, but the unique_ptr member still
    // frees the enumeration.
    qxerr::ThrowingKoreStatus status;
    enumeration->open(interfaceName, &status);
}

template <class TokenFormat>
KOREDeviceIteratorWithBusToken<TokenFormat>::~KOREDeviceIteratorWithBusToken()
{
    enumeration->close();
}

template <class TokenFormat>
void KOREDeviceIteratorWithBusToken<TokenFormat>::getBusStringProperty(const char* name, std::string& value)
{
    readStringProperty(*enumeration, &tDeviceInterfaceIterator::getBusProperty, name, value);
}

template <class TokenFormat>
void KOREDeviceIteratorWithBusToken<TokenFormat>::getBusU32Property(const char* name, uint32_t& value)
{
    readU32Property(*enumeration, &tDeviceInterfaceIterator::getBusProperty, name, value);
}

template <class TokenFormat>
void KOREDeviceIteratorWithBusToken<TokenFormat>::getDeviceStringProperty(const char* name, std::string& value)
{
    readStringProperty(*enumeration, &tDeviceInterfaceIterator::getDeviceProperty, name, value);
}

template <class TokenFormat>
void KOREDeviceIteratorWithBusToken<TokenFormat>::getDeviceU32Property(const char* name, uint32_t& value)
{
    readU32Property(*enumeration, &tDeviceInterfaceIterator::getDeviceProperty, name, value);
}

template <class TokenFormat>
std::string KOREDeviceIteratorWithBusToken<TokenFormat>::getInterfacePath()
{
    tDeviceInterfaceIterator::tInterfacePath path{};
    {
        qxerr::ThrowingKoreStatus status;
        enumeration->getInterfacePath(&path, &status);
    }
    // The size counts the closing NUL: 5 gives four characters, and 0 gives an empty string.
    return std::string(path.text, path.size > 0 ? path.size - 1 : 0);
}

template <class TokenFormat>
std::string KOREDeviceIteratorWithBusToken<TokenFormat>::getPersistentToken()
{
    // TokenFormat is fixed at compile time; the token is that of the current device, so it must be
    // taken before next().
    return TokenFormat::makePciPersistentToken(*enumeration);
}

template <class TokenFormat>
std::string KOREDeviceIteratorWithBusToken<TokenFormat>::getDeviceMatchingToken()
{
    tamsa::nQXKORE000::tBasicString name;
    {
        qxerr::ThrowingKoreStatus status;
        enumeration->getDeviceName(&name, &status);
    }
    return std::string(name.c_str(), name.size());
}

template <class TokenFormat>
void KOREDeviceIteratorWithBusToken<TokenFormat>::next()
{
    enumeration->next();
}

template <class TokenFormat>
bool KOREDeviceIteratorWithBusToken<TokenFormat>::atEnd()
{
    return enumeration->isEnd();
}

// The member bodies are visible only here and the header declares this instantiation extern, so
// another token format needs its own line here to link.
template class KOREDeviceIteratorWithBusToken<KOREPersistentTokenPCI>;

}  // namespace qxjsonconfig::internal
