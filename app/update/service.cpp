#include "service.h"

#include "defaults.h"
#include "error.h"
#include "http.h"
#include "security.h"
#include "url.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessera::app {

using TesseraUpdateSecurity::updateError;

namespace {

constexpr long kManifestTimeoutSeconds = 20;
constexpr int64_t kManifestLimit = 1 << 20;
constexpr size_t kHashChunk = 1 << 20;

std::string randomUuid()
{
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1)
        throw UpdateError(kPosixErrorDomain, EIO, "No random numbers for a folder name.");
    b[6] = (b[6] & 0x0F) | 0x40;  // version 4
    b[8] = (b[8] & 0x3F) | 0x80;  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

std::string environmentFolder(const char* name)
{
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? value : "";
}

void removeTree(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace

std::string_view rawValue(TesseraUpdateFrequency frequency)
{
    switch (frequency) {
    case TesseraUpdateFrequency::never:
        return "never";
    case TesseraUpdateFrequency::hourly:
        return "hourly";
    case TesseraUpdateFrequency::daily:
        return "daily";
    }
    return "daily";
}

std::optional<TesseraUpdateFrequency> updateFrequency(std::string_view text)
{
    for (auto f : kAllUpdateFrequencies) {
        if (rawValue(f) == text)
            return f;
    }
    return std::nullopt;
}

TesseraUpdateService::TesseraUpdateService(UpdatePresenter& presenter, UpdateSettings settings)
    : presenter_(presenter), settings_(std::move(settings))
{
}

TesseraUpdateService::~TesseraUpdateService()
{
    cancel_.store(true, std::memory_order_release);
    if (transfer_.joinable())
        transfer_.join();
}

void TesseraUpdateService::setBusy(bool busy)
{
    presenter_.willChange();
    isBusy_ = busy;
}

void TesseraUpdateService::setStatus(std::string text)
{
    presenter_.willChange();
    statusMessage_ = std::move(text);
}

void TesseraUpdateService::inBackground(std::function<void()> work,
                                        std::function<void(std::exception_ptr)> then)
{
    // One transfer at a time: the previous one has posted its result and is ending.
    if (transfer_.joinable())
        transfer_.join();
    std::weak_ptr<int> alive = alive_;
    transfer_ = std::thread([this, alive, work = std::move(work), then = std::move(then)] {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        presenter_.post([alive, then, error] {
            if (!alive.expired())
                then(error);
        });
    });
}

void TesseraUpdateService::check(const std::string& currentVersion, bool manual)
{
    if (isBusy_)
        return;
    setBusy(true);
    setStatus("Checking for updates...");
    std::weak_ptr<int> alive = alive_;
    presenter_.post([this, alive, currentVersion, manual] {
        if (!alive.expired())
            runTask(currentVersion, manual);
    });
}

void TesseraUpdateService::checkAutomatically(const std::string& currentVersion,
                                              TesseraUpdateFrequency frequency)
{
    if (frequency == TesseraUpdateFrequency::never)
        return;
    const double interval = frequency == TesseraUpdateFrequency::hourly ? 3600 : 86400;
    const double last = UserDefaults().date(kLastCheckKey).value_or(-1e300);
    if (settings_.now() - last >= interval)
        check(currentVersion, false);
}

void TesseraUpdateService::runTask(std::string currentVersion, bool manual)
{
    fetchManifest(
        [this, currentVersion, manual](std::exception_ptr error, TesseraUpdateManifest manifest) {
            try {
                if (error)
                    std::rethrow_exception(error);
                UserDefaults().setDate(kLastCheckKey, settings_.now());
                if (!TesseraUpdateSecurity::isVersion(manifest.version, currentVersion)) {
                    setStatus("Tessera Embedded for Mac is up to date.");
                    if (manual)
                        presenter_.showAlert("Tessera Is Up to Date",
                                             "Installed version: " + currentVersion);
                    setBusy(false);
                    return;
                }
                setStatus("Version " + manifest.version + " is available.");
                if (!confirmUpdate(manifest)) {
                    setBusy(false);
                    return;
                }
                downloadAndInstall(manifest, [this, manual](std::exception_ptr error) {
                    if (error)
                        fail(error, manual);
                    else
                        setBusy(false);
                });
            } catch (...) {
                fail(std::current_exception(), manual);
            }
        });
}

void TesseraUpdateService::fail(std::exception_ptr error, bool manual)
{
    setStatus("Update check failed.");
    if (manual)
        presenter_.showAlert("Could Not Check for Updates", describe(error));
    setBusy(false);
}

bool TesseraUpdateService::confirmUpdate(const TesseraUpdateManifest& manifest)
{
    const size_t choice = presenter_.showChoice(
        "Tessera " + manifest.version + " Is Available",
        manifest.notes +
            "\n\nInstall this signed and notarized update now? VoiceOver can keep speaking "
            "during installation. Restart VoiceOver afterward when convenient.",
        {"Install", "Not Now"});
    return choice == 0;
}

void TesseraUpdateService::fetchManifest(
    std::function<void(std::exception_ptr, TesseraUpdateManifest)> done)
{
    auto answer = std::make_shared<HttpResult>();
    HttpOptions options;
    options.caFile = settings_.caFile;
    options.userAgent = "Tessera Embedded for Mac updater";
    options.timeoutSeconds = kManifestTimeoutSeconds;
    options.maxBytes = kManifestLimit;
    options.cancel = &cancel_;
    const std::string url = TesseraUpdateSecurity::manifestURL(settings_);
    inBackground([answer, url, options] { *answer = httpGet(url, options); },
                 [this, answer, done](std::exception_ptr error) {
                     TesseraUpdateManifest manifest;
                     try {
                         if (error)
                             std::rethrow_exception(error);
                         // A manifest beyond its limit is no answer the updater expects.
                         if (answer->status < 200 || answer->status > 299 || answer->tooLarge)
                             throw updateError("The update server returned an unexpected response.",
                                               1);
                         manifest = decodeManifest(answer->body);
                         TesseraUpdateSecurity::verify(manifest, settings_);
                     } catch (...) {
                         done(std::current_exception(), {});
                         return;
                     }
                     done(nullptr, std::move(manifest));
                 });
}

void TesseraUpdateService::downloadAndInstall(const TesseraUpdateManifest& manifest, Done done)
{
    if (!parseUrl(manifest.downloadUrl)) {
        done(std::make_exception_ptr(updateError("The update download address is invalid.", 1)));
        return;
    }
    setStatus("Downloading version " + manifest.version + "...");
    std::string root;
    try {
        root = stagingRoot();
    } catch (...) {
        done(std::current_exception());
        return;
    }
    auto answer = std::make_shared<HttpResult>();
    HttpOptions options;
    options.caFile = settings_.caFile;
    // The download stops once it passes the signed size, or when it stalls.
    options.maxBytes = manifest.size;
    options.stallSeconds = settings_.downloadStallSeconds;
    options.cancel = &cancel_;
    const std::string url = manifest.downloadUrl;
    inBackground(
        [answer, url, root, options] { *answer = httpDownload(url, root, options); },
        [this, answer, manifest, done](std::exception_ptr error) {
            struct RemoveDownload {
                std::string path;
                ~RemoveDownload()
                {
                    if (!path.empty())
                        ::unlink(path.c_str());
                }
            } download{answer->file};
            std::string staging;
            try {
                if (error)
                    std::rethrow_exception(error);
                if (answer->status < 200 || answer->status > 299)
                    throw updateError("The update server returned an unexpected response.", 1);
                if (answer->tooLarge)
                    throw updateError(
                        "The downloaded package size does not match the signed manifest.", 1);
                staging = makeStagingFolder();
                const std::string package = staging + "/" + manifest.fileName;
                const std::string unpack = staging + "/extract";
                if (::mkdir(unpack.c_str(), 0700) != 0)
                    throw posixError(errno, "Cannot create " + unpack);
                std::error_code ec;
                std::filesystem::copy_file(answer->file, package, ec);
                if (ec)
                    throw posixError(ec.value(), "Cannot copy the download to " + package);
                verifyDownload(package, manifest);
                run(settings_.tools.ditto, {"-x", "-k", package, unpack});
                const std::string app = findStagedApp(unpack);
                verifyApp(app, manifest.version);
                launchInstaller(app, staging, manifest.version);
            } catch (...) {
                if (!staging.empty())
                    removeTree(staging);
                done(std::current_exception());
                return;
            }
            done(nullptr);
        });
}

void TesseraUpdateService::verifyDownload(const std::string& package,
                                          const TesseraUpdateManifest& manifest)
{
    struct stat st;
    if (::stat(package.c_str(), &st) != 0)
        throw posixError(errno, "Cannot read the attributes of " + package);
    const int64_t size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
    if (size != manifest.size)
        throw updateError("The downloaded package size does not match the signed manifest.", 1);

    const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw posixError(errno, "Cannot open " + package);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw UpdateError(kPosixErrorDomain, ENOMEM, "SHA-256 is unavailable.");
    std::vector<unsigned char> chunk(kHashChunk);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw posixError(errno, "Cannot read " + package);
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    std::string hex;
    static constexpr char kDigits[] = "0123456789abcdef";
    for (unsigned i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    std::string expected = manifest.sha256;
    for (char& c : expected) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (hex != expected)
        throw updateError("The downloaded package hash does not match the signed manifest.", 1);
}

std::optional<std::string> TesseraUpdateService::consumeInstalledUpdateMessage()
{
    UserDefaults defaults;
    const auto version = defaults.string(kInstalledVersionKey);
    if (!version)
        return std::nullopt;
    defaults.remove(kInstalledVersionKey);
    return "Version " + *version +
           " was installed. Restart VoiceOver when convenient so it loads the updated speech "
           "provider.";
}

std::string TesseraUpdateService::stagingRoot() const
{
    std::string root = settings_.stagingRoot;
    if (root.empty()) {
        // Private to the user: the runtime folder, else the cache folder; never a folder
        // that other users can write into.
        if (std::string runtime = environmentFolder("XDG_RUNTIME_DIR"); !runtime.empty()) {
            root = runtime + "/tessera-updates";
        } else {
            std::string cache = environmentFolder("XDG_CACHE_HOME");
            if (cache.empty())
                cache = environmentFolder("HOME") + "/.cache";
            root = cache + "/tessera/updates";
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(root).parent_path(), ec);
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)
        throw posixError(errno, "Cannot create " + root);
    struct stat st;
    if (::lstat(root.c_str(), &st) != 0)
        throw posixError(errno, "Cannot use " + root);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw posixError(EPERM, "Cannot use " + root);
    if ((st.st_mode & 077) != 0 && ::chmod(root.c_str(), 0700) != 0)
        throw posixError(errno, "Cannot use " + root);
    return root;
}

std::string TesseraUpdateService::makeStagingFolder() const
{
    const std::string root = stagingRoot();
    for (int attempt = 0;; ++attempt) {
        const std::string folder = root + "/TesseraMacUpdate-" + randomUuid();
        if (::mkdir(folder.c_str(), 0700) == 0)
            return folder;
        if (errno != EEXIST || attempt >= 8)
            throw posixError(errno, "Cannot create " + folder);
    }
}

}  // namespace tessera::app
