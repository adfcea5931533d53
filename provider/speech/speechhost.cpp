#include "speech/speechhost.h"

#include "runtime/diagnostics.h"
#include "runtime/error.h"
#include "runtime/launch.h"
#include "speech/runtimeengine.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace tessera::provider {

namespace fs = std::filesystem;

namespace {

std::string environment(const char* name, const std::string& otherwise)
{
    const char* value = std::getenv(name);
    return value && value[0] ? value : otherwise;
}

// Makes `link` a symbolic link to `target`, replacing one that points elsewhere. The new
// link is renamed into place, so a speech host running beside this one never sees the
// name missing.
void linkTo(const fs::path& target, const fs::path& link)
{
    std::error_code error;
    if (fs::is_symlink(link, error) && fs::read_symlink(link, error) == target)
        return;
    const fs::path fresh = link.string() + ".new-" + std::to_string(::getpid());
    fs::remove(fresh, error);
    fs::create_symlink(target, fresh);
    fs::rename(fresh, link);
}

// Lays out the provider's resources beside this program as the provider's bundle holds
// them: the root image and the engine folder template "engine", whose "tessera" holds the
// engine data of this build with the Windows engine library, its audio output and the
// guest host program (synhost.exe is the shipped name; the x86_64 twin runs). Every entry
// is a link to its build, so a rebuild needs no new layout. Returns why the provider
// cannot run, or nothing.
std::optional<std::string> layOutResources(const fs::path& resources, const fs::path& windows)
{
    const fs::path library = windows / "engine-library";
    const fs::path qen = library / "qen.dll", synhost = library / "synhost64.exe",
                   audio = windows / "audio-out" / "libraries" / "KesABF.dll";
    std::error_code error;
    for (const fs::path& file : {qen, synhost, audio})
        if (!fs::is_regular_file(file, error))
            return "the Windows build " + windows.string() + " has no " + file.filename().string() +
                   " (./tessera build win64)";
    const fs::path engine = resources / "engine";
    const fs::path tessera = engine / "tessera";
    fs::create_directories(tessera);
    fs::create_directories(engine / "logs");
    for (const auto& entry : fs::directory_iterator(TESSERA_ENGINE_FOLDER))
        if (entry.path().extension() != ".so")
            linkTo(entry.path(), tessera / entry.path().filename());
    linkTo(qen, tessera / "qen.dll");
    linkTo(synhost, tessera / "synhost.exe");
    linkTo(synhost, tessera / "synhost64.exe");
    linkTo(audio, tessera / "KesABF.dll");
    // The emulator's root image; the wine64 back-end runs without it.
    if (!fs::exists(resources / "stillroom.zip", error))
        std::ofstream(resources / "stillroom.zip") << "root image\n";
    return std::nullopt;
}

// Runs the Wine runner once on a new prefix, so that making the prefix does not eat into
// the guest host program's start-up deadline.
bool prepareWinePrefix(const std::string& host, const std::string& runner, const std::string& prefix)
{
    std::error_code error;
    if (fs::exists(fs::path(prefix) / ".tessera-ready", error))
        return true;
    std::cerr << host << ": making the Wine prefix " << prefix << " (once)\n";
    const pid_t child = ::fork();
    if (child == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            ::dup2(quiet, 1);
            ::dup2(quiet, 2);
        }
        ::execl(runner.c_str(), runner.c_str(), prefix.c_str(), "cmd", "/c", "exit", nullptr);
        ::_exit(127);
    }
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

fs::path programFolder()
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path() : self.parent_path();
}

ProviderEngine makeProviderEngine(const std::string& host, const fs::path& resources)
{
    const fs::path windows = environment("TESSERA_WIN64_BUILD", TESSERA_WIN64_BUILD);
    const std::optional<std::string> caches = cachesDirectory();
    const char* givenPrefix = std::getenv("WINEPREFIX");
    std::string prefix;
    std::optional<std::string> why;
    if (givenPrefix && givenPrefix[0])
        prefix = givenPrefix;
    else if (caches)
        prefix = *caches + "/" + host + "/wine64";
    else
        why = kNoCachesFolder;
    if (!why) {
        try {
            why = layOutResources(resources, windows);
        } catch (const fs::filesystem_error& e) {
            why = std::string("the provider's resources cannot be laid out: ") + e.what();
        }
    }
    if (!why && !prepareWinePrefix(host, TESSERA_WINE_RUNNER, prefix))
        why = "wine64 cannot run Windows programs here (scripts/bootstrap installs it)";
    ProviderEngine made;
    if (why) {
        std::cerr << host << ": " << *why << "; the fallback voice speaks\n";
        made.engine = std::make_unique<UnconnectedEngine>("The Tessera runtime cannot run: " + *why);
        return made;
    }
    setStillroomMain(
        wine64StillroomMain({TESSERA_WINE_RUNNER, prefix, "d:\\tessera\\synhost64.exe"}));
    made.runtime = std::make_unique<EmbeddedTesseraRuntime>(
        RuntimeSetup{resources.string(), RuntimeDeadlines{}});
    made.engine = std::make_unique<EmbeddedRuntimeEngine>(*made.runtime);
    return made;
}

void UnconnectedEngine::synthesize(const SynthesisRequest&,
                                   const std::function<void(const std::int16_t*, std::size_t)>&)
{
    throw EmbeddedTesseraError(reason_);
}

std::string escapedForSSML(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::vector<float> renderRequest(CustomSpeechSynthesizerExampleAudioUnit& unit)
{
    std::vector<float> audio, block(512);
    for (std::uint32_t flags = 0; flags != kOfflineRenderComplete;) {
        unit.render(flags, block.data(), block.size());
        audio.insert(audio.end(), block.begin(), block.end());
    }
    return audio;
}

bool writeWav(const std::string& path, const std::vector<float>& samples)
{
    std::ofstream out(path, std::ios::binary);
    const auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.put(static_cast<char>(v >> (8 * i)));
    };
    const auto rate = static_cast<std::uint32_t>(kProviderSampleRate);
    const auto frames = static_cast<std::uint32_t>(samples.size());
    const std::uint32_t dataBytes = frames * 4;
    out.write("RIFF", 4);
    put(4 + (8 + 18) + (8 + 4) + (8 + dataBytes), 4);
    out.write("WAVEfmt ", 8);
    put(18, 4);
    put(3, 2);  // IEEE float
    put(1, 2);
    put(rate, 4);
    put(rate * 4, 4);
    put(4, 2);
    put(32, 2);
    put(0, 2);
    out.write("fact", 4);
    put(4, 4);
    put(frames, 4);
    out.write("data", 4);
    put(dataBytes, 4);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(dataBytes));
    return static_cast<bool>(out);
}

}  // namespace tessera::provider
