#include "config/SyncFakeDeviceIterator.h"

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstring>
#include <exception>
#include <utility>

#include "config/FolderFile.h"
#include "support/cJSONUtils.h"
#include "support/dirCursor.h"
#include "support/qxsdbg.h"

namespace tamsacfx {

namespace {

constexpr char kTokenPrefix[] = "FAKE:TAMSA:";
constexpr char kExtension[] = "fake";
// Far above the dozen members of a device; another user's file of any size
// is not read.
constexpr std::size_t kMostBytes = 64 * 1024;

void passOver(const char* path, const char* why)
{
    QXSDBG_PRINT(0x1000, "passing over the simulated-device file %s: %s", path, why);
}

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
    // Opened for reading and writing, as the configuration file is: a file
    // this process may not write is no device of its own.
    std::string content;
    std::string why;
    if (!qxjsonconfig::FolderFile::readInput(entry->path, qxjsonconfig::FolderFile::Access::readWrite, kMostBytes,
                                             content, why)) {
        if (!why.empty()) {
            passOver(entry->path, why.c_str());
        }
        return false;
    }
    CppJson parsed;
    try {
        parsed.reset(cJSONUtils::parse(content));
    } catch (const std::exception&) {
        passOver(entry->path, "its text is not JSON");
        return false;
    }
    // Every property is a member of the one object: anything else would
    // fail the merge of every device.
    if (!cJSON_IsObject(parsed.get())) {
        passOver(entry->path, "its text is JSON but no object");
        return false;
    }
    properties = std::move(parsed);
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
