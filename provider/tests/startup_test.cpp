// The runtime's start-up on a temporary caches folder, with the guest stand-in as the
// emulator.
#include "runtime/diagnostics.h"
#include "runtime/error.h"
#include "runtime/runtimefiles.h"
#include "support.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tessera::provider::testing {
namespace {

class ProviderStartup : public ProviderTest {
protected:
    std::string startupFailure(EmbeddedTesseraRuntime& runtime)
    {
        try {
            runtime.ensureStarted();
        } catch (const EmbeddedTesseraError& error) {
            return error.description();
        }
        return "(started)";
    }

    template <typename Step> static std::string failureOf(Step step)
    {
        try {
            step();
        } catch (const EmbeddedTesseraError& error) {
            return error.description();
        }
        return "(no failure)";
    }
};

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST_F(ProviderStartup, FirstStartLaysOutTheRuntimeFolderAndLaunchesTheGuest)
{
    // The launch sets SDL's drivers for the emulator, whatever they were.
    setenv("SDL_AUDIODRIVER", "alsa", 1);
    unsetenv("SDL_VIDEODRIVER");
    auto runtime = makeRuntime();
    runtime->ensureStarted();
    runtime->ensureStarted();  // ready: returns at once

    const std::string pid = std::to_string(getpid());
    const std::string root = runtimeFolder() + "/process-" + pid + "/root";
    const std::string engine = engineCopy();
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_EQ(readFile(engine + "/tessera/qen.dll"), "engine library");
    EXPECT_EQ(readFile(engine + "/tessera/synhost.exe"), "guest host program");
    EXPECT_EQ(readFile(engine + "/Language/00009/voice.dat"), "voice data");
    EXPECT_TRUE(fs::is_directory(engine + "/logs"));
    for (const char* name : {"commands", "responses"}) {
        struct stat status;
        ASSERT_EQ(::stat((engine + "/ipc-" + pid + "/" + name).c_str(), &status), 0) << name;
        EXPECT_TRUE(S_ISFIFO(status.st_mode)) << name;
        EXPECT_EQ(status.st_mode & 07777, 0600u) << name;
    }

    // The emulator's argument vector as the stand-in received it, and its environment.
    const std::string pipes = "d:\\ipc-" + pid + "\\";
    const std::vector<std::string> expected = {"-root",
                                               root,
                                               "-zip",
                                               resources + "/stillroom.zip",
                                               "-mount_drive",
                                               engine,
                                               "d",
                                               "-novideo",
                                               "/bin/wine",
                                               "d:\\tessera\\synhost.exe",
                                               "--pipe-input",
                                               pipes + "commands",
                                               "--pipe-output",
                                               pipes + "responses",
                                               "--log-dir",
                                               "d:\\logs",
                                               "SDL_AUDIODRIVER=dummy",
                                               "SDL_VIDEODRIVER=dummy"};
    EXPECT_EQ(lines(readFile(engine + "/logs/standin-args.txt")), expected);

    const std::vector<std::string> logged = lines(log());
    ASSERT_EQ(logged.size(), 2u) << log();
    EXPECT_EQ(logMessage(logged[0]), "Embedded runtime startup requested");
    EXPECT_EQ(logMessage(logged[1]), "Embedded runtime initialized with 2 languages");
}

// A child process that runs a provider's start-up on the same caches folder, up to its
// transport. A staying one runs until `release` (its write end returned) is closed.
struct Sibling {
    pid_t pid = -1;
    int release = -1;
};

Sibling siblingProvider(const std::string& resources, bool stays)
{
    int ready[2], release[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        EmbeddedTesseraRuntime sibling(RuntimeSetup{resources, {}});
        auto files = sibling.prepareRuntimeFiles();
        sibling.makeTransport(files.engine);
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1)
            _exit(1);
        if (stays)
            while (::read(release[0], &byte, 1) > 0) {
            }
        _exit(0);
    }
    char byte;
    ::close(ready[1]);
    ::close(release[0]);
    [[maybe_unused]] ssize_t n = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    return {pid, release[1]};
}

