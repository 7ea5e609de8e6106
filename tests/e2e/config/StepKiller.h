// Runs a program and kills it before its k-th change to the files of one
// folder, as a power cut or a kill -9 would stop it between two system
// calls, or holds it there, or before every change, while something else
// happens. A seccomp filter makes the kernel hold each call that can change
// a file (writes, truncations, syncs, creations, removals, renames, links,
// and changes of owner, mode or ACL) until this process has looked at it;
// calls on other files go on at once.
#pragma once

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace confige2e {

struct StepRun {
    bool killed = false;  // before the step; otherwise it ran to its end
    int status = -1;      // the exit status when it was not killed
    unsigned changes = 0; // the changes it made, when it was not killed
};

namespace stepkiller {

// Calls that take a descriptor of the file they change first.
inline constexpr long kDescriptorCalls[] = {SYS_write,     SYS_pwrite64,        SYS_writev,   SYS_pwritev,
                                            SYS_pwritev2,  SYS_ftruncate,       SYS_fsync,    SYS_fdatasync,
                                            SYS_fallocate, SYS_sync_file_range, SYS_fchmod,   SYS_fchown,
                                            SYS_fsetxattr, SYS_fremovexattr};
// Calls that name what they change, with the argument positions of the
// directory descriptor (-1: the working directory) and of the paths.
struct PathCall {
    long number;
    int directory;
    int path;
    int directory2;
    int path2;  // -1: none
};
inline constexpr PathCall kPathCalls[] = {
    {SYS_truncate, -1, 0, -1, -1},  {SYS_unlink, -1, 0, -1, -1},        {SYS_unlinkat, 0, 1, -1, -1},
    {SYS_rename, -1, 0, -1, 1},     {SYS_renameat, 0, 1, 2, 3},         {SYS_renameat2, 0, 1, 2, 3},
    {SYS_link, -1, 0, -1, 1},       {SYS_linkat, 0, 1, 2, 3},           {SYS_symlink, -1, 1, -1, -1},
    {SYS_symlinkat, 1, 2, -1, -1},  {SYS_mknod, -1, 0, -1, -1},         {SYS_mknodat, 0, 1, -1, -1},
    {SYS_creat, -1, 0, -1, -1},     {SYS_mkdir, -1, 0, -1, -1},         {SYS_mkdirat, 0, 1, -1, -1},
    {SYS_chmod, -1, 0, -1, -1},     {SYS_fchmodat, 0, 1, -1, -1},       {SYS_chown, -1, 0, -1, -1},
    {SYS_lchown, -1, 0, -1, -1},    {SYS_fchownat, 0, 1, -1, -1},       {SYS_setxattr, -1, 0, -1, -1},
    {SYS_lsetxattr, -1, 0, -1, -1}, {SYS_removexattr, -1, 0, -1, -1},   {SYS_lremovexattr, -1, 0, -1, -1},
};
// Opens change the file only when they create or truncate it.
inline constexpr long kOpenCalls[] = {SYS_open, SYS_openat};

inline std::vector<sock_filter> filterProgram() {
    std::vector<long> numbers(std::begin(kDescriptorCalls), std::end(kDescriptorCalls));
    for (const PathCall& call : kPathCalls) {
        numbers.push_back(call.number);
    }
    numbers.insert(numbers.end(), std::begin(kOpenCalls), std::end(kOpenCalls));
    std::vector<sock_filter> program;
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const auto remaining = static_cast<unsigned char>(numbers.size() - i);
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(numbers[i]), remaining, 0));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    return program;
}

