// HTTPS transfers of the updater through libcurl: a capped GET into memory for the
// manifest and a capped download into a private temporary file for the package.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tessera::app {

struct HttpOptions {
    std::string caFile;       // empty: the system's certificate authorities
    std::string userAgent;    // empty: libcurl sends none of its own
    long timeoutSeconds = 0;  // 0: no time-out
    // A connection not made, or a transfer that receives nothing, for this long fails with
    // a time-out; 0: no such limit.
    long stallSeconds = 0;
    int64_t maxBytes = 0;     // the body may hold this many bytes; more stops the transfer
    const std::atomic<bool>* cancel = nullptr;  // set: the transfer stops with an error
};

struct HttpResult {
    long status = 0;        // the final answer's HTTP status (after redirects)
    bool tooLarge = false;  // the body passed maxBytes; the transfer was stopped there
    std::string body;       // for get(): the body as received
    std::string file;       // for download(): the temporary file holding the body
};

// Both follow redirects over HTTPS only. A transfer that fails (no connection, TLS,
// time-out, cancel) throws an UpdateError of the network domain with libcurl's code and
// text; an answer of any status returns.
HttpResult httpGet(const std::string& url, const HttpOptions& options);
// The body goes to a new file of mode 0600 in `folder`; the caller removes it.
HttpResult httpDownload(const std::string& url, const std::string& folder,
                        const HttpOptions& options);

}  // namespace tessera::app
