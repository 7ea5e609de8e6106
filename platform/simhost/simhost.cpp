// simhost: runs a command inside a simulated machine.
//
//   simhost [--scenario FILE] [--libdir DIR] [--] COMMAND [ARG...]
//
// It enters private mount and network namespaces (and a user namespace when
// not root), makes / private, covers /sys/class, /proc/driver and /var/lib
// with tmpfs (creating /var/lib/tamsa), brings lo up, writes the trees the
// drivers would publish from the scenario, puts the stand-ins' folder on
// LD_LIBRARY_PATH and simdrv on LD_PRELOAD with the scenario, and executes
// the command, whose exit status becomes simhost's.
//
// Scenario statements of the machine (see simscenario/Scenario.h for the
// syntax and the value forms):
//   qx.device DEVICE                      a device directory under /proc/driver/qx
//   qx.interface DEVICE DIRECTORY VALUE   an interface directory of DEVICE whose
//                                         "interfacePath" holds VALUE (no line feed)
//   qx.busProperty DEVICE NAME VALUE      a file of DEVICE's "busProperties"
//   qx.deviceProperty DEVICE NAME VALUE   a file of DEVICE's "deviceProperties"
//   dir PATH                              a directory below one of the covered roots
//   file PATH VALUE                       a file below one of the covered roots
//   link PATH TARGET                      a symbolic link at PATH to the absolute
//                                         TARGET, both below the covered roots; the
//                                         parents of PATH are made, TARGET need not
//                                         exist (dangling links are test cases)
//   simdrv.device PATH KIND [OPTIONS]     a simulated device node, served by simdrv
//   simdrv.signal FILE FIRST PERIOD [COUNT [EDGE]]
//                                         an input signal on a 410 terminal file of
//                                         such a node, as sim_410_signal gives it
//   include FILE                          the statements of another scenario file
//
// Exit status: kNoMachine (77) when the namespaces or mounts cannot be had,
// with the reason on stderr; 2 for a usage or scenario error.
//
// In a sanitizer build simhost itself carries the sanitizer runtime and puts
// it ahead of simdrv on LD_PRELOAD, since the runtime must come first; a
// command that is not built with the sanitizer then runs with it too (give
// such a command ASAN_OPTIONS=detect_leaks=0 where its own leaks would count).
#include <arpa/inet.h>
#include <fcntl.h>
#include <link.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "simscenario/Scenario.h"

#ifndef SIMHOST_PLATFORM_LIBDIR
#define SIMHOST_PLATFORM_LIBDIR ""
#endif

namespace {

constexpr int kNoMachine = 77;
constexpr int kUsage = 2;
const char* const kRoots[] = {"/sys/class", "/proc/driver", "/var/lib"};
const std::string kQxRoot = "/proc/driver/qx";

[[noreturn]] void noMachine(const std::string& why) {
  fprintf(stderr, "simhost: no simulated machine here: %s\n", why.c_str());
  exit(kNoMachine);
}

[[noreturn]] void usageError(const std::string& why) {
  fprintf(stderr, "simhost: %s\n", why.c_str());
  exit(kUsage);
}

std::string errnoText(const std::string& what) { return what + ": " + strerror(errno); }

bool writeFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0;
}

bool makeDirectories(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos < path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// One path component: no slash, not empty, not "." or "..".
bool isComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// A path below one of the covered roots, without "." or ".." components,
// so a scenario never writes into the real machine.
bool isCovered(const std::string& path) {
  bool below = false;
  for (const char* root : kRoots) {
    std::string prefix = std::string(root) + "/";
    if (path.compare(0, prefix.size(), prefix) == 0 && path.size() > prefix.size()) below = true;
  }
  if (!below) return false;
  size_t pos = 1;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    if (!isComponent(path.substr(pos, end - pos))) return false;
    pos = end + 1;
  }
  return true;
}

class Machine {
 public:
  using Handler = std::function<bool(const simscenario::Statement&, std::string&)>;

