// Listing host folders into the tree (side files recognised and hidden), names the guest
// stores surviving a restart unchanged, making folders, and folders without host backing
// refusing to hold anything.
#include "fstest.h"

#include "fs/fsfilenode.h"

#include <cstdlib>

TEST_F(FsTree, ListingHidesSideFilesAndTurnsLinkFilesIntoLinks)
{
    writeHostFile(host.path("a.txt"), "a");
    writeHostFile(host.path("a.txt.user.DOSATTRIB"), "attr");
    writeHostFile(host.path("a.txt.user.WINEREPARSE"), "attr");
    writeHostFile(host.path("b.hardlink-data"), "data");
    writeHostFile(host.path("link1.link"), "/bin/true");
    writeHostFile(host.path("empty.link"), "");
    writeHostFile(host.path("Readme.mixed"), "r");
    writeHostFile(host.path("report(_dot_)"), "r");
    writeHostFile(host.path("x(_dot_)link"), "not a link");
    // Host names that decode to no guest name are left out.
    writeHostFile(host.path("(_x2F_)etc"), "");
    writeHostFile(host.path("(_x2E_)(_x2E_)"), "");
    mkdir(host.path("sub").c_str(), 0777);
    start();

    EXPECT_EQ(childNames(Fs::rootNode()),
              (std::set<std::string>{"a.txt", "link1", "Readme", "report.", "x.link", "sub"}));
    auto link1 = node("/link1", false);
    ASSERT_NE(link1, nullptr);
    EXPECT_TRUE(link1->isLink());
    EXPECT_STREQ(link1->getLink().c_str(), "/bin/true");
    EXPECT_EQ(link1->getType(true), U32(K_DT_LNK));
    EXPECT_STREQ(node("/Readme")->nativePath.c_str(), host.path("Readme.mixed").c_str());
    EXPECT_STREQ(node("/report.")->nativePath.c_str(), host.path("report(_dot_)").c_str());
    auto x = node("/x.link", false);
    ASSERT_NE(x, nullptr);
    EXPECT_FALSE(x->isLink());
    EXPECT_TRUE(node("/sub")->isDirectory);
    EXPECT_EQ(node("/readme"), nullptr);
    EXPECT_EQ(Fs::rootNode()->getChildByNameIgnoreCase(BString::copy("readme")), node("/Readme"));
}

TEST_F(FsTree, HardLinkMarkersListAsOneGroup)
{
    const std::string data = host.path("d.hardlink-data");
    writeHostFile(data, "shared");
    // The data path is kept relative to the marker's mount.
    const std::string marker = "stillroom-hardlink-v1\n7\nd.hardlink-data\n";
    writeHostFile(host.path("m1.hardlink"), marker);
    writeHostFile(host.path("m2.hardlink"), marker);
    // Markers that do not name a data file of the tree are not listed.
    writeHostFile(host.path("zero.hardlink"), "stillroom-hardlink-v1\n0\nd.hardlink-data\n");
    writeHostFile(host.path("nodata.hardlink"), "stillroom-hardlink-v1\n7\n\n");
    writeHostFile(host.path("outside.hardlink"),
                  "stillroom-hardlink-v1\n8\n/var/tmp/x.hardlink-data\n");
    writeHostFile(host.path("climb.hardlink"), "stillroom-hardlink-v1\n9\n../x.hardlink-data\n");
    writeHostFile(host.path("absolute.hardlink"), "stillroom-hardlink-v1\n9\n" + data + "\n");
    writeHostFile(host.path("plain.hardlink"), "stillroom-hardlink-v1\n9\n/etc/passwd\n");
    start();

    EXPECT_EQ(childNames(Fs::rootNode()), (std::set<std::string>{"m1", "m2"}));
    auto m1 = node("/m1");
    auto m2 = node("/m2");
    EXPECT_EQ(m1->getId(), 7u);
    EXPECT_EQ(m2->getId(), 7u);
    EXPECT_EQ(m1->getHardLinkCount(), 2u);
    EXPECT_STREQ(m2->getNativePathForData().c_str(), data.c_str());
    EXPECT_STREQ(m1->nativePath.c_str(), host.path("m1").c_str());
    EXPECT_EQ(m1->identity, m2->identity);
    EXPECT_EQ(m1->length(), 6u);
}

TEST_F(FsTree, NamesWithReservedSuffixesKeepTheirMeaningAfterARestart)
{
    start();
    const char* const names[] = {"x.link",         "x.hardlink",       "x.hardlink-data",
                                 "x.mixed",        "x.user.DOSATTRIB", "x.user.WINEREPARSE",
                                 "\xC3\xA9t\xC3\xA9.", "a(_dot_)",     ".link"};
    for (const char* name : names) {
        // What creating a file does on the host: the escaped name under the parent's folder.
        const BString hostPath =
            Fs::getNativePathFromParentAndLocalFilename(Fs::rootNode(), BString::copy(name));
        writeHostFile(hostPath.c_str(), name);
    }
    ASSERT_EQ(Fs::makeLocalDirs(BString::copy("/d.link/e.mixed")), 0);
    restart();

    std::set<std::string> expected(std::begin(names), std::end(names));
    expected.insert("d.link");
    EXPECT_EQ(childNames(Fs::rootNode()), expected);
    for (const char* name : names) {
        auto file = Fs::rootNode()->getChildByName(BString::copy(name));
        ASSERT_NE(file, nullptr) << name;
        EXPECT_FALSE(file->isLink()) << name;
        EXPECT_EQ(readHostFile(file->nativePath.c_str()), name);
    }
    auto inner = node("/d.link/e.mixed");
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(inner->isDirectory);
}

