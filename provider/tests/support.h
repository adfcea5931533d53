// What the provider's tests share: a temporary caches folder with a shipped bundle, the
// guest stand-in as the launch back-end, and its script.
#pragma once

#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessera::provider::testing {

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
// The process state letter of a thread of this process ('S' while it sleeps in a call).
char threadState(pid_t tid);
// The message of a log line "YYYY-MM-DD hh:mm:ss +0000: message"; none for another line.
std::optional<std::string> logMessage(const std::string& line);
// The bytes of a text as the stand-in's hex.
std::string hex(const std::string& text);

class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Lines for the stand-in, one per request in arrival order ("default" answers as
    // the guest host program does).
    void script(const std::vector<std::string>& lines);
    // An empty caches folder and a fresh bundle, as at the start of the test.
    void freshFolders();
    std::unique_ptr<EmbeddedTesseraRuntime> makeRuntime(RuntimeDeadlines deadlines = {});

    std::string log() const;
    std::string runtimeFolder() const;
    // The engine copy of the shipped bundle's build, as it is now.
    std::string engineCopy() const;

    std::string temp;       // removed afterwards
    std::string caches;     // $XDG_CACHE_HOME
    std::string resources;  // the shipped bundle: stillroom.zip, engine/
};

}  // namespace tessera::provider::testing