  Machine() {
    handlers["qx.device"] = [this](const simscenario::Statement& s, std::string& error) {
      return arity(s, 1, error) && device(s.words[0], error);
    };
    handlers["qx.interface"] = [this](const simscenario::Statement& s, std::string& error) {
      if (!arity(s, 3, error) || !device(s.words[0], error) || !component(s, s.words[1], error)) return false;
      std::string dir = kQxRoot + "/" + s.words[0] + "/deviceInterfaces/" + s.words[1];
      std::string bytes;
      return simscenario::decodeValue(s, s.words[2], bytes, error) && directory(dir, error) &&
             file(dir + "/interfacePath", bytes, error);
    };
    handlers["qx.busProperty"] = [this](const simscenario::Statement& s, std::string& error) {
      return property(s, "busProperties", error);
    };
    handlers["qx.deviceProperty"] = [this](const simscenario::Statement& s, std::string& error) {
      return property(s, "deviceProperties", error);
    };
    handlers["dir"] = [](const simscenario::Statement& s, std::string& error) {
      return arity(s, 1, error) && covered(s, s.words[0], error) && directory(s.words[0], error);
    };
    handlers["file"] = [](const simscenario::Statement& s, std::string& error) {
      std::string bytes;
      if (!arity(s, 2, error) || !covered(s, s.words[0], error) ||
          !simscenario::decodeValue(s, s.words[1], bytes, error))
        return false;
      std::string parent = s.words[0].substr(0, s.words[0].rfind('/'));
      return directory(parent, error) && file(s.words[0], bytes, error);
    };
    handlers["link"] = [](const simscenario::Statement& s, std::string& error) {
      if (!arity(s, 2, error) || !covered(s, s.words[0], error) || !covered(s, s.words[1], error)) return false;
      std::string parent = s.words[0].substr(0, s.words[0].rfind('/'));
      if (!directory(parent, error)) return false;
      if (symlink(s.words[1].c_str(), s.words[0].c_str()) == 0) return true;
      error = errnoText(s.words[0]);
      return false;
    };
    // Served by simdrv in the command's process.
    handlers["simdrv.device"] = [](const simscenario::Statement& s, std::string& error) {
      if (s.words.size() >= 2) return true;
      error = "line " + std::to_string(s.line) + ": simdrv.device PATH KIND [OPTIONS]";
      return false;
    };
    handlers["simdrv.signal"] = [](const simscenario::Statement& s, std::string& error) {
      if (s.words.size() >= 3 && s.words.size() <= 5) return true;
      error = "line " + std::to_string(s.line) + ": simdrv.signal FILE FIRST PERIOD [COUNT [EDGE]]";
      return false;
    };
  }

  // Checks every statement's keyword before anything is changed.
  bool check(const std::vector<simscenario::Statement>& statements, std::string& error) const {
    for (const auto& s : statements) {
      if (!handlers.count(s.keyword)) {
        error = "line " + std::to_string(s.line) + ": unknown statement " + s.keyword;
        return false;
      }
    }
    return true;
  }

  bool apply(const std::vector<simscenario::Statement>& statements, std::string& error) {
    for (const auto& s : statements)
      if (!handlers.at(s.keyword)(s, error)) return false;
    return true;
  }

 private:
  static bool arity(const simscenario::Statement& s, size_t n, std::string& error) {
    if (s.words.size() == n) return true;
    error = "line " + std::to_string(s.line) + ": " + s.keyword + " takes " + std::to_string(n) + " words";
    return false;
  }
  static bool component(const simscenario::Statement& s, const std::string& name, std::string& error) {
    if (isComponent(name)) return true;
    error = "line " + std::to_string(s.line) + ": not a file name: " + name;
    return false;
  }
  static bool covered(const simscenario::Statement& s, const std::string& path, std::string& error) {
    if (isCovered(path)) return true;
    error = "line " + std::to_string(s.line) + ": not below /sys/class, /proc/driver or /var/lib: " + path;
    return false;
  }
  static bool directory(const std::string& path, std::string& error) {
    if (makeDirectories(path)) return true;
    error = errnoText(path);
    return false;
  }
  static bool file(const std::string& path, const std::string& bytes, std::string& error) {
    if (writeFile(path, bytes)) return true;
    error = errnoText(path);
    return false;
  }
  bool device(const std::string& name, std::string& error) {
    if (!isComponent(name)) {
      error = "not a device directory name: " + name;
      return false;
    }
    std::string dir = kQxRoot + "/" + name;
    return directory(dir + "/busProperties", error) && directory(dir + "/deviceProperties", error) &&
           directory(dir + "/deviceInterfaces", error);
  }
  bool property(const simscenario::Statement& s, const char* group, std::string& error) {
    std::string bytes;
    if (!arity(s, 3, error) || !device(s.words[0], error) || !component(s, s.words[1], error) ||
        !simscenario::decodeValue(s, s.words[2], bytes, error))
      return false;
    return file(kQxRoot + "/" + s.words[0] + "/" + group + "/" + s.words[1], bytes, error);
  }

