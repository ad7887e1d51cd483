// The shell's real answer on Windows (under Wine: a 32-bit prefix), through the lookup and
// the holdings load, down to the connection string the load composes.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "data/EDatabaseError.h"
#include "data/TADOConnection.h"
#include "data/TADOQuery.h"
#include "holdings/HoldingsLoad.h"
#include "shell/SpecialFolder.h"

namespace {

constexpr char16_t kCommonFiles[] = u"C:\\Program Files\\Common Files";

// Wine's prefix for these tests is 32-bit and freshly made, so its folder is the default.
bool underWine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// The folder of a default installation; a machine set up otherwise has its own.
bool defaultCommonFilesFolder()
{
    if (underWine())
        return true;
    wchar_t expanded[MAX_PATH] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"CommonProgramFiles", expanded, MAX_PATH);
    return n > 0 && std::u16string(reinterpret_cast<const char16_t*>(expanded)) == kCommonFiles;
}

TEST(WindowsShell, AnswersTheCommonFilesFolder)
{
    std::array<char16_t, MAX_PATH + 1> buffer;
    buffer.fill(u'#');
    ASSERT_TRUE(shell::SHGetSpecialFolderPathW(nullptr, buffer.data(), shell::CSIDL_PROGRAM_FILES_COMMON, false));
    const std::u16string folder(buffer.data());
    EXPECT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), u'\\');
    EXPECT_EQ(::GetFileAttributesW(reinterpret_cast<const wchar_t*>(folder.c_str())) & FILE_ATTRIBUTE_DIRECTORY,
              DWORD(FILE_ATTRIBUTE_DIRECTORY))
        << "the shell's folder is not a folder";
    if (!defaultCommonFilesFolder())
        GTEST_SKIP() << "this machine's common files folder is not the default one";
    EXPECT_EQ(folder, kCommonFiles);
}

TEST(WindowsShell, UnknownFolderNumberFails)
{
    std::array<char16_t, MAX_PATH + 1> buffer;
    buffer.fill(u'#');
    EXPECT_FALSE(shell::SHGetSpecialFolderPathW(nullptr, buffer.data(), 0x7F, false));
}

// The load composes its connection string from the shell's answer before it opens anything,
// so the text is there even where the folder holds no table.
TEST(WindowsShell, LoadComposesTheConnectionStringFromTheShellsFolder)
{
    if (!defaultCommonFilesFolder())
        GTEST_SKIP() << "this machine's common files folder is not the default one";
    data::TADOConnection ADOConnection1;
    data::TADOQuery ADOQuery1;
    ADOConnection1.setConnected(false);
    ADOConnection1.setLoginPrompt(false);
    ADOQuery1.setConnection(&ADOConnection1);
    try {
        holdings::loadHoldings(ADOConnection1, ADOQuery1);
    } catch (const data::EDatabaseError&) {
        // No table in the machine's own shared folder: the text is checked all the same.
    }
    EXPECT_EQ(ADOConnection1.ConnectionString(), u"Provider=Microsoft.Jet.OLEDB.4.0;"
                                                 u"Data Source=C:\\Program Files\\Common Files\\Merivane Shared\\Data;"
                                                 u"User ID=Admin;"
                                                 u"Jet OLEDB:Database Password=\"\";"
                                                 u"Extended Properties=\"dBASE 5.0\";");
}

} // namespace
