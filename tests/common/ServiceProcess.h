// The web service program (platform/tamsawebs, named by TAMSAWEBS_PROGRAM)
// in a process of its own, serving until the object goes. The test process
// starts no thread for it, so a child it forks later is forked from a
// process without further threads.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace serviceprocess {

class ServiceProcess {
public:
    // The program's options ("--address", "--device", "--scenario" ...).
    explicit ServiceProcess(const std::vector<std::string>& options) {
        const char* program = std::getenv("TAMSAWEBS_PROGRAM");
        int pipeFds[2];
        if (program == nullptr || pipe(pipeFds) != 0)
            return;
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const std::string& option : options)
            argv.push_back(const_cast<char*>(option.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(pipeFds[1], STDOUT_FILENO);
            close(pipeFds[0]);
            close(pipeFds[1]);
            execv(program, argv.data());
            _exit(127);
        }
        close(pipeFds[1]);
        out_ = fdopen(pipeFds[0], "r");
        char line[128] = "";
        if (pid_ > 0 && out_ != nullptr && std::fgets(line, sizeof line, out_) != nullptr)
            firstLine_ = line;
    }
    ~ServiceProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        if (out_ != nullptr)
            std::fclose(out_);
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // What the program wrote first: that it listens, or nothing.
    const std::string& firstLine() const { return firstLine_; }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    std::string firstLine_;
};

}  // namespace serviceprocess
