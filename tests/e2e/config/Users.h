// The users of a simulated machine, as the configuration cases make them
// act: in processes of their own, through the opening program or setpriv.
#pragma once

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tamsa.h"

extern char** environ;

namespace confige2e {

inline constexpr uid_t kRoot = 0;
inline constexpr uid_t kNobody = 65534;
// The machine's "users" group, of which its group file lists no member.
inline constexpr gid_t kUsers = 100;

struct Opened {
    ViStatus status = VI_SUCCESS;
    std::string errors;  // the program's standard error, debug lines too
    bool killed = false;  // it had not ended in the time allowed
    std::chrono::milliseconds took{0};
};

// Whether the program printed the line, and how many times.
inline bool told(const Opened& opened, const std::string& line) {
    return opened.errors.find(line) != std::string::npos;
}

inline std::size_t timesTold(const Opened& opened, const std::string& line) {
    std::size_t count = 0;
    for (std::size_t at = opened.errors.find(line); at != std::string::npos; at = opened.errors.find(line, at + 1)) {
        ++count;
    }
    return count;
}

// Far above any open's time on a loaded machine: only a hang outlasts it.
inline constexpr std::chrono::seconds kOpenAllowed{60};

// A user of the simulated machine and its groups, the first its own.
struct User {
    uid_t uid;
    std::vector<gid_t> groups;
};

// In a child process: from root to the user, with the user's groups only.
inline bool become(const User& user) {
    return user.uid == kRoot || (setgroups(user.groups.size(), user.groups.data()) == 0 &&
                                 setgid(user.groups.front()) == 0 && setuid(user.uid) == 0);
}

// Whether the action, run as the user in a process of its own, succeeded.
inline bool as(const User& user, const std::function<bool()>& action) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(become(user) && action() ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the opening program's command in a process of its own, after the
// child's own preparation (none: nothing), and tells how its last open went;
// one that has not ended in the time allowed is killed.
inline Opened runOpener(const std::vector<std::string>& command, const std::function<bool()>& inChild = {},
                        std::chrono::milliseconds allowed = kOpenAllowed) {
    Opened opened;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        opened.status = -1;
        return opened;
    }
    std::vector<char*> argv;
    for (const std::string& a : command) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (inChild && !inChild()) {
            _exit(120);
        }
        execve(argv[0], argv.data(), environ);
        _exit(121);
    }
    close(pipeFds[1]);
    const auto start = std::chrono::steady_clock::now();
    char buffer[512];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + allowed -
                                                                                std::chrono::steady_clock::now());
        pollfd output{pipeFds[0], POLLIN, 0};
        const int ready = left.count() > 0 ? poll(&output, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            opened.killed = true;
            kill(child, SIGKILL);
            break;
        }
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        opened.errors.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    opened.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const std::string& name = command.back();
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        opened.status = -1;
    } else if (WEXITSTATUS(status) == 1) {
        // The program names each failed open with its status.
        const std::size_t at = opened.errors.find(name + ": 0x");
        opened.status = at == std::string::npos
                            ? -1
                            : static_cast<ViStatus>(std::stoul(opened.errors.substr(at + name.size() + 2), nullptr, 16));
    }
    return opened;
}

// Opens the name in a process of its own as the user.
inline Opened openAs(const User& user, const std::string& name) {
    return runOpener({CONFIG_OPEN_PROGRAM, name}, [&] { return become(user); });
}

inline Opened openAs(uid_t user, const std::string& name) { return openAs(User{user, {static_cast<gid_t>(user)}}, name); }

// Runs the command as the user through setpriv, with the groups given
// (none: "") besides its own, which the machine's group file need not list.
inline std::vector<std::string> asUser(uid_t user, const std::string& groups, const std::vector<std::string>& command) {
    std::vector<std::string> arguments{"/usr/bin/setpriv", "--reuid=" + std::to_string(user),
                                       "--regid=" + std::to_string(user),
                                       groups.empty() ? std::string("--clear-groups") : "--groups=" + groups};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
}

// The opening program as the user; as root, the program itself.
inline std::vector<std::string> openerAs(uid_t user, const std::string& groups, const std::string& name) {
    return user == kRoot ? std::vector<std::string>{CONFIG_OPEN_PROGRAM, name}
                         : asUser(user, groups, {CONFIG_OPEN_PROGRAM, name});
}

}  // namespace confige2e
