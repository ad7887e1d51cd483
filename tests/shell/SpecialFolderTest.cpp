/*
 * Tests how the common files folder is found on Linux and how SHGetSpecialFolderPathW hands a
 * folder to its caller. A table first drives the conversion from variable to path, then the
 * provider is asked directly with the variable set or unset. The tests of the call install a
 * FixedProvider for a scope and inspect a marked Buffer, which tells three outcomes apart: path
 * written, buffer zeroed, buffer untouched. The last tests, left out on Windows, join both halves
 * through the real environment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <string>

#include "ScopedEnvironment.h"
#include "shell/LinuxSpecialFolderProvider.h"
#include "shell/SpecialFolder.h"

namespace {

using shell::CSIDL_PROGRAM_FILES_COMMON;
using shell::LinuxSpecialFolderProvider;
using shell::MAX_PATH;
using testing_env::ScopedEnvironment;

// --- where Linux finds the common files folder ---------------------------------------------

struct FolderCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    std::optional<std::string> variable;
    // Empty where the variable is absolute but cannot be expressed as a path.
    std::u16string expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name on failure instead
// of its raw bytes.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class CommonFilesFolder : public testing::TestWithParam<FolderCase> { };

TEST_P(CommonFilesFolder, FromVariable)
{
    const FolderCase& c = GetParam();
    EXPECT_EQ(LinuxSpecialFolderProvider::commonFilesFolder(c.variable), c.expected);
}

// An unset, empty or non-absolute value falls back to /usr/local/share. An absolute one loses its
// trailing slashes, though the root keeps one. Invalid UTF-8 or a backslash gives an empty path
// instead of the fallback. The absolute test comes first: common\files falls back, while /srv/a\b
// is empty. The bad sequences include an overlong slash (C0 AF), the surrogate U+D800 (ED A0 80)
// and U+110000 (F4 90 80 80). The Utf8 literal is split because the e after \xa9 would be read as
// another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommonFilesFolder,
    testing::Values(
        FolderCase{"Unset", std::nullopt, u"/usr/local/share"}, FolderCase{"Empty", "", u"/usr/local/share"},
        FolderCase{"Relative", "common/files", u"/usr/local/share"},
        FolderCase{"Tilde", "~/common", u"/usr/local/share"},
        FolderCase{"LeadingSpace", " /opt/common", u"/usr/local/share"},
        FolderCase{"Absolute", "/opt/common", u"/opt/common"},
        FolderCase{"TrailingSlash", "/opt/common/", u"/opt/common"},
        FolderCase{"TrailingSlashes", "/opt/common///", u"/opt/common"},
        FolderCase{"InnerDoubleSlashKept", "/opt//common", u"/opt//common"}, FolderCase{"Root", "/", u"/"},
        FolderCase{"RootOfSlashes", "///", u"/"},
        FolderCase{"SpacesAndPunctuation", "/srv/Common Files;x=\"y\"", u"/srv/Common Files;x=\"y\""},
        FolderCase{"Utf8",
                   "/srv/donn\xc3\xa9"
                   "es/\xe5\x85\xb1\xe6\x9c\x89",
                   u"/srv/donn\u00e9es/\u5171\u6709"},
        FolderCase{"Astral", "/srv/\xf0\x9f\x93\x81", u"/srv/\U0001F4C1"}, FolderCase{"InvalidByte", "/srv/\xff", u""},
        FolderCase{"TruncatedSequence", "/srv/\xc3", u""}, FolderCase{"Overlong", "/srv/\xc0\xaf", u""},
        FolderCase{"Surrogate", "/srv/\xed\xa0\x80", u""}, FolderCase{"BeyondUnicode", "/srv/\xf4\x90\x80\x80", u""},
        // The folder goes on in Windows form, where a backslash separates: /srv/a\b would
        // become /srv/a/b, another folder.
        FolderCase{"Backslash", "/srv/a\\b", u""}, FolderCase{"TrailingBackslash", "/srv/common\\", u""},
        FolderCase{"BackslashAfterTheRoot", "/\\", u""}, FolderCase{"SeveralBackslashes", "/\\\\srv\\common", u""},
        FolderCase{"RelativeWithBackslashIsIgnored", "common\\files", u"/usr/local/share"}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

TEST(LinuxSpecialFolderProvider, ReadsTheVariableOnEveryCall)
{
    // One provider serves both blocks, so a value remembered from the first would fail the second.
    const LinuxSpecialFolderProvider provider;
    {
        ScopedEnvironment env("CommonProgramFiles", "/first/");
        EXPECT_EQ(provider.folderPath(CSIDL_PROGRAM_FILES_COMMON), u"/first");
    }
    {
        ScopedEnvironment env("CommonProgramFiles", std::nullopt);
        EXPECT_EQ(provider.folderPath(CSIDL_PROGRAM_FILES_COMMON), u"/usr/local/share");
    }
}

TEST(LinuxSpecialFolderProvider, KnowsOnlyTheCommonFilesFolder)
{
    const LinuxSpecialFolderProvider provider;
    // nullopt means the folder is unknown, unlike the empty string, which means known but
    // unexpressible.
    for (int csidl : {0x00, 0x05, 0x1A, 0x23, 0x26, 0x2A, 0x2C, -1, 0x802B})
        EXPECT_EQ(provider.folderPath(csidl), std::nullopt) << csidl;
}

// --- the call --------------------------------------------------------------------------------

class FixedProvider : public shell::SpecialFolderProvider {
public:
    explicit FixedProvider(std::u16string path)
        : m_path(std::move(path))
    {
    }
    std::optional<std::u16string> folderPath(int csidl) const override
    {
        // Answers only for the common files folder, so tests can also reach the unknown-folder
        // path.
        if (csidl != CSIDL_PROGRAM_FILES_COMMON)
            return std::nullopt;
        return m_path;
    }

private:
    std::u16string m_path;
};

// The lookup's buffer plus a guard unit past its end, all filled with a marker.
struct Buffer {
    // Room for a path of MAX_PATH units and its NUL. The array holds one unit more, the guard at
    // index size.
    static constexpr std::size_t size = MAX_PATH + 1;
    std::array<char16_t, size + 1> units;
    // The marker is not NUL, so an untouched unit can be told from a zeroed one.
    Buffer() { units.fill(u'#'); }
    char16_t* data() { return units.data(); }
    // Tests the half-open range from..to, so to may be size + 1 to take in the guard.
    bool all(std::size_t from, std::size_t to, char16_t unit) const
    {
        return std::all_of(units.begin() + from, units.begin() + to, [&](char16_t u) { return u == unit; });
    }
};

TEST(SHGetSpecialFolderPathW, WritesThePathAndOneNul)
{
    FixedProvider provider(u"/srv/Common Files");
    // Declared after the provider, so it is destroyed first and never outlasts the provider it
    // installs.
    shell::ScopedSpecialFolderProvider scope(provider);
    Buffer buffer;
    ASSERT_TRUE(shell::SHGetSpecialFolderPathW(nullptr, buffer.data(), CSIDL_PROGRAM_FILES_COMMON, false));
    EXPECT_EQ(std::u16string(buffer.data()), u"/srv/Common Files");
    // The path has 17 units, so its NUL is at index 17 and everything from 18 on must still hold
    // the marker.
    EXPECT_TRUE(buffer.all(18, Buffer::size + 1, u'#')) << "wrote past the terminating NUL";
}

TEST(SHGetSpecialFolderPathW, LongestPathFillsTheWholeBuffer)
{
    // The slash and MAX_PATH - 1 letters make MAX_PATH units; the NUL then takes the buffer's last
    // unit, just before the guard.
    const std::u16string path = u"/" + std::u16string(MAX_PATH - 1, u'a');
    FixedProvider provider(path);
    shell::ScopedSpecialFolderProvider scope(provider);
    Buffer buffer;
    ASSERT_TRUE(shell::SHGetSpecialFolderPathW(nullptr, buffer.data(), CSIDL_PROGRAM_FILES_COMMON, false));
    EXPECT_EQ(std::u16string(buffer.data()), path);
    EXPECT_EQ(buffer.units[Buffer::size], u'#');
}

struct FailingCase {
    const char* name;
    std::u16string path;
};

void PrintTo(const FailingCase& c, std::ostream* os) { *os << c.name; }

class SHGetSpecialFolderPathWFails : public testing::TestWithParam<FailingCase> { };

TEST_P(SHGetSpecialFolderPathWFails, AndZeroesTheBuffer)
{
    FixedProvider provider(GetParam().path);
    shell::ScopedSpecialFolderProvider scope(provider);
    Buffer buffer;
    EXPECT_FALSE(shell::SHGetSpecialFolderPathW(nullptr, buffer.data(), CSIDL_PROGRAM_FILES_COMMON, false));
    // Every unit must be cleared, not just the first, so no part of a rejected path remains.
    EXPECT_TRUE(buffer.all(0, Buffer::size, u'\0'));
    EXPECT_EQ(buffer.units[Buffer::size], u'#') << "zeroed past the buffer";
}

// OneUnitTooLong has MAX_PATH + 1 units, which would fill the buffer and leave no room for the
// NUL. The empty path stands for what the Linux provider yields when a value cannot be expressed.
INSTANTIATE_TEST_SUITE_P(Cases, SHGetSpecialFolderPathWFails,
                         testing::Values(FailingCase{"OneUnitTooLong", u"/" + std::u16string(MAX_PATH, u'a')},
                                         FailingCase{"FarTooLong", u"/" + std::u16string(4096, u'a')},
                                         FailingCase{"Unexpressible", u""}),
                         [](const testing::TestParamInfo<FailingCase>& info) { return std::string(info.param.name); });

TEST(SHGetSpecialFolderPathW, UnknownFolderLeavesTheBufferUntouched)
{
    FixedProvider provider(u"/srv/common");
    shell::ScopedSpecialFolderProvider scope(provider);
    Buffer buffer;
    // FixedProvider returns nullopt for this number. Unlike a path that is too long or empty, that
    // must not even clear the buffer.
    EXPECT_FALSE(shell::SHGetSpecialFolderPathW(nullptr, buffer.data(), 0x26, false));
    EXPECT_TRUE(buffer.all(0, Buffer::size + 1, u'#'));
}

// The platform provider of Linux, through the call (Windows' is the shell's own: its tests
// are in tests/windows).
#ifndef _WIN32
TEST(SHGetSpecialFolderPathW, UsesThePlatformProviderOnceTheTestOneIsGone)
{
    // Set for the whole test, so the first result shows that the installed provider wins over the
    // environment, and the second that ending its scope brings the platform's back.
    ScopedEnvironment env("CommonProgramFiles", "/from/the/platform/");
    {
        FixedProvider provider(u"/from/the/test");
        shell::ScopedSpecialFolderProvider scope(provider);
        Buffer buffer;
        ASSERT_TRUE(shell::SHGetSpecialFolderPathW(nullptr, buffer.data(), CSIDL_PROGRAM_FILES_COMMON, false));
        EXPECT_EQ(std::u16string(buffer.data()), u"/from/the/test");
    }
    Buffer buffer;
    ASSERT_TRUE(shell::SHGetSpecialFolderPathW(nullptr, buffer.data(), CSIDL_PROGRAM_FILES_COMMON, false));
    EXPECT_EQ(std::u16string(buffer.data()), u"/from/the/platform");
}

TEST(SHGetSpecialFolderPathW, PlatformPathTooLongFails)
{
    // The slash makes this MAX_PATH + 1 units, one more than fits with the NUL.
    ScopedEnvironment env("CommonProgramFiles", "/" + std::string(MAX_PATH, 'x'));
    Buffer buffer;
    EXPECT_FALSE(shell::SHGetSpecialFolderPathW(nullptr, buffer.data(), CSIDL_PROGRAM_FILES_COMMON, false));
    EXPECT_TRUE(buffer.all(0, Buffer::size, u'\0'));
}

TEST(SHGetSpecialFolderPathW, PlatformPathWithABackslashFails)
{
    // The provider turns this into an empty path, which the call reports as a failure.
    ScopedEnvironment env("CommonProgramFiles", "/srv/a\\b");
    Buffer buffer;
    EXPECT_FALSE(shell::SHGetSpecialFolderPathW(nullptr, buffer.data(), CSIDL_PROGRAM_FILES_COMMON, false));
    EXPECT_TRUE(buffer.all(0, Buffer::size, u'\0'));
}

TEST(SHGetSpecialFolderPathW, CountsUtf16UnitsNotBytes)
{
    // 130 two-byte characters: 261 bytes of UTF-8 but 131 UTF-16 units with the slash.
    std::string path = "/";
    for (int i = 0; i < 130; ++i)
        path += "\xc3\xa9";
    ScopedEnvironment env("CommonProgramFiles", path);
    Buffer buffer;
    ASSERT_TRUE(shell::SHGetSpecialFolderPathW(nullptr, buffer.data(), CSIDL_PROGRAM_FILES_COMMON, false));
    // The string is built up to the NUL, so its size is the number of UTF-16 units written before
    // it.
    EXPECT_EQ(std::u16string(buffer.data()).size(), 131u);
}
#endif

} // namespace
