// The user manual: the page Manual.html among the application bundle's resources, opened
// in the system's viewer for HTML pages.
#pragma once

#include <filesystem>
#include <optional>

namespace tessera::app {

struct TesseraHelp {
    static constexpr char kManualMissingMessage[] =
        "The manual could not be found in this installation.";

    // The manual's file in `bundle` (Contents/Resources/Manual.html), or nothing when the
    // bundle has none.
    static std::optional<std::filesystem::path> manualFile(
        const std::optional<std::filesystem::path>& bundle);
    // Opens the manual of `bundle`; true when it was handed to the system and the system
    // accepted it.
    static bool openManual(const std::optional<std::filesystem::path>& bundle);
    // The same for the running application's bundle.
    static bool openManual();
};

}  // namespace tessera::app
