// Path resolution, checked against this machine's own kernel: the same tree is built once
// as the file tree's host folder (links as name.link side files) and once with real
// symbolic links, and each path must resolve to the same place or fail with the same errno.
#include "fstest.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

class FsResolve : public FsTree {
protected:
    void SetUp() override
    {
        for (const std::string& root : {host.str(), reference.str()}) {
            mkdir((root + "/a").c_str(), 0777);
            mkdir((root + "/a/b").c_str(), 0777);
            mkdir((root + "/a/c").c_str(), 0777);
            mkdir((root + "/chain").c_str(), 0777);
            writeHostFile(root + "/a/c/f", "data");
            writeHostFile(root + "/chain/target", "end");
        }
        link("a/lc", "c");
        link("a/lf", "c/f");
        link("a/dang", "nothere");
        link("a/b/up", "../../a/c");
        link("self", "self");
        link("a/lcslash", "c/");
        // chain/c0 -> target, chain/cN -> c(N-1): reaching target from cN takes N + 1 links.
        link("chain/c0", "target");
        for (int i = 1; i <= 40; i++)
            link("chain/c" + std::to_string(i), "c" + std::to_string(i - 1));
        start();
    }

    void link(const std::string& at, const std::string& target)
    {
        writeHostFile(host.path(at + ".link"), target);
        ASSERT_EQ(symlink(target.c_str(), reference.path(at).c_str()), 0);
    }

    // What the host kernel makes of the path below the reference folder: the errno, or 0
    // and the resolved path relative to the folder.
    std::pair<int, std::string> hostResolve(const std::string& path)
    {
        const std::string full = reference.str() + path;
        struct stat st;
        if (stat(full.c_str(), &st) != 0)
            return {errno, ""};
        char resolved[PATH_MAX];
        EXPECT_NE(realpath(full.c_str(), resolved), nullptr);
        const std::string base = std::filesystem::canonical(reference.str()).string();
        std::string relative = std::string(resolved).substr(base.size());
        return {0, relative.empty() ? "/" : relative};
    }

    TempDir reference;
};

}  // namespace

TEST_F(FsResolve, PathsResolveAsTheHostKernelResolvesThem)
{
    const char* const paths[] = {
        "/a/./b/../c", "/a//b", "/a/b/", "/a/b/.", "/a/c/f", "/a/c/f/", "/a/c/f/.", "/a/c/f/..",
        "/a/missing/x", "/a/lc", "/a/lc/", "/a/lc/f", "/a/lc/..", "/a/lf", "/a/lf/", "/a/dang",
        "/a/dang/", "/a/b/up", "/a/b/up/..", "/a/b/up/f", "/a/b/up/../b", "/self", "/self/x", "/a/lcslash",
        "/a/lcslash/f", "/chain/c39", "/chain/c40", "/chain/c40/", "/a/b/../../a/lc/f",
    };
    FsPathLookupOptions follow;
    follow.followLastLink = true;
    for (const char* path : paths) {
        const auto [hostErrno, hostPath] = hostResolve(path);
        const FsPathResult result = Fs::resolvePath(BString(), BString::copy(path), follow);
        // ENOENT, ENOTDIR and ELOOP have the same numbers on this host as in the guest.
        EXPECT_EQ(result.error, -hostErrno) << path;
        if (hostErrno == 0 && result.node) {
            EXPECT_EQ(std::string(result.node->path.c_str()), hostPath) << path;
        }
    }
}

TEST_F(FsResolve, FortyLinksResolveAndFortyOneLoop)
{
    FsPathLookupOptions follow;
    follow.followLastLink = true;
    FsPathResult forty = Fs::resolvePath(BString(), BString::copy("/chain/c39"), follow);
    ASSERT_EQ(forty.error, 0);
    EXPECT_STREQ(forty.node->path.c_str(), "/chain/target");
    EXPECT_TRUE(forty.lastIsLink);
    EXPECT_EQ(Fs::resolvePath(BString(), BString::copy("/chain/c40"), follow).error, -K_ELOOP);
    // The host agrees on where the limit lies.
    EXPECT_EQ(hostResolve("/chain/c39").first, 0);
    EXPECT_EQ(hostResolve("/chain/c40").first, ELOOP);
}

