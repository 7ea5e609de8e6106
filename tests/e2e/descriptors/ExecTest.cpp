// A program that an application starts while it has sessions of every kind
// open inherits none of the library's descriptors: the 410's node and
// terminal file, the 220T's node, the remote session's connection; only the
// HTTP library's own pair of unix sockets of the remote session, until the
// session is closed. The program (DescriptorList.c) lists what it was
// started with; every number in that list that came into this process with
// the sessions is one left open across the exec.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/ServiceProcess.h"
#include "tamsa.h"
#include "tidex/SimClient.h"

namespace {

// The local service knows the board's alias and "system"; the web service
// serves "system" on 127.0.0.2.
const char* const kService = R"({"devices":{
  "Dev1":{"timeReferences":[{"name":"GPS_1","attributes":{"type":"GPS","isEnabled":true,"priority":-1}}]},
  "system":{"attributes":{"epochOffsetInNsec":"1700000000123456789"},
    "timeReferences":[{"name":"GPS_1","attributes":{"type":"GPS","isEnabled":true,"priority":-1}}]}}})";
const char* const kRemote = "sync://127.0.0.2/system";

using Descriptors = std::map<int, std::string>;

std::string target(const std::string& link)
{
    char text[256];
    const ssize_t length = readlink(link.c_str(), text, sizeof text - 1);
    return std::string(text, length < 0 ? 0 : static_cast<size_t>(length));
}

Descriptors openDescriptors()
{
    Descriptors open;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        ADD_FAILURE() << "/proc/self/fd";
        return open;
    }
    while (const dirent* entry = readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != dirfd(fds)) {
            open[fd] = target(std::string("/proc/self/fd/") + entry->d_name);
        }
    }
    closedir(fds);
    return open;
}

// What the program lists when this process starts it by fork and exec.
Descriptors inheritedByAProgram()
{
    Descriptors listed;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2";
        return listed;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        execl(DESCRIPTOR_LIST, DESCRIPTOR_LIST, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char chunk[512];
    ssize_t got = 0;
    while ((got = read(out[0], chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<size_t>(got));
    }
    close(out[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) {
            listed[std::atoi(line.c_str())] = line.substr(tab + 1);
        }
    }
    return listed;
}

// The inodes of the machine's unix-domain sockets.
std::set<std::string> unixSocketInodes()
{
    std::set<std::string> inodes;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string field;
        for (int k = 0; k < 7 && fields >> field; ++k) {
        }
        inodes.insert(field);
    }
    return inodes;
}

bool isUnixSocket(const std::string& name, const std::set<std::string>& inodes)
{
    const std::string prefix = "socket:[";
    return name.compare(0, prefix.size(), prefix) == 0 &&
           inodes.count(name.substr(prefix.size(), name.size() - prefix.size() - 1)) != 0;
}

ViSession open(const char* resourceName)
{
    ViSession vi = 0;
    EXPECT_EQ(tamsa_init(resourceName, VI_FALSE, VI_FALSE, &vi), VI_SUCCESS) << resourceName;
    return vi;
}

TEST(Descriptors, AProgramStartedWithSessionsOfEveryKindOpenInheritsNoneOfTheLibrarys)
{
    serviceprocess::ServiceProcess service({"--address", "127.0.0.2", "--device", "sync_1=system"});
    ASSERT_NE(service.firstLine(), "") << "the web service did not start";
    tidextest::SimClient client;
    ASSERT_TRUE(client.ok());
    ASSERT_EQ(client.loadScenario(kService), 0);
    const Descriptors before = openDescriptors();

    const ViSession board = open("Dev1");
    ASSERT_EQ(tamsa_EnableTimeStampTrigger(board, "PFI1", 0), VI_SUCCESS);
    const ViSession router = open("Router");
    const ViSession local = open("system");
    const ViSession remote = open(kRemote);
    ViUInt32 seconds = 0, nanoseconds = 0;
    ViUInt16 fraction = 0;
    ASSERT_EQ(tamsa_GetTime(local, &seconds, &nanoseconds, &fraction), VI_SUCCESS);
    ASSERT_EQ(tamsa_GetTime(remote, &seconds, &nanoseconds, &fraction), VI_SUCCESS);
    const ViSession printOnly = open("SyncTestInternal___");

    // The library's: what came with the sessions. The simulated nodes and
    // terminal files are event descriptors.
    Descriptors library;
    for (const auto& [fd, name] : openDescriptors()) {
        const auto old = before.find(fd);
        if (old == before.end() || old->second != name) {
            library[fd] = name;
        }
    }
    const std::set<std::string> unixSockets = unixSocketInodes();
    size_t nodesAndFiles = 0, connections = 0;
    for (const auto& [fd, name] : library) {
        nodesAndFiles += name == "anon_inode:[eventfd]" ? 1 : 0;
        connections += name.rfind("socket:", 0) == 0 && !isUnixSocket(name, unixSockets) ? 1 : 0;
    }
    EXPECT_GE(nodesAndFiles, 3u) << "the 410's node and terminal file and the 220T's node";
    EXPECT_GE(connections, 1u) << "the remote session's connection";

    // The HTTP library keeps a socket pair of its own for the transfers of
    // the remote session's handle, which no option of it reaches: it is
    // left to the HTTP library, as the header says, and goes with the
    // session.
    const auto inherited = [&] {
        size_t pair = 0;
        for (const auto& [fd, name] : inheritedByAProgram()) {
            if (library.count(fd) == 0) {
                continue;
            }
            if (isUnixSocket(name, unixSockets)) {
                std::printf("the HTTP library's own socket %d (%s) is inherited\n", fd, name.c_str());
                ++pair;
                continue;
            }
            ADD_FAILURE() << "the program inherited descriptor " << fd << " (" << name << ")";
        }
        return pair;
    };
    EXPECT_LE(inherited(), 2u);
    EXPECT_EQ(tamsa_close(remote), VI_SUCCESS);
    EXPECT_EQ(inherited(), 0u) << "after the remote session's close";

    for (const ViSession vi : {printOnly, local, router, board}) {
        EXPECT_EQ(tamsa_close(vi), VI_SUCCESS);
    }
}

}  // namespace