TEST_F(ProviderStartup, FoldersOfEndedProcessesAreRemovedThoseOfRunningOnesKept)
{
    // Made before this process starts any thread of its own; the ended one keeps the
    // running one's folders as well.
    const Sibling running = siblingProvider(resources, true);
    ASSERT_GT(running.pid, 0);
    const Sibling ended = siblingProvider(resources, false);
    ASSERT_GT(ended.pid, 0);
    waitpid(ended.pid, nullptr, 0);
    ::close(ended.release);

    const std::string folder = runtimeFolder();
    const std::string engine = engineCopy();
    const std::string endedPid = std::to_string(ended.pid),
                      runningPid = std::to_string(running.pid);
    fs::create_directories(folder + "/process-1x/root");  // no process's
    fs::create_directories(folder + "/engine.partial-" + endedPid + "/tessera");
    for (const std::string& pid : {endedPid, runningPid}) {
        ASSERT_TRUE(fs::is_directory(folder + "/process-" + pid + "/root")) << pid;
        ASSERT_TRUE(fs::is_fifo(engine + "/ipc-" + pid + "/commands")) << pid;
    }

    auto runtime = makeRuntime();
    runtime->ensureStarted();

    EXPECT_FALSE(fs::exists(folder + "/process-" + endedPid));
    EXPECT_FALSE(fs::exists(engine + "/ipc-" + endedPid));
    EXPECT_FALSE(fs::exists(folder + "/process-1x"));
    EXPECT_FALSE(fs::exists(folder + "/engine.partial-" + endedPid));
    EXPECT_TRUE(fs::is_directory(folder + "/process-" + runningPid + "/root"));
    EXPECT_TRUE(fs::is_fifo(engine + "/ipc-" + runningPid + "/commands"));
    EXPECT_TRUE(fs::is_directory(folder + "/process-" + std::to_string(getpid()) + "/root"));

    ::close(running.release);
    waitpid(running.pid, nullptr, 0);
}

