// A program run in a process of its own, in the same simulated machine,
// with a few variables of its environment replaced.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace testprocess {

// Runs a program with the arguments in a process of its own (in the same
// simulated machine) and returns its exit status, -1 when it did not exit.
// Each of variables ("NAME=value") is added to its environment, in place
// of an inherited one of that name.
inline int runProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& variables = {}) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string inherited = *e;
        bool replaced = false;
        for (const std::string& v : variables) {
            replaced = replaced || inherited.compare(0, v.find('=') + 1, v, 0, v.find('=') + 1) == 0;
        }
        if (!replaced) {
            envp.push_back(*e);
        }
    }
    for (const std::string& v : variables) {
        envp.push_back(const_cast<char*>(v.c_str()));
    }
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace testprocess
