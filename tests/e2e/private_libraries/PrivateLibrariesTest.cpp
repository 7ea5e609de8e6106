// A copy of the built library laid out as an install lays it out: the
// library in a folder, and its HTTP and TLS libraries in the folder "tamsa"
// beside it. Each case opens "sync://127.0.0.2/system" in a child process
// of its own, since the library keeps what it loaded; the child reports the
// statuses and the files its two libraries were loaded from.
#include <dlfcn.h>
#include <link.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <tamsa.h>

#include "tamsawebs/WebService.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kResource = "sync://127.0.0.2/system";
constexpr const char* kTlsLibrary = "libqxsslinit.so.13";
constexpr const char* kHttpLibrary = "libcurlport.so.13";
constexpr ViStatus kCommunicationFailure = static_cast<ViStatus>(0xBFFA4068);

// ---- The child: loads the copy, opens the resource, tells what it loaded.

int probe(const char* folder, const char* library) {
    if (chdir(folder) != 0) {
        std::printf("chdir %s\n", std::strerror(errno));
        return 2;
    }
    void* tamsa = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (tamsa == nullptr) {
        std::printf("dlopen %s\n", dlerror());
        return 2;
    }
    // A relative name the library was found by no longer leads to it.
    if (chdir("/") != 0) {
        return 2;
    }
    const auto init = reinterpret_cast<decltype(&tamsa_init)>(dlsym(tamsa, "tamsa_init"));
    const auto getTime = reinterpret_cast<decltype(&tamsa_GetTime)>(dlsym(tamsa, "tamsa_GetTime"));
    const auto closeSession = reinterpret_cast<decltype(&tamsa_close)>(dlsym(tamsa, "tamsa_close"));
    if (init == nullptr || getTime == nullptr || closeSession == nullptr) {
        return 2;
    }
    ViSession vi = 0;
    const ViStatus status = init(kResource, VI_FALSE, VI_FALSE, &vi);
    std::printf("init %ld\n", static_cast<long>(status));
    if (status >= VI_SUCCESS) {
        ViUInt32 seconds = 0, nanoseconds = 0;
        ViUInt16 fraction = 0;
        const ViStatus read = getTime(vi, &seconds, &nanoseconds, &fraction);
        std::printf("time %ld %lu\n", static_cast<long>(read), static_cast<unsigned long>(seconds));
        closeSession(vi);
    }
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void*) {
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            const std::string base = name.substr(name.rfind('/') + 1);
            if (base == kTlsLibrary || base == kHttpLibrary) {
                std::printf("loaded %s\n", name.c_str());
            }
            return 0;
        },
        nullptr);
    return 0;
}

// ---- The parent.

enum class Beside { nothing, forUse, unloadable };
enum class OpenedAs { itsPath, aRelativeName, aLinkInAnotherFolder };
enum class From { nowhere, beside, searchPath };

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

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

struct Report {
    std::string text;
    std::optional<ViStatus> init;
    std::optional<ViStatus> time;
    unsigned long seconds = 0;
    std::map<std::string, std::string> loaded;  // file name -> folder it came from
};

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
        } else if (word == "loaded") {
            std::string path;
            lines >> path;
            const fs::path file(path);
            report.loaded[file.filename()] = fs::weakly_canonical(file.parent_path());
        } else {
            std::string rest;
            std::getline(lines, rest);
        }
    }
    return report;
}

class Layout {
public:
    Layout() {
        // A name that is no text of the child's locale ("C"), as a user's
        // folder may have: it is loaded as the bytes it is.
        char pattern[] = "/tmp/tamsa-private-libraries-\xc3\xa9-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp");
        }
        root_ = fs::canonical(pattern);
        fs::create_directories(root_ / "lib" / "tamsa");
        fs::copy_file(TAMSA_LIBRARY_FILE, root_ / "lib" / "libtamsa.so.1");
    }
    ~Layout() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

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
            fs::create_symlink(root_ / "lib" / "libtamsa.so.1", root_ / "elsewhere" / "libtamsa.so.1");
            return {"/", root_ / "elsewhere" / "libtamsa.so.1"};
        }
        return {};
    }

    fs::path privateFolder() const { return root_ / "lib" / "tamsa"; }

private:
    fs::path root_;
};

// Runs this program as the child, with LD_LIBRARY_PATH as the case has it
// and everything else of this process's environment (the simulated
// machine's preloads among it).
Report runChild(const std::pair<std::string, std::string>& opening, bool searchPath) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "LD_LIBRARY_PATH=", 16) != 0) {
            variables.emplace_back(*entry);
        }
    }
    if (searchPath) {
        variables.emplace_back(std::string("LD_LIBRARY_PATH=") + TAMSA_PLATFORM_LIBDIR);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe");
    std::string flag = "--probe";
    std::string folder = opening.first;
    std::string library = opening.second;
    char* argv[] = {self.data(), flag.data(), folder.data(), library.data(), nullptr};

    int out[2];
    if (pipe(out) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(out[0]);
    if (spawned != 0) {
        throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(spawned));
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        text += "(the child did not end well: " + std::to_string(status) + ")";
    }
    return parse(text);
}

class PrivateLibraries : public ::testing::TestWithParam<Case> {};

TEST_P(PrivateLibraries, AreFoundAsTheCaseHasThem) {
    const Case& c = GetParam();
    tamsawebs::WebService::Options options;
    std::unique_ptr<tamsawebs::WebService> service;
    try {
        service = std::make_unique<tamsawebs::WebService>(options);
    } catch (const std::runtime_error& e) {
        FAIL() << e.what() << " (this test runs in a simulated machine)";
    }
    const Layout layout;
    layout.place(kTlsLibrary, c.tls);
    layout.place(kHttpLibrary, c.http);

    const Report report = runChild(layout.opening(c.openedAs), c.searchPath);

    EXPECT_EQ(report.init, std::optional<ViStatus>(c.init)) << report.text;
    if (c.init == VI_SUCCESS) {
        EXPECT_EQ(report.time, std::optional<ViStatus>(VI_SUCCESS)) << report.text;
        EXPECT_EQ(report.seconds, 1700000000u) << report.text;
    }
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--probe") == 0) {
        return probe(argv[2], argv[3]);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
