// The provider's error: one English message, which is also its description.
#pragma once

#include <exception>
#include <string>

namespace tessera::provider {

class EmbeddedTesseraError : public std::exception {
public:
    explicit EmbeddedTesseraError(std::string message) : message_(std::move(message)) {}

    const std::string& description() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace tessera::provider
