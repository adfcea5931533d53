// The seal of an application folder, shared by the code-signing and ticket tools:
// Contents/_CodeSignature/CodeResources names the signing identifier, the team and every
// entry of the folder (a file by its SHA-256, a symbolic link by its target), and
// Contents/_CodeSignature/CodeSignature holds the Ed25519 signature of that text; the
// ticket Contents/_CodeSignature/Ticket holds the Ed25519 signature of the seal's SHA-256.
// Signatures are made with a private key given to the tool and checked against the
// public key built into the tools, so that only its holder can seal or notarize a folder
// that passes the checks.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessera::app::seal {

inline constexpr char kFolder[] = "Contents/_CodeSignature";
inline constexpr char kSeal[] = "Contents/_CodeSignature/CodeResources";
inline constexpr char kTicket[] = "Contents/_CodeSignature/Ticket";
inline constexpr char kSignature[] = "Contents/_CodeSignature/CodeSignature";

// What each signature covers: a purpose line, then the text, so that a seal's signature
// never passes for a ticket.
std::string sealMessage(const std::string& sealText);
std::string ticketMessage(const std::string& sealText);

// Standard base64 of the Ed25519 signature of `message` with the PEM private key in the
// file; none (with the reason) when the key cannot be read or used.
std::optional<std::string> sign(const std::string& keyFile, const std::string& message,
                                std::string& why);
// Whether `signature` (standard base64, a line feed allowed at its end) is the built-in
// public key's signature of `message`.
bool verify(const std::string& message, const std::string& signature);
// The private key file when no --key is given: $TESSERA_SIGNING_KEY.
std::string defaultKeyFile();

// One line per entry below `app`, outside the signature folder, in path order. Throws
// std::filesystem::filesystem_error when the folder cannot be read.
std::vector<std::string> contents(const std::string& app);

std::string sha256Hex(const std::string& bytes);

std::optional<std::string> readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& text);

}  // namespace tessera::app::seal
