// Who may reach a path, as text that tells two apart: its owner, group,
// mode bits and access ACL, or "missing".
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <string>

namespace configtest {

inline std::string accessOf(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return "missing";
    }
    std::string acl(256, '\0');
    const ssize_t size = lgetxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size());
    acl.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    return std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid) + " " + std::to_string(info.st_mode & 0777) +
           " acl " + testing::PrintToString(acl);
}

}  // namespace configtest
