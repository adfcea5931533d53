// The seal of an application folder, shared by the code-signing and ticket tools:
// Contents/_CodeSignature/CodeResources names the signing identifier, the team and every
// entry of the folder (a file by its SHA-256, a symbolic link by its target); the ticket
// Contents/_CodeSignature/Ticket holds the SHA-256 of that seal.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessera::app::seal {

inline constexpr char kFolder[] = "Contents/_CodeSignature";
inline constexpr char kSeal[] = "Contents/_CodeSignature/CodeResources";
inline constexpr char kTicket[] = "Contents/_CodeSignature/Ticket";

// One line per entry below `app`, outside the signature folder, in path order. Throws
// std::filesystem::filesystem_error when the folder cannot be read.
std::vector<std::string> contents(const std::string& app);

std::string sha256Hex(const std::string& bytes);

std::optional<std::string> readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& text);

}  // namespace tessera::app::seal
