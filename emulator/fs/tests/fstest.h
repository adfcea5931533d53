// What the file-tree tests share: a tree over a fresh temporary host folder, and small host
// file helpers.
#pragma once

#include "base/platform.h"
#include "base/tests/tempdir.h"
#include "fs/fs.h"
#include "fs/fsnode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

inline void writeHostFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readHostFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::set<std::string> hostListing(const std::string& folder)
{
    std::vector<Platform::ListNodeResult> entries;
    Platform::listNodes(BString::copy(folder.c_str()), entries);
    std::set<std::string> names;
    for (const auto& entry : entries)
        names.insert(entry.name.c_str());
    return names;
}

inline std::set<std::string> childNames(const std::shared_ptr<FsNode>& dir)
{
    std::vector<std::shared_ptr<FsNode>> children;
    dir->getAllChildren(children);
    std::set<std::string> names;
    for (const auto& child : children)
        names.insert(child->name.c_str());
    return names;
}

inline BString B(const std::string& text)
{
    return BString::copy(text.c_str(), U32(text.size()));
}

inline BString operator""_b(const char* text, size_t length)
{
    return BString::copy(text, U32(length));
}

// A tree whose root is a fresh host folder; the host side is filled before start().
class FsTree : public ::testing::Test {
protected:
    void TearDown() override { Fs::shutDown(); }
    void start() { ASSERT_TRUE(Fs::initFileSystem(B(host.str()))); }
    // A restart of the emulator over the same host folder.
    void restart()
    {
        Fs::shutDown();
        start();
    }
    std::shared_ptr<FsNode> node(const char* path, bool follow = true)
    {
        return Fs::getNodeFromLocalPath(BString(), BString::copy(path), follow);
    }

    TempDir host;
};
