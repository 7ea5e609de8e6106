#include "config/SyncFakeDeviceIterator.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <utility>

#include "config/FolderFile.h"
#include "config/ToldOnce.h"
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
// A pass's bound over all the files: a station's simulated devices are a
// few files of some hundred bytes each.
constexpr std::size_t kMostFiles = 4096;
constexpr std::size_t kMostBytesInAll = 4 * 1024 * 1024;

void passOver(const char* path, const std::string& why)
{
    if (qxjsonconfig::firstTelling(std::string("simulated-device file ") + path,
                                   qxjsonconfig::fileState(path) + " " + why)) {
        QXSDBG_PRINT(0x1000, "passing over the simulated-device file %s: %s", path, why.c_str());
    }
}

// Judged by the kernel on the very file opened, with the effective ids, as
// an open for writing would judge it, without making one: that would break
// another process's read lease on it.
bool mayWrite(int fd)
{
    return faccessat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), W_OK, AT_EACCESS) == 0;
}

std::string errorText(int error)
{
    char text[128];
    return strerror_r(error, text, sizeof text);
}

}  // namespace

SyncFakeDeviceIterator::SyncFakeDeviceIterator(const std::string& configDirectory, Pass pass)
    : cursor(std::make_unique<DirCursor>()), entry(std::make_unique<DirFile>()), finished(false), pass(pass)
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
        if (!named()) {
            continue;
        }
        // Room for one more file of the largest size, and the byte beyond
        // it that tells a file grown past it.
        if (filesRead == kMostFiles || bytesRead + kMostBytes + 1 > kMostBytesInAll) {
            passOverTheRest();
            break;
        }
        if (accept()) {
            return;
        }
    }
    finished = true;
}

bool SyncFakeDeviceIterator::named()
{
    // Links are followed: a link to a regular file qualifies.
    return dirCursor_readFile(cursor.get(), entry.get()) == 0 && entry->isRegularFile != 0 &&
           strcmp(entry->extension(), kExtension) == 0;
}

bool SyncFakeDeviceIterator::accept()
{
    const qxjsonconfig::FolderFile file(entry->path, qxjsonconfig::FolderFile::Access::readOnly);
    if (!file.isOpen()) {
        // The door tells a link it refused itself.
        if (!file.linkRefused()) {
            passOver(entry->path, file.whyNotOpen());
        }
        return false;
    }
    ++filesRead;
    if (pass == Pass::readWrite && !mayWrite(file.fd())) {
        passOver(entry->path, "this process may not write it");
        return false;
    }
    struct stat told {};
    const bool stated = fstat(file.fd(), &told) == 0;
    const bool toldTooMuch = stated && static_cast<std::size_t>(told.st_size) > kMostBytes;
    std::string content;
    if (const int error = file.read(content, kMostBytes); error != 0) {
        // Refused by its size alone, it read nothing; otherwise it may
        // have read all it may.
        bytesRead += toldTooMuch ? 0 : kMostBytes + 1;
        passOver(entry->path, error == EFBIG ? "it holds more than " + std::to_string(kMostBytes) + " bytes"
                                             : errorText(error));
        return false;
    }
    bytesRead += content.size();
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
    owner = stated ? std::optional<uid_t>(told.st_uid) : std::nullopt;
    return true;
}

void SyncFakeDeviceIterator::passOverTheRest()
{
    std::size_t rest = 0;
    for (; cursor->hasNext != 0; dirCursor_next(cursor.get())) {
        if (named()) {
            ++rest;
        }
    }
    if (qxjsonconfig::firstTelling(std::string("simulated-device files beyond a pass's bound in ") + cursor->path,
                                   std::to_string(rest))) {
        QXSDBG_PRINT(0x1000,
                     "passing over %zu more simulated-device files in %s: a pass reads no more than %zu of them, "
                     "nor more than %zu bytes of them in all",
                     rest, cursor->path, kMostFiles, kMostBytesInAll);
    }
}

std::string SyncFakeDeviceIterator::getPersistentToken()
{
    const char* dot = strrchr(entry->name, '.');
    const size_t stem = dot != nullptr ? static_cast<size_t>(dot - entry->name) : strlen(entry->name);
    return kTokenPrefix + std::string(entry->name, stem);
}

std::optional<uid_t> SyncFakeDeviceIterator::getFileOwner()
{
    return owner;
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