  std::map<std::string, Handler> handlers;
};

void writeProcFile(const char* path, const std::string& text) {
  if (!writeFile(path, text)) noMachine(errnoText(path));
}

void enterNamespaces() {
  uid_t uid = getuid();
  gid_t gid = getgid();
  int flags = CLONE_NEWNS | CLONE_NEWNET;
  if (geteuid() != 0) flags |= CLONE_NEWUSER;
  if (unshare(flags) != 0) noMachine(errnoText(flags & CLONE_NEWUSER ? "unshare(user, mount, net)" : "unshare(mount, net)"));
  if (flags & CLONE_NEWUSER) {
    writeProcFile("/proc/self/setgroups", "deny");
    writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) noMachine(errnoText("making / private"));
  for (const char* root : kRoots) {
    struct stat info;
    if (stat(root, &info) != 0 || !S_ISDIR(info.st_mode)) noMachine(std::string("no directory ") + root + " to cover");
    if (mount("tmpfs", root, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
      noMachine(errnoText(std::string("tmpfs over ") + root));
  }
  if (mkdir("/var/lib/tamsa", 0755) != 0) noMachine(errnoText("/var/lib/tamsa"));
}

void bringLoopbackUp() {
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) noMachine(errnoText("socket"));
  struct ifreq request {};
  strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(sock, SIOCGIFFLAGS, &request) != 0) noMachine(errnoText("lo flags"));
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  if (ioctl(sock, SIOCSIFFLAGS, &request) != 0) noMachine(errnoText("bringing lo up"));
  close(sock);
}

// A sanitizer runtime that this program carries must come first in the
// command's library list too, ahead of the preloaded simdrv.
std::string sanitizerRuntime() {
  std::string found;
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) {
        const char* name = info->dlpi_name;
        if (name && (strstr(name, "/libasan.so") || strstr(name, "/libtsan.so"))) {
          *static_cast<std::string*>(data) = name;
          return 1;
        }
        return 0;
      },
      &found);
  return found;
}

void prependEnv(const char* name, const std::string& value, char separator) {
  const char* old = getenv(name);
  std::string text = value;
  if (old && *old) text += separator + std::string(old);
  setenv(name, text.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenarioPath;
  std::string libdir = SIMHOST_PLATFORM_LIBDIR;
  int first = 1;
  for (; first < argc; ++first) {
    std::string arg = argv[first];
    if (arg == "--") {
      ++first;
      break;
    }
    if ((arg == "--scenario" || arg == "--libdir") && first + 1 < argc) {
      (arg == "--scenario" ? scenarioPath : libdir) = argv[++first];
      continue;
    }
    if (arg.rfind("--", 0) == 0) usageError("unknown option " + arg);
    break;
  }
  if (first >= argc) usageError("usage: simhost [--scenario FILE] [--libdir DIR] [--] COMMAND [ARG...]");

  std::vector<simscenario::Statement> statements;
  Machine machine;
  std::string error;
  if (!scenarioPath.empty()) {
    char resolved[PATH_MAX];
    if (!realpath(scenarioPath.c_str(), resolved)) usageError(errnoText(scenarioPath));
    scenarioPath = resolved;
    if (!simscenario::load(scenarioPath, statements, error) || !machine.check(statements, error))
      usageError(error);
  }
  std::string simdrv = libdir + "/libsimdrv.so.1";
  if (libdir.empty() || access(simdrv.c_str(), R_OK) != 0) usageError(errnoText("simdrv at " + simdrv));

  enterNamespaces();
  bringLoopbackUp();
  if (!machine.apply(statements, error)) usageError("scenario: " + error);

  prependEnv("LD_LIBRARY_PATH", libdir, ':');
  std::string preload = simdrv;
  std::string runtime = sanitizerRuntime();
  if (!runtime.empty()) preload = runtime + ":" + preload;
  prependEnv("LD_PRELOAD", preload, ':');
  if (!scenarioPath.empty()) setenv("SIMDRV_SCENARIO", scenarioPath.c_str(), 1);
  else unsetenv("SIMDRV_SCENARIO");

  execvp(argv[first], argv + first);
  fprintf(stderr, "simhost: %s: %s\n", argv[first], strerror(errno));
  return 127;
}
