#include "config/SyncFakeDeviceIterator.h"

#include <cjson/cJSON.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <string_view>
#include <utility>

#include "config/DeviceIteratorInterface.h"
#include "config/FolderFile.h"
#include "config/LockableFile.h"
#include "config/SimulatedToken.h"
#include "config/ToldOnce.h"
#include "support/cJSONUtils.h"
#include "support/dirCursor.h"
#include "support/qxsdbg.h"

namespace tamsacfx {

namespace {

using qxjsonconfig::kNamesTold;
using qxjsonconfig::kUnknownMaker;

constexpr char kExtension[] = "fake";
// The names of the configuration file and of its pending copy in the
// folder.
const std::string kConfigurationNames[] = {qxjsonconfig::kConfigFileName,
                                           std::string(qxjsonconfig::kConfigFileName) + qxjsonconfig::kPendingSuffix};
// Why every name of theirs is passed over: told for each name, in any
// number.
const std::string kConfigurationFileTold = "it is the configuration file or its pending copy";
// The text members the providers store (kMostTextBytes).
constexpr const char* kStoredTexts[] = {"serialNumber"};

// Judged by the kernel on the very file opened, with the effective ids, as
// an open for writing would judge it, without making one: that would break
// another process's read lease on it. Where the kernel cannot judge a
// descriptor itself, it judges the file through /proc.
bool mayWrite(int fd)
{
    if (faccessat(fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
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

std::size_t stateHash(const struct stat& file)
{
    return std::hash<std::string>{}(qxjsonconfig::fileState(file));
}

std::string makerText(uid_t maker)
{
    return maker == kUnknownMaker ? "hard links that others may have made" : "user " + std::to_string(maker);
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
      self(geteuid()), ours{kMostOurNames, kMostOurBytes}, allOthers{kMostOthersNames, kMostOthersBytes}
{
    if (dirCursor_open(cursor.get(), configDirectory.c_str()) != 0) {
        finished = true;
        return;
    }
    const int folder = dirfd(cursor->dir);
    struct stat info {};
    // Where its group or everyone may write, or its owner is another, anyone
    // may have made a name there. An ACL that lets others write shows in
    // the group's bits, its mask.
    othersMayWrite = fstat(folder, &info) != 0 || (info.st_uid != 0 && info.st_uid != self) ||
                     (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    for (const std::string& name : kConfigurationNames) {
        // The name itself, and what a link there leads to.
        for (const int flags : {AT_SYMLINK_NOFOLLOW, 0}) {
            if (fstatat(folder, name.c_str(), &info, flags) == 0 && S_ISREG(info.st_mode)) {
                configurationFiles.emplace_back(info.st_dev, info.st_ino);
            }
        }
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

uid_t SyncFakeDeviceIterator::makerOf(mode_t mode, uid_t fileOwner, nlink_t links) const
{
    // No name of several tells which came first, nor who made it.
    return (S_ISREG(mode) || S_ISLNK(mode)) && links > 1 && othersMayWrite ? kUnknownMaker : fileOwner;
}

bool SyncFakeDeviceIterator::isConfigurationFile(dev_t device, ino_t inode) const
{
    return std::find(configurationFiles.begin(), configurationFiles.end(), std::make_pair(device, inode)) !=
           configurationFiles.end();
}

const SyncFakeDeviceIterator::Look* SyncFakeDeviceIterator::lookAt(const struct dirent& named)
{
    const bool link = named.d_type == DT_LNK;
    // Every other kind the listing tells is no device.
    if (named.d_type != DT_REG && !link && named.d_type != DT_UNKNOWN) {
        return nullptr;
    }
    if (const auto known = looked.find(named.d_ino); known != looked.end()) {
        // The same kind: the inode was not freed and taken again meanwhile.
        if (named.d_type == DT_UNKNOWN || (S_ISLNK(known->second.mode) == link)) {
            return &known->second;
        }
    }
    std::size_t& looks = link ? linkLooks : fileLooks;
    if (looks == (link ? kMostLinkLooks : kMostFileLooks)) {
        ++(link ? linksUnlooked : filesUnlooked);
        return nullptr;
    }
    ++looks;
    struct stat info {};
    // The name's own owner, whatever it leads to, and nothing opened.
    if (fstatat(dirfd(cursor->dir), named.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))) {
        return nullptr;
    }
    const Look look{info.st_mode, info.st_uid, info.st_nlink, info.st_dev, info.st_ino, stateHash(info)};
    // Kept for the other names of the file the listing told, where this
    // name still holds it.
    if (info.st_ino != named.d_ino) {
        unlisted = look;
        return &unlisted;
    }
    return &looked.insert_or_assign(named.d_ino, look).first->second;
}

SyncFakeDeviceIterator::Budget* SyncFakeDeviceIterator::take()
{
    const struct dirent& named = *cursor->entry;
    const char* name = named.d_name;
    if (!namedAsDevice(name)) {
        return nullptr;
    }
    const Look* look = lookAt(named);
    if (look == nullptr) {
        return nullptr;
    }
    if (S_ISREG(look->mode) && isConfigurationFile(look->device, look->inode)) {
        passOver(name, look->state, kConfigurationFileTold);
        return nullptr;
    }
    const uid_t madeBy = makerOf(look->mode, look->owner, look->links);
    const bool oursToo = madeBy == 0 || madeBy == self;
    Budget& budget = oursToo ? ours : others.try_emplace(madeBy, Budget{kMostOtherNames, kMostOtherBytes}).first->second;
    if (budget.full() || (!oursToo && allOthers.full())) {
        ++beyondBounds[madeBy];
        return nullptr;
    }
    ++budget.names;
    allOthers.names += oursToo ? 0 : 1;
    if (!oursToo && S_ISLNK(look->mode)) {
        passOver(name, look->state,
                 madeBy == kUnknownMaker
                     ? std::string("it leads through a hard link of a link, which others may have made")
                     : "it leads through a link of user " + std::to_string(madeBy) +
                           ", who is neither root nor this process's user");
        return nullptr;
    }
    // A link of root's or this user's to what is no regular file is no
    // device, and worth no line.
    if (dirCursor_readFile(cursor.get(), entry.get()) != 0 || entry->isRegularFile == 0) {
        return nullptr;
    }
    maker = madeBy;
    nameIsLink = S_ISLNK(look->mode);
    return &budget;
}

void SyncFakeDeviceIterator::spend(Budget& budget, std::size_t bytes)
{
    budget.bytes += bytes;
    if (&budget != &ours) {
        allOthers.bytes += bytes;
    }
}

bool SyncFakeDeviceIterator::accept(Budget& budget)
{
    const std::size_t state = stateHash(entry->status);
    const qxjsonconfig::FolderFile file(entry->path, qxjsonconfig::FolderFile::Access::readOnly);
    if (!file.isOpen()) {
        // The door tells a link it refused itself.
        if (!file.linkRefused()) {
            passOver(entry->name, state, file.whyNotOpen());
        }
        return false;
    }
    struct stat told {};
    const bool stated = fstat(file.fd(), &told) == 0;
    if (stated && isConfigurationFile(told.st_dev, told.st_ino)) {
        passOver(entry->name, state, kConfigurationFileTold);
        return false;
    }
    if (pass == Pass::readWrite && !mayWrite(file.fd())) {
        passOver(entry->name, state, "this process may not write it");
        return false;
    }
    const bool toldTooMuch = stated && static_cast<std::size_t>(told.st_size) > kMostBytes;
    std::string content;
    if (const int error = file.read(content, kMostBytes); error != 0) {
        // Refused by its size alone, it read nothing; otherwise it may
        // have read all it may.
        spend(budget, toldTooMuch ? 0 : kMostBytes + 1);
        passOver(entry->name, state,
                 error == EFBIG ? "it holds more than " + std::to_string(kMostBytes) + " bytes" : errorText(error));
        return false;
    }
    spend(budget, content.size());
    CppJson parsed;
    try {
        parsed.reset(cJSONUtils::parse(content));
    } catch (const std::exception&) {
        passOver(entry->name, state, "its text is not JSON");
        return false;
    }
    // Every property is a member of the one object: anything else would
    // fail the merge of every device.
    if (!cJSON_IsObject(parsed.get())) {
        passOver(entry->name, state, "its text is JSON but no object");
        return false;
    }
    for (const char* member : kStoredTexts) {
        // Found as the providers find it.
        const cJSON* text = cJSON_GetObjectItem(parsed.get(), member);
        if (cJSON_IsString(text) && strlen(text->valuestring) > kMostTextBytes) {
            passOver(entry->name, state,
                     std::string("its ") + member + " is longer than " + std::to_string(kMostTextBytes) + " bytes");
            return false;
        }
    }
    properties = std::move(parsed);
    // A file's name may have become one of several since it was looked at:
    // what the file opened tells is the last word.
    owner = nameIsLink || !stated ? maker : makerOf(told.st_mode, told.st_uid, told.st_nlink);
    return true;
}

void SyncFakeDeviceIterator::passOver(const char* name, std::size_t state, const std::string& why)
{
    PassedOver& files = passedOver[why];
    ++files.count;
    if (files.firstNames.size() < kNamesTold) {
        files.firstNames.emplace_back(name);
    }
    files.states += std::hash<std::string_view>{}(name) * 31 + state;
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
        const std::string names = qxjsonconfig::firstNamesOf(files.firstNames, files.count);
        // The names last, where a line too long for its room is cut.
        QXSDBG_PRINT(0x1000, "passing over %zu simulated-device files in %s: %s (%s)", files.count, folder.c_str(),
                     why.c_str(), names.c_str());
    }
    tellBeyondBounds(folder);
    tellUnlookedAt(folder);
}

void SyncFakeDeviceIterator::tellBeyondBounds(const std::string& folder) const
{
    if (beyondBounds.empty()) {
        return;
    }
    std::vector<std::pair<uid_t, std::size_t>> makers(beyondBounds.begin(), beyondBounds.end());
    std::stable_sort(makers.begin(), makers.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::size_t rest = 0;
    std::string whose;
    for (std::size_t i = 0; i < makers.size(); ++i) {
        rest += makers[i].second;
        if (i < kOwnersTold) {
            whose += (whose.empty() ? "" : ", ") + makerText(makers[i].first) + ": " + std::to_string(makers[i].second);
        }
    }
    if (makers.size() > kOwnersTold) {
        whose += " and " + std::to_string(makers.size() - kOwnersTold) + " more";
    }
    if (qxjsonconfig::firstTelling("simulated-device files beyond a pass's bounds in " + folder,
                                   std::to_string(rest) + " " + whose)) {
        QXSDBG_PRINT(0x1000,
                     "passing over %zu more simulated-device files in %s (%s): a pass reads no more than %zu files "
                     "and %zu bytes of root's and this process's user's, %zu and %zu of each other user's and of %s, "
                     "and %zu and %zu of all of those together",
                     rest, folder.c_str(), whose.c_str(), kMostOurNames, kMostOurBytes, kMostOtherNames,
                     kMostOtherBytes, makerText(kUnknownMaker).c_str(), kMostOthersNames, kMostOthersBytes);
    }
}

void SyncFakeDeviceIterator::tellUnlookedAt(const std::string& folder) const
{
    const std::size_t unlooked = filesUnlooked + linksUnlooked;
    if (unlooked == 0 || !qxjsonconfig::firstTelling("simulated-device files unlooked at in " + folder,
                                                     std::to_string(filesUnlooked) + " " +
                                                         std::to_string(linksUnlooked))) {
        return;
    }
    QXSDBG_PRINT(0x1000,
                 "passing over %zu more simulated-device files in %s without a look (%zu files, %zu links): a walk "
                 "looks at no more than %zu files, each once whatever its number of names, and %zu links",
                 unlooked, folder.c_str(), filesUnlooked, linksUnlooked, kMostFileLooks, kMostLinkLooks);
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
