#include "config/SyncFakeDeviceIterator.h"

#include <cstring>
#include <exception>

#include "config/ConfigurationHelper.h"
#include "config/LockableFile.h"
#include "support/cJSONUtils.h"
#include "support/dirCursor.h"

namespace tamsacfx {

namespace {

constexpr char kTokenPrefix[] = "FAKE:TAMSA:";
constexpr char kExtension[] = "fake";

}  // namespace

SyncFakeDeviceIterator::SyncFakeDeviceIterator(const std::string& configDirectory)
    : cursor(std::make_unique<DirCursor>()), entry(std::make_unique<DirFile>()), finished(false)
{
    if (dirCursor_open(cursor.get(), configDirectory.c_str()) != 0) {
        finished = true;
        return;
    }
    findAcceptable();
}

SyncFakeDeviceIterator::~SyncFakeDeviceIterator()
{
    dirCursor_close(cursor.get());
}

void SyncFakeDeviceIterator::findAcceptable()
{
    for (; cursor->hasNext != 0; dirCursor_next(cursor.get())) {
        if (accept()) {
            return;
        }
    }
    finished = true;
}

bool SyncFakeDeviceIterator::accept()
{
    if (dirCursor_readFile(cursor.get(), entry.get()) != 0) {
        return false;
    }
    // Links are followed: a link to a regular file qualifies.
    if (entry->isRegularFile == 0 || strcmp(entry->extension(), kExtension) != 0) {
        return false;
    }
    try {
        std::string content;
        {
            // Opened for reading and writing, as the configuration file is:
            // a file this process may not write is no device of its own.
            qxjsonconfig::LockableFile file(entry->path, false);
            file.read(content);
        }
        properties.reset(cJSONUtils::parse(content));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::string SyncFakeDeviceIterator::getPersistentToken()
{
    const char* dot = strrchr(entry->name, '.');
    const size_t stem = dot != nullptr ? static_cast<size_t>(dot - entry->name) : strlen(entry->name);
    return kTokenPrefix + std::string(entry->name, stem);
}

std::string SyncFakeDeviceIterator::getInterfacePath()
{
    return getPersistentToken();
}

std::string SyncFakeDeviceIterator::getDeviceMatchingToken()
{
    return getPersistentToken();
}

void SyncFakeDeviceIterator::next()
{
    if (finished) {
        return;
    }
    dirCursor_next(cursor.get());
    findAcceptable();
}

bool SyncFakeDeviceIterator::atEnd()
{
    return finished;
}

}  // namespace tamsacfx
