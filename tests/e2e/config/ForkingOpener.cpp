// Opens the resource name on a thread of its own; told (SIGUSR1) while that
// open is under way, it forks. The child waits to be told again, then opens
// the name itself and ends with 0 where that succeeded, 1 where it did not;
// the parent waits to be ended. Where its open ends before it is told, it
// ends with 3.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "tamsa.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    sigset_t told;
    sigemptyset(&told);
    sigaddset(&told, SIGUSR1);
    sigaddset(&told, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &told, nullptr);
    const char* const name = argv[1];
    std::thread([name] {
        ViSession vi = 0;
        if (tamsa_init(name, VI_FALSE, VI_FALSE, &vi) == VI_SUCCESS) {
            tamsa_close(vi);
        }
        kill(getpid(), SIGUSR2);
    }).detach();
    int signal = 0;
    sigwait(&told, &signal);
    if (signal != SIGUSR1) {
        return 3;
    }
    if (fork() == 0) {
        // However the case ends, this child does too.
        alarm(120);
        sigdelset(&told, SIGUSR2);
        sigwait(&told, &signal);
        ViSession vi = 0;
        const ViStatus status = tamsa_init(name, VI_FALSE, VI_FALSE, &vi);
        if (status == VI_SUCCESS) {
            tamsa_close(vi);
        } else {
            std::fprintf(stderr, "child: %s 0x%08X\n", name, static_cast<unsigned>(status));
        }
        _exit(status == VI_SUCCESS ? 0 : 1);
    }
    for (;;) {
        pause();
    }
}
