// Runs a piece of a test in a child process that ends through exit(), so
// that the process's exit handlers run there, and reports how the child
// ended and what it wrote to stdout and stderr.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace exitingchild {

struct Result {
    int status = 0;  // as waitpid reports it
    std::string output;

    bool exitedWithZero() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// `body` runs in the child and returns the child's exit status. The parent
// must not have loaded or registered anything the test is about.
template <class Body>
Result runAndExit(Body&& body) {
    Result result;
    int ends[2];
    if (pipe(ends) != 0) {
        result.status = -1;
        return result;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], 1);
        dup2(ends[1], 2);
        close(ends[0]);
        close(ends[1]);
        std::exit(body());
    }
    close(ends[1]);
    char chunk[512];
    for (ssize_t n; child > 0 && (n = read(ends[0], chunk, sizeof chunk)) > 0;) {
        result.output.append(chunk, static_cast<std::size_t>(n));
    }
    close(ends[0]);
    if (child < 0 || waitpid(child, &result.status, 0) != child) {
        result.status = -1;
    }
    return result;
}

}  // namespace exitingchild