TEST_F(ProviderStartup, EngineCopyIsRenewedUnlessItIsACompleteCopyOfTheShippedBuild)
{
    struct Case {
        const char* name;
        void (*change)(const std::string& engine, const std::string& shipped);
        bool renewed;
    };
    const Case cases[] = {
        {"the guest host program is missing",
         [](const std::string& engine, const std::string&) {
             fs::remove(engine + "/tessera/synhost.exe");
         },
         true},
        {"complete, with files of its own and one changed",
         [](const std::string& engine, const std::string&) {
             writeFile(engine + "/extra.txt", "mine");
             writeFile(engine + "/Language/00009/voice.dat", "changed");
         },
         false},
        {"an interrupted copy holding both programs",
         [](const std::string& engine, const std::string&) {
             fs::remove(engine + "/" + kBuildIdentityFile);
             fs::remove_all(engine + "/Language");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shipped = resources + "/engine";
        writeFile(shipped + "/tessera/qen.dll", "engine library");
        fs::remove_all(runtimeFolder());
        auto runtime = makeRuntime();
        const std::string engine = runtime->prepareRuntimeFiles().engine;
        c.change(engine, shipped);
        writeFile(engine + "/marker", "");

        EXPECT_EQ(runtime->prepareRuntimeFiles().engine, engine);
        EXPECT_EQ(fs::exists(engine + "/marker"), !c.renewed);
        EXPECT_EQ(readFile(engine + "/tessera/qen.dll"), readFile(shipped + "/tessera/qen.dll"));
        EXPECT_TRUE(fs::exists(engine + "/tessera/synhost.exe"));
        if (c.renewed) {
            EXPECT_EQ(readFile(engine + "/Language/00009/voice.dat"), "voice data");
        }
        EXPECT_TRUE(fs::is_directory(engine + "/logs"));
        // No folder of the copy's making is left beside it.
        for (const auto& entry : fs::directory_iterator(runtimeFolder()))
            EXPECT_EQ(entry.path().filename().string().rfind("engine.", 0), std::string::npos)
                << entry.path();
    }
}

// A provider of a newer build beside a running one of the older build: each has a copy of
// its own build's engine, and the older one's (its drive d:, with its FIFOs and logs) stays
// while it runs; once it has ended, the next start-up removes it.
TEST_F(ProviderStartup, EachBuildHasItsOwnEngineCopyKeptWhileAProcessUsesIt)
{
    const Sibling older = siblingProvider(resources, true);
    ASSERT_GT(older.pid, 0);
    const std::string olderCopy = engineCopy();
    const std::string olderPipes = olderCopy + "/ipc-" + std::to_string(older.pid);
    ASSERT_TRUE(fs::is_fifo(olderPipes + "/commands"));
    writeFile(olderCopy + "/logs/older.log", "older provider's log");

    writeFile(resources + "/engine/tessera/qen.dll", "engine library, next build");
    auto runtime = makeRuntime();
    runtime->ensureStarted();
    const std::string newerCopy = engineCopy();
    EXPECT_NE(newerCopy, olderCopy);
    EXPECT_EQ(readFile(newerCopy + "/tessera/qen.dll"), "engine library, next build");
    EXPECT_EQ(readFile(olderCopy + "/tessera/qen.dll"), "engine library");
    EXPECT_TRUE(fs::is_fifo(olderPipes + "/commands"));
    EXPECT_EQ(readFile(olderCopy + "/logs/older.log"), "older provider's log");
    runtime.reset();

    ::close(older.release);
    waitpid(older.pid, nullptr, 0);
    makeRuntime()->prepareRuntimeFiles();
    EXPECT_FALSE(fs::exists(olderCopy));
    EXPECT_TRUE(fs::exists(newerCopy + "/tessera/synhost.exe"));
}

TEST_F(ProviderStartup, StalePipeFolderIsReplacedByFreshFifos)
{
    auto runtime = makeRuntime();
    const std::string engine = runtime->prepareRuntimeFiles().engine;
    const std::string pipes = engine + "/ipc-" + std::to_string(getpid());
    writeFile(pipes + "/commands", "stale");
    writeFile(pipes + "/responses", "stale");
    writeFile(pipes + "/other", "stale");
    const auto transport = runtime->makeTransport(engine);
    EXPECT_EQ(transport.directoryName, "ipc-" + std::to_string(getpid()));
    EXPECT_TRUE(fs::is_fifo(pipes + "/commands"));
    EXPECT_TRUE(fs::is_fifo(pipes + "/responses"));
    EXPECT_FALSE(fs::exists(pipes + "/other"));
    ::close(transport.read);
    ::close(transport.write);
}

TEST_F(ProviderStartup, FailuresAreStoredLoggedOnceAndReturnedToEveryRequest)
{
    struct Case {
        const char* name;
        void (*prepare)(const std::string& resources, const std::string& runtimeFolder);
        std::vector<std::string> guest;
        const char* error;  // nullptr: the file system's error
    };
    const Case cases[] = {
        {"no root image",
         [](const std::string& resources, const std::string&) {
             fs::remove(resources + "/stillroom.zip");
         },
         {},
         "The bundled Tessera runtime is incomplete"},
        {"no engine folder",
         [](const std::string& resources, const std::string&) {
             fs::remove_all(resources + "/engine");
         },
         {},
         "The bundled Tessera runtime is incomplete"},
        {"the runtime folder is a file",
         [](const std::string&, const std::string& runtime) { writeFile(runtime, ""); },
         {},
         nullptr},
        {"initialize fails",
         [](const std::string&, const std::string&) {},
         {"reply 1 " + hex("The engine did not load")},
         "The engine did not load"},
        {"initialize is not answered",
         [](const std::string&, const std::string&) {},
         {"hold"},
         "Tessera command 1 timed out"},
        {"no languages",
         [](const std::string&, const std::string&) {},
         {"default", "reply 0 010000"},
         "Tessera returned no languages"},
        {"malformed languages",
         [](const std::string&, const std::string&) {},
         {"default", "reply 0 010000002c000000"},
         "Malformed Tessera languages"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshFolders();
        c.prepare(resources, runtimeFolder());
        script(c.guest);
        // Only the unanswered request's wait is shortened: the others must have time to be
        // answered on a loaded machine.
        const bool unanswered = c.guest == std::vector<std::string>{"hold"};
        auto runtime = makeRuntime({90, unanswered ? 0.02 : 1});
        const std::string error = startupFailure(*runtime);
        if (c.error)
            EXPECT_EQ(error, c.error);
        else
            EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
        EXPECT_EQ(startupFailure(*runtime), error);
        const std::vector<std::string> logged = lines(log());
        ASSERT_EQ(logged.size(), 2u) << log();
        EXPECT_EQ(logMessage(logged[1]), "Embedded runtime failed: " + error);
    }
}

// Without an absolute caches folder the start-up fails with a clear message and makes
// nothing relative to the current folder; the log, which has no folder either, is lost.
TEST_F(ProviderStartup, NoCachesFolderIsAClearErrorAndNothingIsMadeInTheCurrentFolder)
{
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const fs::path before = fs::current_path();
    const std::string work = temp + "/work";
    fs::create_directories(work);
    fs::current_path(work);
    struct Case {
        const char* xdg;   // or unset
        const char* home;  // or unset
    };
    for (const Case& c : {Case{nullptr, nullptr}, Case{"caches", "home"}, Case{"", ""}}) {
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        c.xdg ? setenv("XDG_CACHE_HOME", c.xdg, 1) : unsetenv("XDG_CACHE_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        EXPECT_EQ(cachesDirectory(), std::nullopt);
        auto runtime = makeRuntime();
        EXPECT_EQ(startupFailure(*runtime), kNoCachesFolder);
        runtime.reset();
        EXPECT_TRUE(fs::is_empty(work));
    }
    fs::current_path(before);
    setenv("HOME", home.c_str(), 1);
    setenv("HOME", "/nonexistent/home", 1);
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(cachesDirectory(), "/nonexistent/home/.cache");
    setenv("HOME", home.c_str(), 1);
}

TEST_F(ProviderStartup, TransportFailures)
{
    auto runtime = makeRuntime();
    const std::string engine = runtime->prepareRuntimeFiles().engine;

    // A pipe folder whose path leaves room for "commands" but not for "responses".
    std::string deep = temp + "/deep";
    const std::size_t folderLength = PATH_MAX - 1 - std::string("/responses").size() + 1;
    const std::string ipc = "/ipc-" + std::to_string(getpid());
    while (folderLength - deep.size() - ipc.size() > 250)
        deep += "/" + std::string(200, 'd');
    deep += "/" + std::string(folderLength - deep.size() - ipc.size() - 1, 'd');
    ASSERT_EQ(deep.size() + ipc.size(), folderLength);
    fs::create_directories(deep);
    EXPECT_EQ(failureOf([&] { runtime->makeTransport(deep); }),
              "Could not create the private Tessera transport");

    // No descriptor left for the first open, then none for the second.
    struct rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    const int lowestFree = ::open("/dev/null", O_RDONLY);
    ::close(lowestFree);
    const std::pair<int, const char*> cases[] = {
        {0, "Could not open the Tessera command transport"},
        {1, "Could not open the Tessera response transport"},
    };
    for (const auto& [spare, message] : cases) {
        struct rlimit limit = saved;
        limit.rlim_cur = rlim_t(lowestFree + spare);
        setrlimit(RLIMIT_NOFILE, &limit);
        const std::string error = failureOf([&] { runtime->makeTransport(engine); });
        setrlimit(RLIMIT_NOFILE, &saved);
        EXPECT_EQ(error, message);
        // The "commands" descriptor of a failed open of "responses" is closed again.
        const int next = ::open("/dev/null", O_RDONLY);
        EXPECT_EQ(next, lowestFree);
        ::close(next);
    }
}

TEST_F(ProviderStartup, SlowStartFailsTheWaitingRequestAndSucceedsForALaterOne)
{
    const std::string gate = temp + "/gate";
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    script({"wait-fifo " + gate + "; default"});
    auto runtime = makeRuntime({0.2, 1});
    EXPECT_EQ(startupFailure(*runtime), "The Tessera runtime did not start");

    ::close(::open(gate.c_str(), O_WRONLY));
    std::string outcome;
    for (int tries = 0; tries < 600; ++tries) {
        outcome = startupFailure(*runtime);
        if (outcome != "The Tessera runtime did not start")
            break;
    }
    EXPECT_EQ(outcome, "(started)");
    EXPECT_EQ(runtime->languageIndices().size(), 2u);
}

// The runtime's own write to the responses FIFO (the frame that ends its reader when it
// is destroyed) can find the reader's side just closed. A write to a pipe without a reader
// fails with EPIPE, the process lives (SIGPIPE's default action would end this binary) and
// no SIGPIPE is left pending; one pending before stays pending.
TEST(WriteWithoutSigpipe, APipeWithoutAReaderFailsTheWriteAndTheProcessLives)
{
    for (const bool pendingBefore : {false, true}) {
        SCOPED_TRACE(pendingBefore ? "a SIGPIPE pending before" : "none pending before");
        sigset_t pipeOnly, previous, pending;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
        if (pendingBefore)
            pthread_kill(pthread_self(), SIGPIPE);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::close(fds[0]);
        const char byte = 1;
        errno = 0;
        EXPECT_EQ(writeWithoutSigpipe(fds[1], &byte, 1), -1);
        EXPECT_EQ(errno, EPIPE);
        ::close(fds[1]);
        sigemptyset(&pending);
        sigpending(&pending);
        EXPECT_EQ(sigismember(&pending, SIGPIPE), pendingBefore ? 1 : 0);
        if (sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{0, 0};
            sigtimedwait(&pipeOnly, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    // Unblocked, as the destructor's thread is: the process still lives.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const char byte = 1;
    EXPECT_EQ(writeWithoutSigpipe(fds[1], &byte, 1), -1);
    ::close(fds[1]);
}

}  // namespace
}  // namespace tessera::provider::testing