TEST_F(FsTree, NothingIsCreatedInFoldersWithoutHostBacking)
{
    writeHostFile(host.path("f"), "file");
    start();
    auto root = Fs::rootNode();
    auto proc = Fs::addFileNode("/proc"_b, ""_b, ""_b, true, root);
    auto sys = Fs::addFileNode("/sys"_b, ""_b, ""_b, true, root);
    auto devices = Fs::addFileNode("/sys/devices"_b, ""_b, ""_b, true, sys);
    Fs::addVirtualFile("/proc/meminfo"_b, 0400, 0, proc, BString::copy("MemTotal"));
    const auto hostRootBefore = hostListing("/");
    const auto treeRootBefore = hostListing(host.str());

    for (const char* path : {"/proc/x", "/proc/x/y", "/sys/devices/foo", "/sys/a/b"})
        EXPECT_EQ(Fs::makeLocalDirs(BString::copy(path)), -K_EACCES) << path;
    for (const std::shared_ptr<FsNode>& parent : {proc, sys, devices})
        EXPECT_TRUE(Fs::getNativePathFromParentAndLocalFilename(parent, "x"_b).isEmpty());
    auto f = node("/f");
    EXPECT_EQ(S32(f->rename(BString::copy("/proc/f"))), -K_EACCES);
    EXPECT_EQ(S32(f->rename(BString::copy("/sys/devices/f"))), -K_EACCES);
    EXPECT_EQ(node("/f"), f);
    EXPECT_EQ(readHostFile(host.path("f")), "file");
    // Existing folders are found, not made.
    EXPECT_EQ(Fs::makeLocalDirs(BString::copy("/proc")), 0);
    EXPECT_EQ(Fs::makeLocalDirs(BString::copy("/sys/devices")), 0);

    EXPECT_EQ(hostListing("/"), hostRootBefore);
    EXPECT_EQ(hostListing(host.str()), treeRootBefore);
    EXPECT_EQ(childNames(proc), (std::set<std::string>{"meminfo"}));
    EXPECT_TRUE(childNames(sys).count("devices"));
    EXPECT_EQ(childNames(sys).size(), 1u);
}

TEST_F(FsTree, MakingFoldersWalksDotDotAsMkdirDashPDoes)
{
    start();
    ASSERT_EQ(Fs::makeLocalDirs(BString::copy("/m/../x")), 0);
    ASSERT_EQ(Fs::makeLocalDirs(BString::copy("/p/q/../../r/s")), 0);
    TempDir reference;
    const std::string command = "cd '" + reference.str() + "' && mkdir -p m/../x p/q/../../r/s";
    ASSERT_EQ(std::system(command.c_str()), 0);

    EXPECT_EQ(hostListing(host.str()), hostListing(reference.str()));
    EXPECT_EQ(hostListing(host.path("r")), hostListing(reference.path("r")));
    EXPECT_EQ(childNames(Fs::rootNode()), hostListing(reference.str()));
    EXPECT_TRUE(node("/x")->isDirectory);
    EXPECT_STREQ(node("/r/s")->nativePath.c_str(), host.path("r/s").c_str());
}

TEST_F(FsTree, MakingFoldersCreatesMissingAncestorsOnTheHost)
{
    writeHostFile(host.path("file"), "");
    start();
    ASSERT_EQ(Fs::makeLocalDirs(BString::copy("/a/b c /d.")), 0);
    EXPECT_TRUE(Fs::isNativePathDirectory(B(host.path("a/b c(_space_)/d(_dot_)"))));
    EXPECT_TRUE(node("/a/b c /d.")->isDirectory);
    EXPECT_EQ(Fs::makeLocalDirs(BString::copy("/a/b c ")), 0);
    EXPECT_EQ(Fs::makeLocalDirs(BString::copy("/file/x")), -K_ENOTDIR);
    // A name the host gained after the folder was listed is reported, not taken over.
    mkdir(host.path("late").c_str(), 0777);
    EXPECT_EQ(Fs::makeLocalDirs(BString::copy("/late")), -K_EEXIST);
}

TEST_F(FsTree, ChildrenAddedBeforeTheListingSurviveIt)
{
    mkdir(host.path("dev").c_str(), 0777);
    writeHostFile(host.path("dev/null"), "host file");
    writeHostFile(host.path("dev/other"), "");
    start();
    auto dev = Fs::createFileNode("/dev"_b, ""_b, B(host.path("dev")), true, Fs::rootNode());
    Fs::rootNode()->addChild(dev);
    auto null = Fs::addVirtualFile("/dev/null"_b, 0x2180, 0x103, dev, BString());
    EXPECT_EQ(node("/dev/null"), null);
    EXPECT_EQ(childNames(dev), (std::set<std::string>{"null", "other"}));
}

TEST_F(FsTree, StartUpEmptiesTheParkedFiles)
{
    mkdir(host.path("tmp").c_str(), 0777);
    mkdir(host.path("tmp/del").c_str(), 0777);
    writeHostFile(host.path("tmp/del/del0.tmp"), "old");
    writeHostFile(host.path("tmp/.X0-lock"), "1");
    writeHostFile(host.path("tmp/keep"), "");
    start();
    EXPECT_EQ(hostListing(host.path("tmp/del")), std::set<std::string>{});
    EXPECT_EQ(hostListing(host.path("tmp")), (std::set<std::string>{"del", "keep"}));
    EXPECT_EQ(Fs::rootNode()->getId(), 1u);
}

