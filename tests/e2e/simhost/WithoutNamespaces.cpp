// Runs a command on a machine where unshare() is refused, as on hosts that
// grant no namespaces, and succeeds when its exit status is the expected one.
//   simhost_without_namespaces STATUS COMMAND [ARG...]
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

// Forks a child that puts a seccomp filter on itself and then becomes the command, so the refusal
// also holds for whatever the command starts. The parent waits and returns 0 if the exit statuses
// agree, 1 if they differ or a signal ended the child, and 2 for wrong usage or a failed fork or
// wait. The child itself exits with 126 if the filter cannot be installed and 127 if the command
// cannot be run.
int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s STATUS COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  int expected = atoi(argv[1]);
  pid_t child = fork();
  if (child == 0) {
    // Jump offsets count from the next instruction: x86-64 skips one, over the first allow, and a
    // call other than unshare skips one, over the EPERM.
    struct sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog filter = {static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    // Without privileges the kernel accepts a filter only once no_new_privs is set, hence this
    // order.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
      perror("seccomp");
      _exit(126);
    }
    execv(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return 2;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != expected) {
    fprintf(stderr, "exit status %d, expected %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, expected);
    return 1;
  }
  return 0;
}