TEST_F(FsResolve, RootAndEmptyPaths)
{
    FsPathResult up = Fs::resolvePath(BString(), BString::copy("/../.."), {});
    ASSERT_EQ(up.error, 0);
    EXPECT_EQ(up.node, Fs::rootNode());
    FsPathResult slash = Fs::resolvePath(BString(), BString::copy("/"), {});
    EXPECT_EQ(slash.node, Fs::rootNode());
    EXPECT_EQ(slash.parent, nullptr);
    EXPECT_TRUE(slash.lastName.isEmpty());
    EXPECT_EQ(Fs::getNodeFromLocalPath(BString(), ""_b, false), Fs::rootNode());
    EXPECT_EQ(Fs::resolvePath(BString(), ""_b, {}).error, -K_ENOENT);
    // A relative path starts at the working directory.
    auto b = Fs::getNodeFromLocalPath(BString::copy("/a"), BString::copy("b"), true);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->path.c_str(), "/a/b");
}

TEST_F(FsResolve, MissingNamesAndTheDeepestExistingFolder)
{
    const struct {
        const char* path;
        const char* parent;
        std::vector<std::string> missing;
    } cases[] = {
        {"/m/x/y", "/", {"m", "x", "y"}},
        {"/a/m/./x//y/", "/a", {"m", "x", "y"}},
        {"/a/b/m/../n", "/a/b", {"m", "..", "n"}},
    };
    for (const auto& c : cases) {
        FsPathResult result = Fs::resolvePath(BString(), BString::copy(c.path), {});
        EXPECT_EQ(result.error, -K_ENOENT) << c.path;
        ASSERT_NE(result.parent, nullptr) << c.path;
        EXPECT_STREQ(result.parent->path.c_str(), c.parent) << c.path;
        std::vector<std::string> missing;
        for (const BString& name : result.missingNames)
            missing.push_back(name.c_str());
        EXPECT_EQ(missing, c.missing) << c.path;
        EXPECT_STREQ(result.lastName.c_str(), c.missing[0].c_str()) << c.path;
    }
}

TEST_F(FsResolve, LastLinkIsFollowedOnlyWhenAsked)
{
    bool lastIsLink = false;
    auto link = Fs::getNodeFromLocalPath(BString(), BString::copy("/a/lc"), false, &lastIsLink);
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->isLink());
    EXPECT_STREQ(link->getLink().c_str(), "c");
    EXPECT_TRUE(lastIsLink);
    auto target = Fs::getNodeFromLocalPath(BString(), BString::copy("/a/lc"), true, &lastIsLink);
    ASSERT_NE(target, nullptr);
    EXPECT_STREQ(target->path.c_str(), "/a/c");
    EXPECT_TRUE(lastIsLink);
    // A dangling link is itself found when not followed.
    EXPECT_NE(Fs::getNodeFromLocalPath(BString(), BString::copy("/a/dang"), false), nullptr);

    FsPathLookupOptions directory;
    directory.mustBeDirectory = true;
    EXPECT_EQ(Fs::resolvePath(BString(), BString::copy("/a/c/f"), directory).error, -K_ENOTDIR);
}

TEST_F(FsResolve, AbsoluteTargetsStartAtTheTreeRoot)
{
    // An absolute target names a guest path, never a host one.
    writeHostFile(host.path("a/abs.link"), "/a/c/f");
    restart();
    auto node = Fs::getNodeFromLocalPath(BString(), BString::copy("/a/abs"), true);
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->path.c_str(), "/a/c/f");
    EXPECT_STREQ(node->nativePath.c_str(), host.path("a/c/f").c_str());
}
