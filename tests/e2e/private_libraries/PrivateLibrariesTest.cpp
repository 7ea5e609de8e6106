// A copy of the built library laid out as an install lays it out: the
// library in a folder, and its HTTP and TLS libraries in the folder "tamsa"
// beside it. Each case opens "sync://127.0.0.2/system" in a child process
// of its own, since the library keeps what it loaded; the child reports the
// statuses, the files its two libraries were loaded from and whether it ran
// in secure-execution mode.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <grp.h>
#include <link.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <tamsa.h>

#include "tamsawebs/WebService.h"

// One program plays two roles here. As the test it builds a temporary install layout, starts a
// child on it and compares the child's report with the values a table row expects. As the child,
// started with --probe, it loads the library copy, calls it and prints short lines that each begin
// with a keyword. runChild joins the two: it sets up environment and user, reads the child's
// output through a pipe and has parse turn it into a Report. The web service and, for the second
// group of cases, the recording proxy live in the parent, so both must be up before the child
// starts and stay until it ends.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kResource = "sync://127.0.0.2/system";
constexpr const char* kTlsLibrary = "libqxsslinit.so.13";
constexpr const char* kHttpLibrary = "libcurlport.so.13";
// The literal is too large for a signed 32-bit int and is therefore unsigned; the cast gives it
// the type the library returns, so that it compares equal to the status parse rebuilds from the
// printed number.
constexpr ViStatus kCommunicationFailure = static_cast<ViStatus>(0xBFFA4068);
// runChild uses this number as the group id as well as the user id.
constexpr uid_t kNobody = 65534;

// ---- The child: loads the copy, opens the resource, tells what it loaded.

int probe(const char* folder, const char* library) {
    // Printed before anything can fail, so the parent learns the mode even when loading does not
    // work. The kernel sets AT_SECURE to non-zero when the exec gained privilege.
    std::printf("secure %lu\n", getauxval(AT_SECURE));
    // The folder has to be entered before dlopen, because a relative name such as
    // lib/libtamsa.so.1 is resolved against the working directory.
    if (chdir(folder) != 0) {
        std::printf("chdir %s\n", std::strerror(errno));
        return 2;
    }
    // The handle is never closed: the copy must still be loaded when the walk over the loaded
    // objects below looks for the libraries it brought in.
    void* tamsa = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (tamsa == nullptr) {
        std::printf("dlopen %s\n", dlerror());
        return 2;
    }
    // A relative name the library was found by no longer leads to it.
    if (chdir("/") != 0) {
        return 2;
    }
    // decltype does not evaluate its operand, so the header supplies only the signature, and the
    // call goes to the copy opened above.
    const auto init = reinterpret_cast<decltype(&tamsa_init)>(dlsym(tamsa, "tamsa_init"));
    const auto getTime = reinterpret_cast<decltype(&tamsa_GetTime)>(dlsym(tamsa, "tamsa_GetTime"));
    const auto closeSession = reinterpret_cast<decltype(&tamsa_close)>(dlsym(tamsa, "tamsa_close"));
    if (init == nullptr || getTime == nullptr || closeSession == nullptr) {
        return 2;
    }
    ViSession vi = 0;
    const ViStatus status = init(kResource, VI_FALSE, VI_FALSE, &vi);
    std::printf("init %ld\n", static_cast<long>(status));
    // VISA statuses above zero are warnings and still come with a session. After a failure no
    // "time" line is printed, which leaves Report::time empty.
    if (status >= VI_SUCCESS) {
        ViUInt32 seconds = 0, nanoseconds = 0;
        ViUInt16 fraction = 0;
        const ViStatus read = getTime(vi, &seconds, &nanoseconds, &fraction);
        std::printf("time %ld %lu\n", static_cast<long>(read), static_cast<unsigned long>(seconds));
        closeSession(vi);
    }
    // Walked only after the calls, since a case may expect that a failed init leaves neither
    // library loaded. Returning 0 from the callback keeps the walk going.
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void*) {
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            // For a name without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole
            // name is kept.
            const std::string base = name.substr(name.rfind('/') + 1);
            if (base == kTlsLibrary || base == kHttpLibrary) {
                std::printf("loaded %s\n", name.c_str());
            }
            return 0;
        },
        nullptr);
    // A failed init still ends with 0, because its status is already in the report; 2 is for a
    // child that could not get as far as calling the library.
    return 0;
}

