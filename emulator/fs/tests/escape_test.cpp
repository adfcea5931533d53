// The escapes between guest names and host names: every guest name has one host form, the
// host form reads back as the same name, and never as a side file of the tree.
#include "fs/fs.h"
#include "base/kerrno.h"
#include "fs/fs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

namespace {

const char* const reservedSuffixes[] = {".link", ".hardlink", ".hardlink-data", ".mixed",
                                        ".user.DOSATTRIB", ".user.WINEREPARSE"};

std::string toHost(const std::string& guest)
{
    BString name = BString::copy(guest.c_str());
    Fs::localNameToRemote(name);
    return name.c_str();
}

}  // namespace

TEST(FsEscape, GuestNamesHaveTheirHostForms)
{
    Fs::nativePathSeperator = "/";
    const struct {
        const char* guest;
        const char* host;
    } cases[] = {
        {"plain", "plain"},
        {"a b.txt", "a b.txt"},
        {"report.", "report(_dot_)"},
        {"trail ", "trail(_space_)"},
        {"\xC3\xA9t\xC3\xA9", "(_xC3_)(_xA9_)t(_xC3_)(_xA9_)"},
        {"a:b?c@d", "a(_colon_)b(_question_)c(_at_)d"},
        {"x.link", "x(_dot_)link"},
        {"x.hardlink", "x(_dot_)hardlink"},
        {"x.hardlink-data", "x(_dot_)hardlink-data"},
        {"x.7.hardlink-data", "x.7(_dot_)hardlink-data"},
        {"x.mixed", "x(_dot_)mixed"},
        {"a.user.DOSATTRIB", "a(_dot_)user.DOSATTRIB"},
        {"a.user.WINEREPARSE", "a(_dot_)user.WINEREPARSE"},
        {".link", "(_dot_)link"},
        {"x.link.txt", "x.link.txt"},
        {"a(_dot_)", "a(_x28_)_dot_)"},
        {"a(b", "a(b"},
        {"(", "("},
        // The path form: a directory name ending in a space or dot before a "/".
        {"dir /file.", "dir(_space_)/file(_dot_)"},
        {"d.link/f", "d(_dot_)link/f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toHost(c.guest), c.host) << c.guest;
}

TEST(FsEscape, EveryGuestNameRoundTripsAndHostFormsAreDistinct)
{
    Fs::nativePathSeperator = "/";
    const char* const names[] = {
        "plain", "a b.txt", "report.", "trail ", "\xC3\xA9", "\xFF", "a:b", "q?", "@home",
        "x.link", "x.hardlink", "x.hardlink-data", "x.3.hardlink-data", "x.mixed",
        "a.user.DOSATTRIB", "a.user.WINEREPARSE", ".link", ".mixed", ".hardlink", "(", "a(",
        "a.", "a(_dot_)", "(_x41_)", "A", "(_", "(_x28_)", "a(_colon_)", "x(_dot_)link", "..a",
        ".hidden", "a..", "(_space_)", "x.link ",
    };
    std::set<std::string> hostForms;
    for (const char* guest : names) {
        const std::string host = toHost(guest);
        EXPECT_TRUE(hostForms.insert(host).second) << guest << " shares host name " << host;
        for (const char* suffix : reservedSuffixes) {
            const std::string s = suffix;
            EXPECT_FALSE(host.size() >= s.size() && host.compare(host.size() - s.size(), s.size(),
                                                                 s) == 0)
                << guest << " is stored as a side file: " << host;
        }
        BString back = BString::copy(host.c_str());
        EXPECT_TRUE(Fs::remoteNameToLocal(back)) << host;
        EXPECT_STREQ(back.c_str(), guest) << host;
    }
}

TEST(FsEscape, HostNamesDecodeOnce)
{
    const struct {
        const char* host;
        const char* guest;
    } cases[] = {
        {"(_xc3_)(_xa9_)", "\xC3\xA9"},  // lower-case digits are read too
        {"(_xG1_)", "(_xG1_)"},          // not a hex escape
        {"a(_dot_)b", "a.b"},
        {"(_x28_)_dot_)", "(_dot_)"},  // decoded once: the result is not read again
        {"(_x", "(_x"},
        {"a:b", "a:b"},  // a host name the escapes would never make still lists
    };
    for (const auto& c : cases) {
        BString name = BString::copy(c.host);
        EXPECT_TRUE(Fs::remoteNameToLocal(name)) << c.host;
        EXPECT_STREQ(name.c_str(), c.guest) << c.host;
    }
}

TEST(FsEscape, HostNamesThatDecodeToNoNameAreRejected)
{
    for (const char* host : {"(_x2F_)", "a(_x2f_)b", "(_x00_)", "x(_x00_)y", "(_x2E_)(_x2E_)",
                             "(_dot_)", "(_dot_)(_dot_)", "(_x2E_)"}) {
        BString name = BString::copy(host);
        EXPECT_FALSE(Fs::remoteNameToLocal(name)) << host;
    }
}

TEST(FsEscape, HostErrorsTranslateByName)
{
    const struct {
        int host;
        S32 linux;
    } cases[] = {{EPERM, 1},   {ENOENT, 2},     {EACCES, 13},      {EEXIST, 17},
                 {EPIPE, 32},  {EAGAIN, 11},    {ENAMETOOLONG, 36}, {ENOSYS, 38},
                 {ENOTEMPTY, 39}, {EOPNOTSUPP, 95}, {ELOOP, 5},     {E2BIG, 5},
                 {ETXTBSY, 5}, {0, 5}};
    for (const auto& c : cases)
        EXPECT_EQ(translateErr(c.host), c.linux) << c.host;
}
