// Errors of the updater. Its own failures carry the domain "TesseraMacUpdate" and code 1,
// with an English message as their description; failures of the operations beneath it
// (files, the network, JSON decoding, child processes) keep their own domain, code and text.
#pragma once

#include <exception>
#include <string>

namespace tessera::app {

class UpdateError : public std::exception {
public:
    UpdateError(std::string domain, long code, std::string description)
        : domain_(std::move(domain)), code_(code), description_(std::move(description))
    {
    }

    const std::string& domain() const { return domain_; }
    long code() const { return code_; }
    // The text an alert shows.
    const std::string& localizedDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string domain_;
    long code_;
    std::string description_;
};

// Domains of the errors that come from beneath the updater.
inline constexpr char kPosixErrorDomain[] = "posix";
inline constexpr char kNetworkErrorDomain[] = "network";
inline constexpr char kJsonErrorDomain[] = "json";

// An error of the posix domain for errno value `err`, naming what failed.
UpdateError posixError(int err, const std::string& what);

// The description of any error the updater passes on: the localized description of an
// UpdateError, what() of anything else.
std::string describe(std::exception_ptr error);

}  // namespace tessera::app