// ---- The parent.

enum class Beside { nothing, forUse, unloadable };
enum class OpenedAs { itsPath, aRelativeName, aLinkInAnotherFolder };
enum class From { nowhere, beside, searchPath };
enum class Privilege { none, setuidRoot, setgidRoot, fileCapability };

// The fields up to openedAs describe the set-up, and the last three what the child must report.
// With searchPath false the child has no LD_LIBRARY_PATH at all, as runChild removes an inherited
// one.
struct Case {
    const char* name;
    Beside tls;
    Beside http;
    bool searchPath;  // the stand-ins' folder on LD_LIBRARY_PATH
    OpenedAs openedAs;
    ViStatus init;
    From tlsFrom;
    From httpFrom;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

// The optional fields tell a line the child never printed from one that carried 0, which is also
// the value of success. The full text is kept for failure messages.
struct Report {
    std::string text;
    std::optional<ViStatus> init;
    std::optional<ViStatus> time;
    unsigned long seconds = 0;
    std::optional<unsigned long> secure;
    std::map<std::string, std::string> loaded;  // file name -> folder it came from
};

// Reads keyword by keyword. "time 0 1700000000" sets time to 0 and seconds to 1700000000; "loaded
// /a/lib/tamsa/x.so" files the folder /a/lib/tamsa under x.so. An unknown word, such as the start
// of an error message, discards the rest of its line so that its words are not taken for keywords.
// A path ends at white space, so the folders used must contain none.
Report parse(const std::string& text) {
    Report report;
    report.text = text;
    std::istringstream lines(text);
    std::string word;
    while (lines >> word) {
        if (word == "init") {
            long value = 0;
            lines >> value;
            report.init = static_cast<ViStatus>(value);
        } else if (word == "time") {
            long value = 0;
            lines >> value >> report.seconds;
            report.time = static_cast<ViStatus>(value);
        } else if (word == "secure") {
            unsigned long value = 0;
            lines >> value;
            report.secure = value;
        } else if (word == "loaded") {
            std::string path;
            lines >> path;
            const fs::path file(path);
            // Only the folder is resolved. That removes links and dot parts, so it can be compared
            // as text with the canonical folders the tests expect, while the file keeps the name
            // it was loaded by.
            report.loaded[file.filename()] = fs::weakly_canonical(file.parent_path());
        } else {
            std::string rest;
            std::getline(lines, rest);
        }
    }
    return report;
}

// Owns a temporary tree with the library copy in lib and an initially empty lib/tamsa beside it.
// The destructor deletes the tree, so the object must outlive the child that uses it, and a copy
// would delete the same tree twice. The const methods change the disk but not root_.
class Layout {
public:
    Layout() {
        // A name that is no text of the child's locale ("C"), as a user's
        // folder may have: it is loaded as the bytes it is.
        char pattern[] = "/tmp/tamsa-private-libraries-\xc3\xa9-XXXXXX";
        // mkdtemp writes the chosen name over the X's, hence the writable array, and creates the
        // folder open to its owner alone; program() widens that for a child that runs as another
        // user.
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp");
        }
        // The temporary folder may itself be reached through a link; resolving it here lets
        // privateFolder() match the folder parse works out.
        root_ = fs::canonical(pattern);
        fs::create_directories(root_ / "lib" / "tamsa");
        fs::copy_file(TAMSA_LIBRARY_FILE, root_ / "lib" / "libtamsa.so.1");
    }
    ~Layout() {
        // The overload with an error code reports a failed removal there instead of throwing out
        // of a destructor.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    // Beside::nothing falls through both branches and leaves the name absent. The unloadable file
    // exists under the right name but is plain text, so a lookup finds it and the load fails.
    void place(const char* name, Beside what) const {
        const fs::path target = privateFolder() / name;
        if (what == Beside::forUse) {
            fs::copy_file(fs::path(TAMSA_FOR_USE_LIBDIR) / name, target);
        } else if (what == Beside::unloadable) {
            std::ofstream(target) << "not a library\n";
        }
    }

    // The folder the child enters and the name it opens the library by.
    std::pair<std::string, std::string> opening(OpenedAs how) const {
        switch (how) {
        case OpenedAs::itsPath:
            return {"/", root_ / "lib" / "libtamsa.so.1"};
        case OpenedAs::aRelativeName:
            return {root_, "lib/libtamsa.so.1"};
        case OpenedAs::aLinkInAnotherFolder:
            fs::create_directories(root_ / "elsewhere");
            // No folder "tamsa" is made beside the link, so the private libraries can be found
            // only by following the link to the real file.
            fs::create_symlink(root_ / "lib" / "libtamsa.so.1", root_ / "elsewhere" / "libtamsa.so.1");
            return {"/", root_ / "elsewhere" / "libtamsa.so.1"};
        }
        return {};
    }

    fs::path privateFolder() const { return root_ / "lib" / "tamsa"; }

    // A copy of this program, owned by root, that anyone may run and that
    // the system runs with the given privilege. The layout is opened to
    // everyone for it.
    fs::path program(Privilege privilege) const {
        fs::permissions(root_, fs::perms(0755));
        fs::create_directories(root_ / "bin");
        const fs::path copy = root_ / "bin" / "probe";
        fs::copy_file("/proc/self/exe", copy);
        // Ownership must be changed before the mode and the capability are set, because Linux
        // clears the setuid and setgid bits and a file's capabilities on chown. Giving the file to
        // root also needs a parent that runs with that right.
        if (chown(copy.c_str(), 0, 0) != 0) {
            throw std::runtime_error(std::string("chown: ") + std::strerror(errno));
        }
        const int mode = privilege == Privilege::setuidRoot ? 04755 : privilege == Privilege::setgidRoot ? 02755 : 0755;
        fs::permissions(copy, fs::perms(mode));
        if (privilege == Privilege::fileCapability) {
            // One capability, permitted and effective, that the program never uses.
            vfs_cap_data capability{};
            // The revision fixes the layout of the attribute and must agree with the size
            // XATTR_CAPS_SZ_2 passed below. data[0] holds capabilities 0 to 31;
            // CAP_NET_BIND_SERVICE is number 10, so the bit set is 0x400.
            capability.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
            capability.data[0].permitted = 1u << CAP_NET_BIND_SERVICE;
            if (setxattr(copy.c_str(), "security.capability", &capability, XATTR_CAPS_SZ_2, 0) != 0) {
                throw std::runtime_error(std::string("setxattr security.capability: ") + std::strerror(errno));
            }
        }
        return copy;
    }

private:
    fs::path root_;
};

// How the child is started: which program, as whom, and what it finds in
// its environment besides this process's (the simulated machine's preloads
// among it), where neither LD_LIBRARY_PATH nor a proxy is kept.
struct Start {
    bool searchPath = false;  // the stand-ins' folder on LD_LIBRARY_PATH
    fs::path program;         // empty: this program itself
    // Changing to that user takes a parent with the right to change ids; without it the child
    // exits with 126 before it runs the program.
    bool asNobody = false;
    std::vector<std::string> variables;
};

// The "=" belongs to each prefix, so the whole name has to match: "LD_LIBRARY_PATH=/x" is dropped,
// while "LD_LIBRARY_PATHS=/x" would stay.
bool isDropped(const char* variable) {
    static const char* const kDropped[] = {"LD_LIBRARY_PATH=", "http_proxy=", "HTTP_PROXY=", "https_proxy=",
                                           "HTTPS_PROXY=",     "all_proxy=",  "ALL_PROXY=",  "no_proxy=",
                                           "NO_PROXY="};
    for (const char* prefix : kDropped) {
        if (std::strncmp(variable, prefix, std::strlen(prefix)) == 0) {
            return true;
        }
    }
    return false;
}

// Strings, environment and arguments are all built before the fork, because allocating memory in
// the child of a threaded process could block on a lock held by a thread that does not exist
// there.
Report runChild(const std::pair<std::string, std::string>& opening, const Start& start) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!isDropped(*entry)) {
            variables.emplace_back(*entry);
        }
    }
    if (start.searchPath) {
        variables.emplace_back(std::string("LD_LIBRARY_PATH=") + TAMSA_PLATFORM_LIBDIR);
    }
    variables.insert(variables.end(), start.variables.begin(), start.variables.end());
    std::vector<char*> envp;
    // envp points into the strings held by variables, so nothing may be added to that vector from
    // here until execve: growth could move the strings.
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::string self = start.program.empty() ? fs::read_symlink("/proc/self/exe") : start.program;
    std::string flag = "--probe";
    std::string folder = opening.first;
    std::string library = opening.second;
    // Four arguments in the order main checks for: program, flag, folder, library.
    char* argv[] = {self.data(), flag.data(), folder.data(), library.data(), nullptr};

    int out[2];
    if (pipe(out) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t child = fork();
    if (child == 0) {
        // Only calls that are safe after a fork of a process with threads.
        if (dup2(out[1], STDOUT_FILENO) < 0) {
            _exit(126);
        }
        ::close(out[0]);
        ::close(out[1]);
        // The order matters: supplementary groups first, then the group ids, the user ids last,
        // since giving up root's user id takes away the right to change the others. Real,
        // effective and saved ids are all set, so none stays root's.
        if (start.asNobody && (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                               setresuid(kNobody, kNobody, kNobody) != 0)) {
            _exit(126);
        }
        // execve returns only when it fails. _exit then ends the child without flushing the stdio
        // buffers it inherited, which would print the parent's pending output again.
        execve(self.c_str(), argv, envp.data());
        _exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    // Reading ends when the last write end is closed, which is why the parent closed its own
    // first. Waiting for the child before reading could hang both once the pipe is full. An
    // interrupted read is repeated, and after a failed fork the loop is skipped.
    while (child > 0 && ((n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))) {
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(out[0]);
    if (child < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The note stays in Report::text for failure messages, and parse skips it as an unknown word.
    // It shows the raw wait status: an exit code of 2 appears as 512.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        text += "(the child did not end well: " + std::to_string(status) + ")";
    }
    return parse(text);
}

// ADD_FAILURE is used because the fatal assertions need a function returning void. The caller has
// to check for null and stop the test itself.
std::unique_ptr<tamsawebs::WebService> startService() {
    try {
        return std::make_unique<tamsawebs::WebService>(tamsawebs::WebService::Options{});
    } catch (const std::runtime_error& e) {
        ADD_FAILURE() << e.what() << " (this test runs in a simulated machine)";
        return nullptr;
    }
}

class PrivateLibraries : public ::testing::TestWithParam<Case> {};

TEST_P(PrivateLibraries, AreFoundAsTheCaseHasThem) {
    const Case& c = GetParam();
    const auto service = startService();
    ASSERT_NE(service, nullptr);
    const Layout layout;
    layout.place(kTlsLibrary, c.tls);
    layout.place(kHttpLibrary, c.http);

    Start start;
    start.searchPath = c.searchPath;
    const Report report = runChild(layout.opening(c.openedAs), start);

    // Compared as optionals, so a child that ended before printing its status fails here rather
    // than passing with a default of 0.
    EXPECT_EQ(report.init, std::optional<ViStatus>(c.init)) << report.text;
    if (c.init == VI_SUCCESS) {
        EXPECT_EQ(report.time, std::optional<ViStatus>(VI_SUCCESS)) << report.text;
        EXPECT_EQ(report.seconds, 1700000000u) << report.text;
    }
    // Nowhere becomes an empty string, and so does a library missing from the report in
    // loadedFrom. An expected absence is therefore checked like any other place, and an unexpected
    // load shows its folder.
    const auto folderOf = [&](From from) -> std::string {
        switch (from) {
        case From::beside:
            return layout.privateFolder();
        case From::searchPath:
            return fs::canonical(TAMSA_PLATFORM_LIBDIR);
        case From::nowhere:
            break;
        }
        return "";
    };
    const auto loadedFrom = [&](const char* name) -> std::string {
        const auto found = report.loaded.find(name);
        return found != report.loaded.end() ? found->second : "";
    };
    EXPECT_EQ(loadedFrom(kTlsLibrary), folderOf(c.tlsFrom)) << report.text;
    EXPECT_EQ(loadedFrom(kHttpLibrary), folderOf(c.httpFrom)) << report.text;
}

using B = Beside;
using O = OpenedAs;
using F = From;

// In the rows with one library missing or unloadable and no search path, the other one is present
// and usable, yet both are expected nowhere: the failed init must leave neither of them loaded.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrivateLibraries,
    ::testing::Values(
        Case{"BothBesideNeedNoSearchPath", B::forUse, B::forUse, false, O::itsPath, VI_SUCCESS, F::beside, F::beside},
        Case{"BesideComesBeforeTheSearchPath", B::forUse, B::forUse, true, O::itsPath, VI_SUCCESS, F::beside,
             F::beside},
        Case{"NothingBesideLeavesTheSearchPath", B::nothing, B::nothing, true, O::itsPath, VI_SUCCESS, F::searchPath,
             F::searchPath},
        Case{"EachIsLookedForOnItsOwn", B::forUse, B::nothing, true, O::itsPath, VI_SUCCESS, F::beside,
             F::searchPath},
        Case{"AnUnloadableOneBesideIsPassedOver", B::forUse, B::unloadable, true, O::itsPath, VI_SUCCESS, F::beside,
             F::searchPath},
        Case{"FoundFromARelativeNameAfterTheWorkingDirectoryChanged", B::forUse, B::forUse, false, O::aRelativeName,
             VI_SUCCESS, F::beside, F::beside},
        Case{"FoundThroughALinkInAnotherFolder", B::forUse, B::forUse, false, O::aLinkInAnotherFolder, VI_SUCCESS,
             F::beside, F::beside},
        Case{"AMissingOneFailsWithNothingLeftLoaded", B::forUse, B::nothing, false, O::itsPath,
             kCommunicationFailure, F::nowhere, F::nowhere},
        Case{"AnUnloadableOneAloneFails", B::unloadable, B::forUse, false, O::itsPath, kCommunicationFailure,
             F::nowhere, F::nowhere},
        Case{"NoneAnywhere", B::nothing, B::nothing, false, O::itsPath, kCommunicationFailure, F::nowhere,
             F::nowhere}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// ---- A proxy that the caller's environment names.

// A proxy on the simulated machine's network that serves no one: it keeps
// the request line of every request sent to it and closes the connection.
class Proxy {
public:
    Proxy() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
        socklen_t length = sizeof address;
        // The port is still 0 at bind, so the system picks a free one, and getsockname writes it
        // back into address for port_. Since listen has succeeded before the constructor returns,
        // an early connection queues until the thread accepts it.
        if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(socket_, 8) != 0 || getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // Taken before close, which may overwrite errno.
            const std::string why = std::strerror(errno);
            if (socket_ >= 0) {
                ::close(socket_);
            }
            throw std::runtime_error("proxy on 127.0.0.2: " + why);
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread uses socket_ and the members, so it is joined before the socket is closed. An
    // idle thread notices stop_ within about 50 ms; one that is reading a connection finishes with
    // it first.
    ~Proxy() {
        stop_ = true;
        thread_.join();
        ::close(socket_);
    }
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    std::string url() const { return "http://127.0.0.2:" + std::to_string(port_); }
    // Returns a copy made under the lock, as the thread may append to the list at the same time.
    std::vector<std::string> requests() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd waiting{socket_, POLLIN, 0};
            // The short timeout brings the loop back to stop_ regularly; a timeout (0) and an
            // error (-1) are handled alike.
            if (poll(&waiting, 1, 50) <= 0) {
                continue;
            }
            const int connection = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            // A client that goes quiet for 5 seconds makes read fail, which ends the loop below
            // and keeps what has come so far.
            const timeval limit{5, 0};
            setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            std::string head;
            char buffer[1024];
            ssize_t n = 0;
            // The blank line that ends a request's head may be split between two reads, so the
            // whole text gathered is searched each time.
            while (head.find("\r\n\r\n") == std::string::npos && (n = read(connection, buffer, sizeof buffer)) > 0) {
                head.append(buffer, static_cast<size_t>(n));
            }
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(head.substr(0, head.find("\r\n")));
            }
            ::close(connection);
        }
    }

    int socket_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

struct ProxyCase {
    const char* name;
    Privilege privilege;
    const char* variable;  // the one that names the proxy
    bool throughProxy;
};

std::ostream& operator<<(std::ostream& out, const ProxyCase& c) { return out << c.name; }

class ProxyOfTheCaller : public ::testing::TestWithParam<ProxyCase> {};

// nobody starts a copy of this program with a proxy in its environment.
// Unprivileged, the copy's request goes to the proxy, which answers
// nothing; privileged, the copy takes no proxy and reads the remote time.
TEST_P(ProxyOfTheCaller, ServesOnlyAnUnprivilegedProgram) {
    const ProxyCase& c = GetParam();
    const auto service = startService();
    ASSERT_NE(service, nullptr);
    const Proxy proxy;
    const Layout layout;
    layout.place(kTlsLibrary, Beside::forUse);
    layout.place(kHttpLibrary, Beside::forUse);

    Start start;
    start.program = layout.program(c.privilege);
    // Started by root, a program set to run as root would gain nothing and would not enter
    // secure-execution mode; an ordinary user makes the privilege a real change.
    start.asNobody = true;
    start.variables = {std::string(c.variable) + "=" + proxy.url()};
    const Report report = runChild(layout.opening(OpenedAs::itsPath), start);

    // Every privilege puts the program in secure-execution mode.
    ASSERT_EQ(report.secure, std::optional<unsigned long>(c.privilege == Privilege::none ? 0 : 1)) << report.text;
    const std::vector<std::string> requests = proxy.requests();
    if (c.throughProxy) {
        EXPECT_EQ(report.init, std::optional<ViStatus>(kCommunicationFailure)) << report.text;
        ASSERT_FALSE(requests.empty()) << report.text;
        // rfind with position 0 tests only the start of the line. A full URL after GET is the form
        // a client sends to a proxy; a request made directly to the server carries just the path.
        EXPECT_EQ(requests.front().rfind("GET http://127.0.0.2/tamsawebs/", 0), 0u) << requests.front();
    } else {
        EXPECT_EQ(report.init, std::optional<ViStatus>(VI_SUCCESS)) << report.text;
        EXPECT_EQ(report.time, std::optional<ViStatus>(VI_SUCCESS)) << report.text;
        EXPECT_EQ(report.seconds, 1700000000u) << report.text;
        EXPECT_EQ(requests, std::vector<std::string>{}) << report.text;
    }
}

using P = Privilege;

// GoogleTest builds the test names from the last argument, so the names in a table must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyOfTheCaller,
    ::testing::Values(ProxyCase{"UnprivilegedHttpProxy", P::none, "http_proxy", true},
                      ProxyCase{"UnprivilegedAllProxy", P::none, "ALL_PROXY", true},
                      ProxyCase{"SetuidRootHttpProxy", P::setuidRoot, "http_proxy", false},
                      ProxyCase{"SetuidRootAllProxy", P::setuidRoot, "ALL_PROXY", false},
                      ProxyCase{"SetgidRootHttpProxy", P::setgidRoot, "http_proxy", false},
                      ProxyCase{"FileCapabilityHttpProxy", P::fileCapability, "http_proxy", false}),
    [](const ::testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
    // Checked before GoogleTest starts, so the child runs no tests and its standard output holds
    // nothing but the report.
    if (argc == 4 && std::strcmp(argv[1], "--probe") == 0) {
        return probe(argv[2], argv[3]);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
