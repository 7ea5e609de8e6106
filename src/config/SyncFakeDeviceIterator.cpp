#include "config/SyncFakeDeviceIterator.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <utility>

#include "config/FolderFile.h"
#include "config/SimulatedToken.h"
#include "config/ToldOnce.h"
#include "support/cJSONUtils.h"
#include "support/dirCursor.h"
#include "support/qxsdbg.h"

namespace tamsacfx {

namespace {

constexpr char kExtension[] = "fake";
// Far above the dozen members of a device; another user's file of any size
// is not read.
constexpr std::size_t kMostBytes = 64 * 1024;
// A pass's bounds, of names taken and of bytes read, far above what a
// station holds: its simulated devices are a few files of some hundred
// bytes each. Other users' files, which are no devices of this process's
// own, share a quarter of what root's and this user's may take, so that a
// pass beside any number of them costs little more than the station's.
constexpr std::size_t kMostOurNames = 4096;
constexpr std::size_t kMostOurBytes = 4 * 1024 * 1024;
constexpr std::size_t kMostOtherNames = 1024;
constexpr std::size_t kMostOtherBytes = 1024 * 1024;
// The text members the providers store, each no longer than a device's own
// can be: a serial number is a dozen hexadecimal digits. What a file adds
// to the configuration is so bounded by what a device adds.
constexpr const char* kStoredTexts[] = {"serialNumber"};
constexpr std::size_t kMostTextBytes = 64;
// Of the files passed over for one reason, and of the owners of the names
// beyond the bounds, a line names no more than these.
constexpr std::size_t kNamesTold = 3;
constexpr std::size_t kOwnersTold = 4;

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

bool namedAsDevice(const char* name)
{
    const char* dot = strrchr(name, '.');
    return dot != nullptr && strcmp(dot + 1, kExtension) == 0;
}

}  // namespace

bool SyncFakeDeviceIterator::Budget::full() const
{
    // Room for one more file of the largest size, and the byte beyond it
    // that tells a file grown past it.
    return names == mostNames || bytes + kMostBytes + 1 > mostBytes;
}

SyncFakeDeviceIterator::SyncFakeDeviceIterator(const std::string& configDirectory, Pass pass)
    : cursor(std::make_unique<DirCursor>()), entry(std::make_unique<DirFile>()), finished(false), pass(pass),
      self(geteuid()), ours{kMostOurNames, kMostOurBytes}, others{kMostOtherNames, kMostOtherBytes}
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
        if (Budget* budget = take(); budget != nullptr && accept(*budget)) {
            return;
        }
    }
    finished = true;
    tellPassedOver();
}

