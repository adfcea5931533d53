// The start-up arguments: a table of command lines and the state each leaves.
#include "base/log.h"
#include "stillroom/startupargs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A scratch folder for the paths the options name.
class ScratchFolder {
public:
    ScratchFolder()
    {
        char pattern[] = "/tmp/stillroom-args-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~ScratchFolder() { fs::remove_all(path); }
    std::string path;
};

std::vector<std::string> commandOf(const StartUpArgs& args)
{
    std::vector<std::string> command;
    for (const BString& arg : args.args)
        command.push_back(arg.c_str());
    return command;
}

struct Parsed {
    bool result;
    StartUpArgs args;
    std::string log;
};

Parsed parse(std::vector<std::string> words)
{
    words.insert(words.begin(), "stillroom");
    std::vector<const char*> argv;
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    Parsed parsed;
    ::testing::internal::CaptureStderr();
    parsed.result = parsed.args.parseStartupArgs(int(argv.size()), argv.data());
    parsed.log = ::testing::internal::GetCapturedStderr();
    return parsed;
}

TEST(StartUpArgs, OptionsAndTheGuestCommand)
{
    ScratchFolder scratch;
    const std::string folder = scratch.path;
    struct Case {
        std::vector<std::string> words;
        std::function<void(const StartUpArgs&)> check;
        std::vector<std::string> command;
        const char* logged = nullptr;
    } cases[] = {
        {{"-novideo", "/bin/wine", "x"},
         [](const StartUpArgs& a) {
             EXPECT_EQ(a.videoOption, 1u);
             EXPECT_FALSE(a.allowNetwork);
         },
         {"/bin/wine", "x"}},
        {{"-allowNetwork", "prog"},
         [](const StartUpArgs& a) { EXPECT_TRUE(a.allowNetwork); },
         {"prog"}},
        {{"-root", folder, "-nozip", "-novideo", "-nosound"},
         [&](const StartUpArgs& a) {
             EXPECT_EQ(std::string(a.root.c_str()), folder);
             EXPECT_TRUE(a.rootSet);
             EXPECT_TRUE(a.nozip);
             EXPECT_FALSE(a.soundEnabled);
         },
         {}},
        // -nozip last, and -root without its value, match no option: the guest command.
        {{"-nozip"}, [](const StartUpArgs& a) { EXPECT_FALSE(a.nozip); }, {"-nozip"}},
        {{"-novideo", "-root"}, [](const StartUpArgs& a) { EXPECT_FALSE(a.rootSet); }, {"-root"}},
        {{"-foo", "-novideo"},
         [](const StartUpArgs& a) { EXPECT_EQ(a.videoOption, 0u); },
         {"-foo", "-novideo"}},
        {{"-uid", "0", "prog"},
         [](const StartUpArgs& a) {
             EXPECT_EQ(a.uid, 0u);
             EXPECT_EQ(a.euid, 0u);
         },
         {"prog"}},
        {{"-euid", "5", "-uid", "0", "prog"},
         [](const StartUpArgs& a) {
             EXPECT_EQ(a.uid, 0u);
             EXPECT_EQ(a.euid, 5u);
         },
         {"prog"}},
        {{"-bpp", "24"},
         [](const StartUpArgs& a) { EXPECT_EQ(a.bpp, 32u); },
         {},
         "-bpp must be 8, 16 or 32"},
        {{"-bpp", "16"}, [](const StartUpArgs& a) { EXPECT_EQ(a.bpp, 16u); }, {}},
        {{"-vsync", "7"},
         [](const StartUpArgs& a) { EXPECT_EQ(a.vsync, 0u); },
         {},
         "-vsync must be 0, 1 or 2"},
        {{"-vsync", "2"}, [](const StartUpArgs& a) { EXPECT_EQ(a.vsync, 2u); }, {}},
        {{"-resolution", "1024x768"},
         [](const StartUpArgs& a) {
             EXPECT_TRUE(a.resolutionSet);
             EXPECT_EQ(a.screenWidth, 1024u);
             EXPECT_EQ(a.screenHeight, 768u);
         },
         {}},
        {{"-resolution", "1024x"},
         [](const StartUpArgs& a) {
             EXPECT_FALSE(a.resolutionSet);
             EXPECT_EQ(a.screenWidth, 800u);
         },
         {}},
        {{"-resolution", "x768"}, [](const StartUpArgs& a) { EXPECT_FALSE(a.resolutionSet); }, {}},
        {{"-resolution", "1024x768px"},
         [](const StartUpArgs& a) { EXPECT_FALSE(a.resolutionSet); },
         {}},
        {{"-scale", "200"},
         [](const StartUpArgs& a) {
             EXPECT_EQ(a.scaleX, 200);
             EXPECT_EQ(a.screenWidth, 640u);
             EXPECT_EQ(a.screenHeight, 480u);
         },
         {}},
        {{"-resolution", "1024x768", "-scale", "200"},
         [](const StartUpArgs& a) { EXPECT_EQ(a.screenWidth, 1024u); },
         {}},
        {{"-zip", "/a.zip", "-zip", "/b.zip", "-env", "A=1", "-env", "B=2"},
         [](const StartUpArgs& a) {
             ASSERT_EQ(a.zips.size(), 2u);
             EXPECT_EQ(a.zips[1], "/b.zip");
             ASSERT_EQ(a.envValues.size(), 2u);
             EXPECT_EQ(a.envValues[0], "A=1");
         },
         {}},
        {{"-mount_drive", folder, "d"},
         [&](const StartUpArgs& a) {
             ASSERT_EQ(a.mounts.size(), 1u);
             EXPECT_TRUE(a.mounts[0].wineDrive);
             EXPECT_EQ(a.mounts[0].localPath, "d");
             EXPECT_EQ(std::string(a.mounts[0].nativePath.c_str()), folder);
         },
         {}},
        {{"-mount_drive", folder, "dd", "prog"},
         [](const StartUpArgs& a) { EXPECT_TRUE(a.mounts.empty()); },
         {"prog"},
         "-mount_drive expects 2 parameters"},
        {{"-mount", folder, "/mnt/x"},
         [](const StartUpArgs& a) {
             ASSERT_EQ(a.mounts.size(), 1u);
             EXPECT_FALSE(a.mounts[0].wineDrive);
             EXPECT_EQ(a.mounts[0].localPath, "/mnt/x");
         },
         {}},
        {{"-mount", folder, "relative", "prog"},
         [](const StartUpArgs& a) { EXPECT_TRUE(a.mounts.empty()); },
         {"prog"},
         "-mount expects 2 parameters"},
        {{"-noexecfiles", "/a:/b/c"},
         [](const StartUpArgs& a) {
             ASSERT_EQ(a.nonExecFiles.size(), 2u);
             EXPECT_EQ(a.nonExecFiles[1], "/b/c");
         },
         {}},
        {{"-p2", "-cpuAffinity", "1", "-w", "/tmp", "-title", "T"},
         [](const StartUpArgs& a) {
             EXPECT_EQ(a.pentiumLevel, 2u);
             EXPECT_EQ(a.cpuAffinity, 1u);
             EXPECT_TRUE(a.workingDirSet);
             EXPECT_EQ(a.workingDir, "/tmp");
             EXPECT_EQ(a.title, "T");
         },
         {}},
        {{"-dxvk", "Yes"}, [](const StartUpArgs& a) { EXPECT_TRUE(a.dxvk); }, {}},
        {{"-dxvk", "1"}, [](const StartUpArgs& a) { EXPECT_TRUE(a.dxvk); }, {}},
        {{"-dxvk", "off"}, [](const StartUpArgs& a) { EXPECT_FALSE(a.dxvk); }, {}},
        // An option without its value at the end reads nothing past the vector.
        {{"-bpp"}, [](const StartUpArgs& a) { EXPECT_EQ(a.bpp, 32u); }, {"-bpp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        Parsed parsed = parse(c.words);
        ASSERT_TRUE(parsed.result);
        c.check(parsed.args);
        EXPECT_EQ(commandOf(parsed.args), c.command);
        if (c.logged) {
            EXPECT_NE(parsed.log.find(c.logged), std::string::npos) << parsed.log;
        }
    }
}

TEST(StartUpArgs, AMountOfAMissingFolderFailsTheParse)
{
    const std::vector<std::vector<std::string>> cases = {
        {"-mount", "/no/such/folder", "/mnt/x", "prog"},
        {"-mount_drive", "/no/such/folder", "d", "prog"},
    };
    for (const auto& words : cases) {
        SCOPED_TRACE(words[0]);
        Parsed parsed = parse(words);
        EXPECT_FALSE(parsed.result);
        EXPECT_NE(parsed.log.find("mount directory/file does not exist: /no/such/folder"),
                  std::string::npos);
    }
}

TEST(StartUpArgs, TheRootDefaultsToTheLocalFolder)
{
    StartUpArgs::localDirectory = [] { return BString("/home/u/.local/share/Stillroom/", true); };
    Parsed parsed = parse({"-novideo"});
    StartUpArgs::localDirectory = nullptr;
    EXPECT_EQ(parsed.args.root, "/home/u/.local/share/Stillroom/root");
    EXPECT_FALSE(parsed.args.rootSet);
}

TEST(StartUpArgs, LogInsideTheGuestCommandRedirectsTheLog)
{
    ScratchFolder scratch;
    const std::string log = scratch.path + "/run.log";
    Parsed parsed = parse({"prog", "-log", log});
    EXPECT_EQ(commandOf(parsed.args), (std::vector<std::string>{"prog", "-log", log}));
    klog("after the parse");
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Command line arguments:"), std::string::npos);
    EXPECT_NE(text.find("after the parse"), std::string::npos);
}

TEST(StartUpArgs, DefaultArgumentsComeFromCmdTxt)
{
    ScratchFolder scratch;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(scratch.path.c_str()), 0);
    StartUpArgs none;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(none.loadDefaultResource("stillroom")) << "no cmd.txt keeps the defaults";
    std::ofstream(scratch.path + "/cmd.txt") << "-novideo\r\n-bpp\n16\nprog\n";
    StartUpArgs args;
    EXPECT_TRUE(args.loadDefaultResource("stillroom"));
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_TRUE(none.args.empty());
    EXPECT_EQ(args.videoOption, 1u);
    EXPECT_EQ(args.bpp, 16u);
    EXPECT_EQ(commandOf(args), (std::vector<std::string>{"prog"}));
}

TEST(StartUpArgs, ZipDependenciesAreAddedOnceUnlessProvided)
{
    ScratchFolder scratch;
    std::ofstream(scratch.path + "/fonts.zip") << "";
    std::map<std::string, std::string> entries = {
        {"/img/wine.zip:depends.txt", "fonts.zip"}, {"/img/extra.zip:depends.txt", "fonts.zip"},
        {"/img/extra.zip:fullfills.txt", ""},       {"/img/tools.zip:depends.txt", "base"},
        {"/img/base9.zip:fullfills.txt", "base"},   {"/img/lost.zip:depends.txt", "gone.zip"},
    };
    const auto reader = [&](const BString& zip, const char* entry) {
        const auto found = entries.find(std::string(zip.c_str()) + ":" + entry);
        return found == entries.end() ? BString() : BString::copy(found->second.c_str());
    };
    entries["/img/wine.zip:depends.txt"] = scratch.path + "/fonts.zip";
    entries["/img/extra.zip:depends.txt"] = scratch.path + "/fonts.zip";
    StartUpArgs args;
    for (const char* zip :
         {"/img/wine.zip", "/img/extra.zip", "/img/tools.zip", "/img/base9.zip", "/img/lost.zip"})
        args.zips.push_back(BString::copy(zip));
    ::testing::internal::CaptureStderr();
    args.resolveZipDependencies(reader);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(args.zips.size(), 7u);
    EXPECT_EQ(std::string(args.zips[5].c_str()), scratch.path + "/fonts.zip")
        << "added once though two images depend on it";
    EXPECT_EQ(args.zips[6], "/img/gone.zip") << "a missing one is still added, beside its image";
    EXPECT_NE(log.find("/img/lost.zip depends on gone.zip, and gone.zip could not be found"),
              std::string::npos);
}

TEST(StartUpArgs, TheGuestEnvironment)
{
    struct Case {
        U32 uid;
        bool locale;
        std::vector<std::string> env;
        const char* path;
    } cases[] = {
        {1, false, {}, "PATH=/bin:/usr/bin:/usr/local/bin"},
        {0, true, {"LANG=C"}, "PATH=/bin:/usr/bin:/usr/local/bin:/sbin:/usr/sbin:/usr/local/sbin"},
    };
    for (const Case& c : cases) {
        StartUpArgs args;
        args.uid = c.uid;
        for (const std::string& entry : c.env)
            args.envValues.push_back(BString::copy(entry.c_str()));
        args.buildGuestEnvironment([&](const char* path) {
            return c.locale && std::string(path) == "/usr/lib/locale/C.utf8";
        });
        std::vector<std::string> env;
        for (const BString& entry : args.envValues)
            env.push_back(entry.c_str());
        EXPECT_EQ(env.back(), c.path);
        EXPECT_NE(std::find(env.begin(), env.end(), "PWD=/home/username"), env.end());
        const auto lang = std::count_if(
            env.begin(), env.end(), [](const std::string& e) { return e.rfind("LANG=", 0) == 0; });
        EXPECT_EQ(lang, c.locale ? 1 : 0) << "an -env LANG is kept, not doubled";
        const auto all = std::count(env.begin(), env.end(), "LC_ALL=en_US.UTF-8");
        EXPECT_EQ(all, c.locale ? 1 : 0);
    }
    std::vector<BString> list{BString("A=1", true)};
    addDefaultEnvValue(list, "A=2");
    addDefaultEnvValue(list, "AB=3");
    addDefaultEnvValue(list, "noequals");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1], "AB=3");
    EXPECT_TRUE(vectorContainsIgnoreCase(list, BString("ab=", true)));
    EXPECT_FALSE(vectorContainsIgnoreCase(list, BString("C", true)));
}

}  // namespace
