#include "http.h"

#include "error.h"

#include <cerrno>
#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace tessera::app {
namespace {

struct Sink {
    const HttpOptions* options;
    int64_t received = 0;
    bool tooLarge = false;
    std::string* body = nullptr;
    int fd = -1;
    int writeError = 0;
};

size_t onData(char* data, size_t one, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t n = one * count;
    // Stop as soon as the body passes its limit: a server cannot fill the disk or memory.
    if (sink->options->maxBytes > 0 &&
        sink->received + static_cast<int64_t>(n) > sink->options->maxBytes) {
        sink->tooLarge = true;
        return 0;
    }
    sink->received += static_cast<int64_t>(n);
    if (sink->body) {
        sink->body->append(data, n);
        return n;
    }
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(sink->fd, data + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            sink->writeError = errno ? errno : EIO;
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel && cancel->load(std::memory_order_acquire) ? 1 : 0;
}

HttpResult transfer(const std::string& url, const HttpOptions& options, Sink& sink)
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        throw UpdateError(kNetworkErrorDomain, CURLE_FAILED_INIT, "The network is unavailable.");
    char message[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, options.cancel);
    if (!options.caFile.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, options.caFile.c_str());
    if (!options.userAgent.empty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, options.userAgent.c_str());
    if (options.timeoutSeconds > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT, options.timeoutSeconds);
    if (options.stallSeconds > 0) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options.stallSeconds);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.stallSeconds);
    }

    const CURLcode code = curl_easy_perform(h);
    HttpResult result;
    result.tooLarge = sink.tooLarge;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    if (code == CURLE_WRITE_ERROR && sink.tooLarge)
        return result;
    if (code == CURLE_WRITE_ERROR && sink.writeError)
        throw posixError(sink.writeError, "Cannot store the download");
    if (code != CURLE_OK) {
        std::string text = message[0] ? message : curl_easy_strerror(code);
        throw UpdateError(kNetworkErrorDomain, code, text);
    }
    return result;
}

}  // namespace

HttpResult httpGet(const std::string& url, const HttpOptions& options)
{
    std::string body;
    Sink sink{&options};
    sink.body = &body;
    HttpResult result = transfer(url, options, sink);
    result.body = std::move(body);
    return result;
}

HttpResult httpDownload(const std::string& url, const std::string& folder,
                        const HttpOptions& options)
{
    std::string path = folder + "/download-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0)
        throw posixError(errno, "Cannot create a file in " + folder);
    Sink sink{&options};
    sink.fd = fd;
    try {
        HttpResult result = transfer(url, options, sink);
        ::close(fd);
        result.file = path;
        return result;
    } catch (...) {
        ::close(fd);
        ::unlink(path.c_str());
        throw;
    }
}

}  // namespace tessera::app
