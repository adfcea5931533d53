// Start-up of the embedded runtime: the runtime files in the caches folder, the FIFOs of
// the host channel, the emulator's launch and the guest host program's initialisation.
#include "diagnostics.h"
#include "error.h"
#include "launch.h"
#include "runtime.h"
#include "runtimefiles.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tessera::provider {

std::string bundledResources()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&bundledResources), &info) && info.dli_fname) {
        std::error_code error;
        fs::path object = fs::canonical(info.dli_fname, error);
        if (!error)
            return (object.parent_path() / "resources").string();
    }
    return {};
}

ssize_t writeWithoutSigpipe(int fd, const void* data, std::size_t size)
{
    // A pipe's SIGPIPE goes to the thread that wrote: blocked here, it stays pending, and
    // is taken back unless one was pending before.
    sigset_t pipeOnly, previous, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigemptyset(&pending);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    const ssize_t n = ::write(fd, data, size);
    const int error = errno;
    if (n < 0 && error == EPIPE && !wasPending) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return n;
}

EmbeddedTesseraRuntime& EmbeddedTesseraRuntime::shared()
{
    static EmbeddedTesseraRuntime* instance =
        new EmbeddedTesseraRuntime(RuntimeSetup{bundledResources(), RuntimeDeadlines{}});
    return *instance;
}

EmbeddedTesseraRuntime::EmbeddedTesseraRuntime(RuntimeSetup setup)
    : setup_(std::move(setup)), guestLink_(std::make_shared<GuestLink>())
{
    guestLink_->runtime = this;
}

EmbeddedTesseraRuntime::~EmbeddedTesseraRuntime()
{
    // The reader is woken to end the channel (the guest side then sees the commands FIFO
    // close). A start-up still running may open a channel after the first wake-up, so the
    // reader is woken again once the start-up has finished. An emulator that ends later
    // tells no one.
    {
        std::lock_guard lock(guestLink_->mutex);
        guestLink_->runtime = nullptr;
    }
    wakeReader(ReaderStop::closing);
    startupQueue.finish();
    wakeReader(ReaderStop::closing);
    readerQueue.finish();
    // An emulator in this process ends with the runtime: its threads must not outlive the
    // program's state they use.
    if (!endStillroom(std::chrono::seconds(20)))
        ProviderDiagnostics::record("The emulated system did not end within 20 s of the runtime's end");
    // cancel's stop tasks end at once on the ended channel; they must not outlive it.
    std::unique_lock lock(speechCondition.mutex);
    speechCondition.changed.wait(lock, [this] { return stopTasks == 0; });
}

void EmbeddedTesseraRuntime::ensureStarted()
{
    ensureStarted({});
}

bool EmbeddedTesseraRuntime::ensureStarted(const std::function<bool()>& abandoned)
{
    std::unique_lock lock(startupCondition.mutex);
    const Clock::time_point deadline = Clock::now() + secondsToDuration(setup_.deadlines.startup);
    // A ready runtime whose channel has ended (its guest ended or stopped serving it)
    // starts again, once; the end is waited for when it is still under way. The runtime's
    // own closing starts nothing.
    const int stop = readerStop_.load(std::memory_order_acquire);
    if (startupState == 2 && restartsLeft_ > 0 &&
        (connectionWrite.load(std::memory_order_acquire) < 0 ||
         (stop != 0 && stop != int(ReaderStop::closing)))) {
        while (endedChannels_.load(std::memory_order_acquire) == readyChannel_ &&
               Clock::now() < deadline)
            startupCondition.changed.wait_until(lock, deadline);
        if (endedChannels_.load(std::memory_order_acquire) != readyChannel_) {
            --restartsLeft_;
            startupState = 0;
        }
    }
    if (startupState == 0) {
        startupState = 1;
        startupQueue.async([this] { startRuntime(); });
    }
    while (startupState == 1 && Clock::now() < deadline && !(abandoned && abandoned()))
        startupCondition.changed.wait_until(lock, deadline);
    if (startupState == 2)
        return true;
    if (startupState == 1 && abandoned && abandoned())
        return false;
    throw EmbeddedTesseraError(startupError.value_or("The Tessera runtime did not start"));
}

