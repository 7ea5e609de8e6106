// Runs a piece of a test in a child process that ends through exit(), so
// that the process's exit handlers run there, and reports how the child
// ended and what it wrote to stdout and stderr.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "common/WaitedToRun.h"

namespace exitingchild {

struct Result {
    int status = 0;  // as waitpid reports it
    std::string output;
    // From the fork's return in the parent to the child's end: the copy
    // of the parent's memory, slow under a thread checker, is not the
    // child's doing.
    std::chrono::milliseconds took{0};
    // Killed because it had not ended in the time allowed.
    bool killed = false;
    // What the fork itself took in the parent, its handlers included; and
    // that less what the forking thread waited to be run meanwhile.
    std::chrono::milliseconds forkTook{0};
    std::chrono::milliseconds forkOwnTime{0};

    bool exitedWithZero() const { return exitedWith(0); }
    bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// `body` runs in a child made by `makeChild` (fork, or _Fork, which runs no
// fork handlers) and returns the child's exit status. A child that has not
// ended `limit` after the fork returned is killed. The parent must not have loaded
// or registered anything the test is about. `inParent`, where given, runs
// in the parent as soon as the fork has returned there, while the child
// runs.
template <class Body>
Result runAndExitWithin(std::chrono::milliseconds limit, Body&& body, pid_t (*makeChild)() = fork,
                        const std::function<void()>& inParent = {}) {
    Result result;
    int ends[2];
    if (pipe(ends) != 0) {
        result.status = -1;
        return result;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const waitedtorun::OwnTime forkOwnTime;
    const auto forking = std::chrono::steady_clock::now();
    const pid_t child = makeChild();
    const auto start = std::chrono::steady_clock::now();
    result.forkTook = std::chrono::duration_cast<std::chrono::milliseconds>(start - forking);
    if (child == 0) {
        dup2(ends[1], 1);
        dup2(ends[1], 2);
        close(ends[0]);
        close(ends[1]);
        std::exit(body());
    }
    close(ends[1]);
    // Read in the parent alone: a child of a process with threads allocates
    // nothing before its body.
    result.forkOwnTime = forkOwnTime.sinceStart();
    if (child > 0 && inParent) {
        inParent();
    }
    const auto deadline = start + limit;
    char chunk[512];
    for (;;) {
        if (child < 0) {
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{ends[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) == 0) {
            kill(child, SIGKILL);
            result.killed = true;
            break;
        }
        const ssize_t n = read(ends[0], chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        result.output.append(chunk, static_cast<std::size_t>(n));
    }
    close(ends[0]);
    if (child < 0 || waitpid(child, &result.status, 0) != child) {
        result.status = -1;
    }
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return result;
}

// The same, but the child runs `body` only once `inParent` has returned in
// the parent: it waits for the parent's word.
template <class Body>
Result runOnceToldWithin(std::chrono::milliseconds limit, Body&& body, const std::function<void()>& inParent) {
    int go[2];
    if (pipe(go) != 0) {
        Result result;
        result.status = -1;
        return result;
    }
    Result result = runAndExitWithin(
        limit,
        [&] {
            close(go[1]);
            char any = 0;
            return read(go[0], &any, 1) == 1 ? body() : 2;
        },
        fork,
        [&] {
            close(go[0]);
            inParent();
            const char any = 'G';
            if (write(go[1], &any, 1) != 1) {
                std::printf("the child was not told to go on\n");
            }
            close(go[1]);
        });
    return result;
}

// The same without a limit.
template <class Body>
Result runAndExit(Body&& body) {
    return runAndExitWithin(std::chrono::hours(24), static_cast<Body&&>(body));
}

}  // namespace exitingchild