inline std::string linkTarget(const std::string& link) {
    char target[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// A string in the stopped process's memory.
inline std::string stringAt(pid_t pid, std::uint64_t address) {
    const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    if (mem < 0) {
        return text;
    }
    char chunk[256];
    while (text.size() < PATH_MAX) {
        // Never across a page end, which may be the end of the mapping.
        const std::size_t room = 4096 - (address % 4096);
        const ssize_t n = pread(mem, chunk, std::min(room, sizeof chunk), static_cast<off_t>(address));
        if (n <= 0) {
            break;
        }
        const void* nul = std::memchr(chunk, '\0', static_cast<std::size_t>(n));
        if (nul != nullptr) {
            text.append(chunk, static_cast<const char*>(nul) - chunk);
            break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
        address += static_cast<std::uint64_t>(n);
    }
    close(mem);
    return text;
}

inline std::string pathOf(pid_t pid, const seccomp_data& call, int directory, int path) {
    const std::string name = stringAt(pid, call.args[path]);
    if (!name.empty() && name[0] == '/') {
        return name;
    }
    const std::string proc = "/proc/" + std::to_string(pid);
    const int fd = directory < 0 ? AT_FDCWD : static_cast<int>(call.args[directory]);
    return linkTarget(fd == AT_FDCWD ? proc + "/cwd" : proc + "/fd/" + std::to_string(fd)) + "/" + name;
}

inline bool inFolder(const std::string& path, const std::string& folder) {
    return path == folder || path.compare(0, folder.size() + 1, folder + "/") == 0;
}

// A held call: its number and what it changes, by path.
struct HeldCall {
    long number = -1;
    std::string path;   // the file a descriptor names, or the path it names
    std::string path2;  // a rename's or a link's second path; empty: none
    bool changes = false;  // an open that neither creates nor truncates does not
};

inline HeldCall heldCall(pid_t pid, const seccomp_data& call) {
    HeldCall held;
    held.number = call.nr;
    for (const long n : kDescriptorCalls) {
        if (n == held.number) {
            const std::string fd = std::to_string(static_cast<int>(call.args[0]));
            held.path = linkTarget("/proc/" + std::to_string(pid) + "/fd/" + fd);
            held.changes = true;
            return held;
        }
    }
    for (const PathCall& c : kPathCalls) {
        if (c.number == held.number) {
            held.path = pathOf(pid, call, c.directory, c.path);
            if (c.path2 >= 0) {
                held.path2 = pathOf(pid, call, c.directory2, c.path2);
            }
            held.changes = true;
            return held;
        }
    }
    const bool at = held.number == SYS_openat;
    const auto flags = static_cast<int>(call.args[at ? 2 : 1]);
    held.path = pathOf(pid, call, at ? 0 : -1, at ? 1 : 0);
    held.changes = (flags & (O_CREAT | O_TRUNC)) != 0;
    return held;
}

// Whether the held call changes a file of the folder.
inline bool changesFolder(const HeldCall& held, const std::string& folder) {
    return held.changes && (inFolder(held.path, folder) || (!held.path2.empty() && inFolder(held.path2, folder)));
}

inline void sendDescriptor(int socket, int fd) {
    char data = 0;
    iovec part{&data, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fd)] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof fd);
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    (void)!sendmsg(socket, &message, 0);
}

inline int receiveDescriptor(int socket) {
    char data = 0;
    iovec part{&data, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(socket, &message, 0) <= 0) {
        return -1;
    }
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) {
        return -1;
    }
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

}  // namespace stepkiller

