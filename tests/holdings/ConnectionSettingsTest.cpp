/*
 * Checks how a common files folder becomes a data folder and then a Jet connection string, as
 * plain text and without opening a database. One table of cases compares the exact text, including
 * when the folder is put in quotes and in which kind. A second set composes a string from awkward
 * folders and parses it again, so composing and parsing must agree. The last test fixes the query
 * text.
 */
#include <gtest/gtest.h>

#include <string>
#include <ostream>

#include "data/ConnectionString.h"
#include "data/WideString.h"
#include "holdings/ConnectionSettings.h"

namespace {

using holdings::connectionString;
using holdings::dataFolder;

// What the common files folder becomes: the data folder and the connection string.
struct SettingsCase {
    // Becomes the end of the test's name, so it must be unique among the cases and made of
    // letters, digits and underscores only.
    const char* name;
    std::u16string commonFiles;
    std::u16string folder;
    std::u16string connection;
};

// GoogleTest finds this by argument lookup; without it a failing case would be shown as the raw
// bytes of the struct.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class ConnectionSettings : public testing::TestWithParam<SettingsCase> { };

TEST_P(ConnectionSettings, ComposesFolderAndConnectionString)
{
    const SettingsCase& c = GetParam();
    // The computed folder, not the expected one, goes on into connectionString, so the two
    // functions are tested as a chain. Both sides are narrowed so that a failure prints readable
    // text.
    const std::u16string folder = dataFolder(c.commonFiles);
    EXPECT_EQ(data::narrow(folder), data::narrow(c.folder));
    EXPECT_EQ(data::narrow(connectionString(folder)), data::narrow(c.connection));
}

// Takes the data source exactly as it should stand in the string: a case that needs quotes round
// the folder passes them in itself.
std::u16string expected(const std::u16string& dataSource)
{
    return u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + dataSource +
           u";User ID=Admin;Jet OLEDB:Database Password=\"\";Extended Properties=\"dBASE 5.0\";";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionSettings,
    testing::Values(SettingsCase{"WindowsCommonFiles", u"C:\\Program Files\\Common Files",
                                 u"C:\\Program Files\\Common Files\\Merivane Shared\\Data",
                                 u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\Program Files\\Common "
                                 u"Files\\Merivane Shared\\Data;User ID=Admin;Jet OLEDB:Database "
                                 u"Password=\"\";Extended Properties=\"dBASE 5.0\";"},
                    SettingsCase{"DriveRootKeepsOneBackslash", u"D:\\", u"D:\\Merivane Shared\\Data",
                                 expected(u"D:\\Merivane Shared\\Data")},
                    SettingsCase{"DoubledBackslashesStay", u"E:\\\\Shared\\\\",
                                 u"E:\\\\Shared\\\\Merivane Shared\\Data",
                                 expected(u"E:\\\\Shared\\\\Merivane Shared\\Data")},
                    SettingsCase{"TrailingSlashGetsABackslash", u"C:\\Common/", u"C:\\Common/\\Merivane Shared\\Data",
                                 expected(u"C:\\Common/\\Merivane Shared\\Data")},
                    SettingsCase{"LinuxFolder", u"/usr/local/share", u"/usr/local/share\\Merivane Shared\\Data",
                                 expected(u"/usr/local/share\\Merivane Shared\\Data")},
                    SettingsCase{"LinuxRoot", u"/", u"/\\Merivane Shared\\Data", expected(u"/\\Merivane Shared\\Data")},
                    SettingsCase{"FailedLookup", u"", u"\\Merivane Shared\\Data", expected(u"\\Merivane Shared\\Data")},
                    SettingsCase{"CaseKept", u"c:\\PROGRAM files", u"c:\\PROGRAM files\\Merivane Shared\\Data",
                                 expected(u"c:\\PROGRAM files\\Merivane Shared\\Data")},
                    SettingsCase{"NonAscii", u"/srv/donn\u00e9es \u5171\u6709",
                                 u"/srv/donn\u00e9es \u5171\u6709\\Merivane Shared\\Data",
                                 expected(u"/srv/donn\u00e9es \u5171\u6709\\Merivane Shared\\Data")},
                    SettingsCase{"SemicolonIsQuoted", u"C:\\a;b", u"C:\\a;b\\Merivane Shared\\Data",
                                 expected(u"\"C:\\a;b\\Merivane Shared\\Data\"")},
                    SettingsCase{"DoubleQuoteIsQuotedWithSingleQuotes", u"C:\\say \"hi\"",
                                 u"C:\\say \"hi\"\\Merivane Shared\\Data",
                                 expected(u"'C:\\say \"hi\"\\Merivane Shared\\Data'")},
                    SettingsCase{"LeadingSpaceIsQuoted", u" C:\\x", u" C:\\x\\Merivane Shared\\Data",
                                 expected(u"\" C:\\x\\Merivane Shared\\Data\"")}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

// A folder name must not be able to end the Data Source value and add attributes of its own:
// whatever the folder holds, the composed string reads back as the fixed attributes with the
// folder as its data source.
class HostileFolder : public testing::TestWithParam<std::u16string> { };

// Five pairs are what the composed string has: provider, data source, user, password and extended
// properties. If C:\x;Provider=Other.Provider went in bare, the data source would end at C:\x and
// the rest would be read as a further attribute.
TEST_P(HostileFolder, ReadsBackAsTheFolderItself)
{
    const std::u16string folder = dataFolder(GetParam());
    const data::ConnectionString parsed = data::ConnectionString::parse(connectionString(folder));
    EXPECT_EQ(parsed.pairs().size(), 5u);
    EXPECT_EQ(parsed.value(u"Data Source"), folder);
    EXPECT_EQ(parsed.value(u"Provider"), u"Microsoft.Jet.OLEDB.4.0");
    EXPECT_EQ(parsed.value(u"Extended Properties"), u"dBASE 5.0");
    EXPECT_EQ(parsed.value(u"User ID"), u"Admin");
    EXPECT_EQ(parsed.value(u"Jet OLEDB:Database Password"), u"");
}

// Some folders hold both kinds of quote, so choosing the other kind to wrap them is not enough by
// itself.
INSTANTIATE_TEST_SUITE_P(Cases, HostileFolder,
                         testing::Values(u"C:\\x;Provider=Other.Provider", u"C:\\x;Extended Properties=Paradox 5.x;",
                                         u"C:\\x\";Provider=Other;\"", u"C:\\it's \"quoted\"", u"C:\\''\"\"",
                                         u"C:\\a=b", u"C:\\x;;", u"  C:\\spaced  ", u"/srv/a;b"),
                         [](const testing::TestParamInfo<std::u16string>& info) {
                             // The folders have characters a test name may not hold, so the cases
                             // are named by position, Folder0 to Folder8. A case put in the middle
                             // renumbers those after it.
                             return "Folder" + std::to_string(info.index);
                         });

// This plain test can share the suite name, since the parameterised tests run as
// Cases/ConnectionSettings. The text has no line break of its own.
TEST(ConnectionSettings, QueryTextIsOneLowerCaseLine)
{
    EXPECT_EQ(data::narrow(holdings::queryText()), "select * from holdings.dbf");
}

} // namespace