SyncFakeDeviceIterator::Budget* SyncFakeDeviceIterator::take()
{
    const char* name = cursor->entry->d_name;
    struct stat named {};
    // The name's own owner, whatever it leads to, and nothing opened.
    if (!namedAsDevice(name) || fstatat(dirfd(cursor->dir), name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        (!S_ISREG(named.st_mode) && !S_ISLNK(named.st_mode))) {
        return nullptr;
    }
    const bool oursToo = named.st_uid == 0 || named.st_uid == self;
    Budget& budget = oursToo ? ours : others;
    if (budget.full()) {
        ++beyondBounds[named.st_uid];
        return nullptr;
    }
    ++budget.names;
    if (!oursToo && S_ISLNK(named.st_mode)) {
        passOver(name, named,
                 "it leads through a link of user " + std::to_string(named.st_uid) +
                     ", who is neither root nor this process's user");
        return nullptr;
    }
    // A link of root's or this user's to what is no regular file is no
    // device, and worth no line.
    if (dirCursor_readFile(cursor.get(), entry.get()) != 0 || entry->isRegularFile == 0) {
        return nullptr;
    }
    return &budget;
}

bool SyncFakeDeviceIterator::accept(Budget& budget)
{
    const qxjsonconfig::FolderFile file(entry->path, qxjsonconfig::FolderFile::Access::readOnly);
    if (!file.isOpen()) {
        // The door tells a link it refused itself.
        if (!file.linkRefused()) {
            passOver(entry->name, entry->status, file.whyNotOpen());
        }
        return false;
    }
    if (pass == Pass::readWrite && !mayWrite(file.fd())) {
        passOver(entry->name, entry->status, "this process may not write it");
        return false;
    }
    struct stat told {};
    const bool stated = fstat(file.fd(), &told) == 0;
    const bool toldTooMuch = stated && static_cast<std::size_t>(told.st_size) > kMostBytes;
    std::string content;
    if (const int error = file.read(content, kMostBytes); error != 0) {
        // Refused by its size alone, it read nothing; otherwise it may
        // have read all it may.
        budget.bytes += toldTooMuch ? 0 : kMostBytes + 1;
        passOver(entry->name, entry->status,
                 error == EFBIG ? "it holds more than " + std::to_string(kMostBytes) + " bytes" : errorText(error));
        return false;
    }
    budget.bytes += content.size();
    CppJson parsed;
    try {
        parsed.reset(cJSONUtils::parse(content));
    } catch (const std::exception&) {
        passOver(entry->name, entry->status, "its text is not JSON");
        return false;
    }
    // Every property is a member of the one object: anything else would
    // fail the merge of every device.
    if (!cJSON_IsObject(parsed.get())) {
        passOver(entry->name, entry->status, "its text is JSON but no object");
        return false;
    }
    for (const char* member : kStoredTexts) {
        // Found as the providers find it.
        const cJSON* text = cJSON_GetObjectItem(parsed.get(), member);
        if (cJSON_IsString(text) && strlen(text->valuestring) > kMostTextBytes) {
            passOver(entry->name, entry->status,
                     std::string("its ") + member + " is longer than " + std::to_string(kMostTextBytes) + " bytes");
            return false;
        }
    }
    properties = std::move(parsed);
    owner = stated ? std::optional<uid_t>(told.st_uid) : std::nullopt;
    return true;
}

void SyncFakeDeviceIterator::passOver(const char* name, const struct stat& state, const std::string& why)
{
    PassedOver& files = passedOver[why];
    ++files.count;
    if (files.firstNames.size() < kNamesTold) {
        files.firstNames.emplace_back(name);
    }
    files.states += std::hash<std::string>{}(std::string(name) + " " + qxjsonconfig::fileState(state));
}

void SyncFakeDeviceIterator::tellPassedOver() const
{
    const std::string folder = cursor->path;
    for (const auto& [why, files] : passedOver) {
        if (!qxjsonconfig::firstTelling("simulated-device files in " + folder + " passed over: " + why,
                                        std::to_string(files.count) + " " + std::to_string(files.states))) {
            continue;
        }
        if (files.count == 1) {
            QXSDBG_PRINT(0x1000, "passing over the simulated-device file %s/%s: %s", folder.c_str(),
                         files.firstNames.front().c_str(), why.c_str());
            continue;
        }
        std::string names;
        for (const std::string& name : files.firstNames) {
            names += (names.empty() ? "" : ", ") + name;
        }
        if (files.count > files.firstNames.size()) {
            names += " and " + std::to_string(files.count - files.firstNames.size()) + " more";
        }
        // The names last, where a line too long for its room is cut.
        QXSDBG_PRINT(0x1000, "passing over %zu simulated-device files in %s: %s (%s)", files.count, folder.c_str(),
                     why.c_str(), names.c_str());
    }
    if (beyondBounds.empty()) {
        return;
    }
    std::vector<std::pair<uid_t, std::size_t>> owners(beyondBounds.begin(), beyondBounds.end());
    std::stable_sort(owners.begin(), owners.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::size_t rest = 0;
    std::string whose;
    for (std::size_t i = 0; i < owners.size(); ++i) {
        rest += owners[i].second;
        if (i < kOwnersTold) {
            whose += (whose.empty() ? "user " : ", user ") + std::to_string(owners[i].first) + ": " +
                     std::to_string(owners[i].second);
        }
    }
    if (owners.size() > kOwnersTold) {
        whose += " and " + std::to_string(owners.size() - kOwnersTold) + " more users";
    }
    if (qxjsonconfig::firstTelling("simulated-device files beyond a pass's bounds in " + folder,
                                   std::to_string(rest) + " " + whose)) {
        QXSDBG_PRINT(0x1000,
                     "passing over %zu more simulated-device files in %s (%s): a pass reads no more than %zu of "
                     "root's and this process's user's files, nor %zu bytes of them, and no more than %zu of other "
                     "users', nor %zu bytes of theirs",
                     rest, folder.c_str(), whose.c_str(), kMostOurNames, kMostOurBytes, kMostOtherNames,
                     kMostOtherBytes);
    }
}

std::string SyncFakeDeviceIterator::getPersistentToken()
{
    const char* dot = strrchr(entry->name, '.');
    const size_t stem = dot != nullptr ? static_cast<size_t>(dot - entry->name) : strlen(entry->name);
    return std::string(qxjsonconfig::kSimulatedTokenPrefix) + std::string(entry->name, stem);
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