namespace stepkiller {

// Holds every change, not one.
inline constexpr unsigned kEveryStep = 0;

// Runs the program and holds its step-th change to the folder's files,
// counting from 1, while whileHeld runs; then kills it there, or lets it go
// on to its end. Where othersGoOn, whileHeld runs on a thread of its own
// while the calls of the program's other threads and children go on.
inline StepRun runHoldingStep(const std::vector<std::string>& arguments, const std::string& folder, unsigned step,
                              const std::function<void(const HeldCall&)>& whileHeld, bool kill,
                              bool othersGoOn = false) {
    StepRun run;
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        return run;
    }
    std::vector<char*> argv;
    for (const std::string& a : arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const std::vector<sock_filter> program = filterProgram();
    const sock_fprog filter{static_cast<unsigned short>(program.size()), const_cast<sock_filter*>(program.data())};

    const pid_t child = fork();
    if (child == 0) {
        close(sockets[0]);
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
            _exit(120);
        }
        const long listener = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter);
        if (listener < 0) {
            _exit(121);
        }
        sendDescriptor(sockets[1], static_cast<int>(listener));
        close(static_cast<int>(listener));
        close(sockets[1]);
        execve(argv[0], argv.data(), environ);
        _exit(122);
    }
    close(sockets[1]);
    const int listener = child > 0 ? receiveDescriptor(sockets[0]) : -1;
    close(sockets[0]);

    const auto answer = [&](std::uint64_t id) {
        seccomp_notif_resp response{};
        response.id = id;
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        (void)ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
    };
    unsigned seen = 0;
    std::thread aside;
    std::atomic<bool> asideDone{false};
    std::uint64_t heldAside = 0;
    while (listener >= 0) {
        if (aside.joinable() && asideDone.load()) {
            aside.join();
            answer(heldAside);
        }
        pollfd waiting{listener, POLLIN, 0};
        const int ready = poll(&waiting, 1, aside.joinable() ? 10 : -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (ready == 0) {
            continue;
        }
        if ((waiting.revents & POLLIN) == 0) {
            break;  // the program has ended
        }
        seccomp_notif held{};
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &held) != 0) {
            continue;  // it ended while the call was held
        }
        const HeldCall call = heldCall(static_cast<pid_t>(held.pid), held.data);
        if (changesFolder(call, folder) && (++seen == step || step == kEveryStep)) {
            if (othersGoOn && !kill && step != kEveryStep) {
                heldAside = held.id;
                aside = std::thread([&, call] {
                    if (whileHeld) {
                        whileHeld(call);
                    }
                    asideDone = true;
                });
                continue;
            }
            if (whileHeld) {
                whileHeld(call);
            }
            if (kill) {
                ::kill(child, SIGKILL);
                run.killed = true;
                break;
            }
        }
        answer(held.id);
    }
    if (aside.joinable()) {
        aside.join();
    }
    if (listener >= 0) {
        close(listener);
    }
    if (!run.killed) {
        run.changes = seen;
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    return run;
}

// The action before a held call, whichever call it is.
inline std::function<void(const HeldCall&)> anyCall(const std::function<void()>& action) {
    if (!action) {
        return {};
    }
    return [action](const HeldCall&) { action(); };
}

}  // namespace stepkiller

// Runs the program (arguments[0] is its path) and kills it right before
// its step-th change to the folder's files, counting from 1; whileHeld runs
// first, while the program waits for that change. A program that makes
// fewer changes runs to its end.
inline StepRun runKilledBeforeStep(const std::vector<std::string>& arguments, const std::string& folder,
                                   unsigned step, const std::function<void()>& whileHeld = {}) {
    return stepkiller::runHoldingStep(arguments, folder, step, stepkiller::anyCall(whileHeld), true);
}

// The same, but the program goes on to its end once whileHeld is done.
inline StepRun runHeldBeforeStep(const std::vector<std::string>& arguments, const std::string& folder, unsigned step,
                                 const std::function<void()>& whileHeld) {
    return stepkiller::runHoldingStep(arguments, folder, step, stepkiller::anyCall(whileHeld), false);
}

// The same, with every other call of the program's threads and children
// going on while that one is held.
inline StepRun runHeldBeforeStepAlone(const std::vector<std::string>& arguments, const std::string& folder,
                                      unsigned step, const std::function<void()>& whileHeld) {
    return stepkiller::runHoldingStep(arguments, folder, step, stepkiller::anyCall(whileHeld), false, true);
}

// The program runs to its end, with whileHeld run before each of its
// changes to the folder's files, as someone who acts between any two of
// them would.
inline StepRun runHeldBeforeEveryStep(const std::vector<std::string>& arguments, const std::string& folder,
                                      const std::function<void()>& whileHeld) {
    return stepkiller::runHoldingStep(arguments, folder, stepkiller::kEveryStep, stepkiller::anyCall(whileHeld),
                                      false);
}

// The same, with whileHeld told which call is held and what it changes.
inline StepRun runHeldBeforeEveryCall(const std::vector<std::string>& arguments, const std::string& folder,
                                      const std::function<void(const stepkiller::HeldCall&)>& whileHeld) {
    return stepkiller::runHoldingStep(arguments, folder, stepkiller::kEveryStep, whileHeld, false);
}

}  // namespace confige2e