void EmbeddedTesseraRuntime::startRuntime()
{
    ProviderDiagnostics::record("Embedded runtime startup requested");
    try {
        const RuntimeFiles files = prepareRuntimeFiles();
        const Transport transport = makeTransport(files.engine);
        std::uint64_t channel;
        {
            std::lock_guard lock(wakeLock_);
            int wake[2];
            // Requests are written without blocking, so that each write is bounded by
            // its command's deadline.
            const int flags = ::fcntl(transport.write, F_GETFL);
            if (flags < 0 || ::fcntl(transport.write, F_SETFL, flags | O_NONBLOCK) != 0 ||
                ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
                ::close(transport.read);
                ::close(transport.write);
                throw EmbeddedTesseraError("Could not open the Tessera command transport");
            }
            wakeRead_ = wake[0];
            wakeWrite_ = wake[1];
            readerStop_.store(0, std::memory_order_release);
            channel = ++channel_;
        }
        {
            std::lock_guard lock(speechCondition.mutex);
            unansweredStops.clear();
        }
        const std::uint64_t ended = endedChannels_.load(std::memory_order_acquire);
        connectionRead.store(transport.read, std::memory_order_release);
        connectionWrite.store(transport.write, std::memory_order_release);
        // The emulator's end (its guest host program ended) fails the waiting requests at
        // once instead of each running into its deadline.
        startStillroom(files.root, files.runtimeZip, files.engine, transport.directoryName,
                       [link = guestLink_, channel](int result) {
                           std::lock_guard lock(link->mutex);
                           if (link->runtime)
                               link->runtime->guestEnded(channel, result);
                       });
        readerQueue.async([this] { readFrames(); });
        command(HostCommand::initialize, initializePayload(), 45);
        auto languages = parseLanguages(command(HostCommand::languages, {}, 15));
        const std::size_t count = languages.size();
        {
            std::lock_guard lock(languageLock);
            languageIndices_ = std::move(languages);
        }
        ProviderDiagnostics::record("Embedded runtime initialized with " + std::to_string(count) +
                                    " languages");
        std::lock_guard lock(startupCondition.mutex);
        startupError.reset();
        startupState = 2;
        readyChannel_ = ended;
        startupCondition.broadcast();
    } catch (const std::exception& error) {
        // Nothing is undone: an emulator already launched keeps running, and the reader
        // keeps reading.
        ProviderDiagnostics::record(std::string("Embedded runtime failed: ") + error.what());
        std::lock_guard lock(startupCondition.mutex);
        startupError = error.what();
        startupState = 3;
        startupCondition.broadcast();
    }
}

std::map<std::uint32_t, std::uint32_t> EmbeddedTesseraRuntime::languageIndices()
{
    std::lock_guard lock(languageLock);
    return languageIndices_;
}

EmbeddedTesseraRuntime::RuntimeFiles EmbeddedTesseraRuntime::prepareRuntimeFiles()
{
    const fs::path resources = setup_.resources;
    const fs::path zip = resources / "stillroom.zip";
    const fs::path engineTemplate = resources / "engine";
    std::error_code error;
    if (setup_.resources.empty() || !fs::is_regular_file(zip, error) ||
        !fs::is_directory(engineTemplate, error))
        throw EmbeddedTesseraError("The bundled Tessera runtime is incomplete");

    const std::string pid = std::to_string(::getpid());
    const std::optional<std::string> caches = cachesDirectory();
    if (!caches)
        throw EmbeddedTesseraError(kNoCachesFolder);
    const fs::path runtime =
        fs::path(*caches) / ("TesseraEmbeddedRuntime-" + std::to_string(kRuntimeLayout));
    const fs::path processFolder = runtime / ("process-" + pid);
    const fs::path root = processFolder / "root";

    // Folders of other provider processes that are still running stay: their emulators
    // run on them.
    removeFoldersOfEndedProcesses(runtime, {"process-", kEngineCopyPrefix, kEngineOldPrefix});

    fs::create_directories(root);
    if (!setup_.preparedRoot.empty() && fs::is_empty(root))
        seedRoot(setup_.preparedRoot, root);
    const fs::path engine = engineCopyFor(engineTemplate, runtime, processFolder);
    fs::create_directories(engine / "logs");
    return {root.string(), zip.string(), engine.string()};
}

EmbeddedTesseraRuntime::Transport
EmbeddedTesseraRuntime::makeTransport(const std::string& enginePath)
{
    const std::string directoryName = "ipc-" + std::to_string(::getpid());
    const fs::path pipeFolder = fs::path(enginePath) / directoryName;
    removeFoldersOfEndedProcesses(enginePath, {"ipc-"});
    std::error_code ignored;
    fs::remove_all(pipeFolder, ignored);
    fs::create_directories(pipeFolder);

    const std::string commands = (pipeFolder / "commands").string();
    const std::string responses = (pipeFolder / "responses").string();
    ::unlink(commands.c_str());
    ::unlink(responses.c_str());
    if (::mkfifo(commands.c_str(), 0600) != 0 || ::mkfifo(responses.c_str(), 0600) != 0)
        throw EmbeddedTesseraError("Could not create the private Tessera transport");
    // Opened for reading and writing, neither open waits for the guest's side.
    const int write = ::open(commands.c_str(), O_RDWR | O_CLOEXEC);
    if (write < 0)
        throw EmbeddedTesseraError("Could not open the Tessera command transport");
    const int read = ::open(responses.c_str(), O_RDWR | O_CLOEXEC);
    if (read < 0) {
        ::close(write);
        throw EmbeddedTesseraError("Could not open the Tessera response transport");
    }
    return {read, write, directoryName};
}

}  // namespace tessera::provider
