#include "base/tests/tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
    int status = -1;  // exit status, or -1 when the probe did not exit normally
    std::string out;
    std::string err;
};

// Runs the probe with the given arguments; protocolStdio sets STILLROOM_PROTOCOL_STDIO.
// Display variables are dropped, so that a fatal error's message box cannot appear.
Outcome runProbe(const std::vector<std::string>& arguments, bool protocolStdio)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "STILLROOM_PROTOCOL_STDIO=", 25) == 0 ||
            std::strncmp(*e, "DISPLAY=", 8) == 0 || std::strncmp(*e, "WAYLAND_DISPLAY=", 16) == 0)
            continue;
        environment.emplace_back(*e);
    }
    if (protocolStdio)
        environment.emplace_back("STILLROOM_PROTOCOL_STDIO=1");
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{LOG_PROBE_PATH};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    EXPECT_EQ(pipe(outPipe), 0);
    EXPECT_EQ(pipe(errPipe), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    Outcome outcome;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        close(outPipe[0]);
        close(errPipe[0]);
        return outcome;
    }
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open = 2;
    while (open) {
        poll(fds, 2, -1);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, size_t(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        outcome.status = WEXITSTATUS(status);
    return outcome;
}

const std::string everyKind = "klog\nkwarn\nnonewlineklog_fmt 5\nkwarn_fmt 6\nnonewline_fmt 7";

// Standard output carries only the guest's output (or the protocol route's frames): every
// log line goes to standard error, with or without a route.
TEST(Log, EveryLineGoesToStandardErrorWithAndWithoutTheProtocolRoute)
{
    const struct {
        const char* what;
        bool protocolStdio;
        const char* protocolFds;
    } cases[] = {
        {"no protocol route", false, "-"},
        {"STILLROOM_PROTOCOL_STDIO", true, "-"},
        {"protocol output on descriptor 1", false, "0,1"},
        {"protocol on other descriptors, variable ignored", true, "5,6"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = runProbe({"log", c.protocolFds}, c.protocolStdio);
        EXPECT_EQ(outcome.status, 0) << c.what;
        EXPECT_EQ(outcome.out, "") << c.what;
        EXPECT_EQ(outcome.err, everyKind) << c.what;
    }
}

TEST(Log, EveryTextAlsoReachesTheLogFile)
{
    TempDir dir;
    const std::string path = dir.path("stillroom.log");
    const Outcome outcome = runProbe({"log", "-", path}, true);
    EXPECT_EQ(outcome.status, 0);
    std::ifstream in(path);
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(file, everyKind);
    EXPECT_EQ(outcome.err, everyKind);
}

TEST(Log, FatalErrorsExitWithStatusOneAndTheirText)
{
    const struct {
        const char* scenario;
        const char* text;
    } cases[] = {
        {"kpanic", "fatal text"},  // no line end added
        {"kpanic_fmt", "fatal 9\n"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.path(std::string(c.scenario) + ".log");
        const Outcome outcome = runProbe({c.scenario, "0,1", path}, false);
        EXPECT_EQ(outcome.status, 1) << c.scenario;
        EXPECT_EQ(outcome.err, c.text) << c.scenario;
        EXPECT_EQ(outcome.out, "") << c.scenario;
        std::ifstream in(path);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), c.text) << c.scenario;
    }
}

TEST(Log, FatalErrorEndsTheProcessWhileOtherThreadsLog)
{
    const Outcome outcome = runProbe({"kpanic_busy"}, false);
    EXPECT_EQ(outcome.status, 1);
    // The fatal text is the last thing written, and no static destructor ran.
    const std::string text = "fatal while busy";
    ASSERT_GE(outcome.err.size(), text.size());
    EXPECT_EQ(outcome.err.substr(outcome.err.size() - text.size()), text);
    EXPECT_EQ(outcome.err.find("static destructor ran"), std::string::npos);
    EXPECT_NE(outcome.err.find("busy 0\n"), std::string::npos);
}

TEST(Log, FatalErrorWithoutVideoPausesThenExits)
{
    // The pause is five seconds: this test takes that long.
    const Outcome outcome = runProbe({"kpanic_novideo"}, false);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "fatal without video");
}

}  // namespace
