#include "holdings/HoldingsLoad.h"

#include <algorithm>
#include <array>
#include <string>

#include "holdings/ConnectionSettings.h"
#include "shell/SpecialFolder.h"

namespace holdings {

namespace {

// The text of a shell folder, or the empty text when the lookup fails: the zeroed buffer
// then holds no characters, so the call's result need not be consulted.
std::u16string SpecialFolderPath(int csidl)
{
    std::array<char16_t, shell::MAX_PATH + 1> buffer{};
    shell::SHGetSpecialFolderPathW(nullptr, buffer.data(), csidl, false);
    const auto end = std::find(buffer.begin(), buffer.end(), u'\0');
    return std::u16string(buffer.begin(), end);
}

} // namespace

void loadHoldings(data::TADOConnection& ADOConnection1, data::TADOQuery& ADOQuery1)
{
    // Closing never posts, so without this a row still being edited would be dropped.
    if (ADOQuery1.Active())
        ADOQuery1.CheckBrowseMode();

    ADOQuery1.Close();

    const std::u16string folder = dataFolder(SpecialFolderPath(shell::CSIDL_PROGRAM_FILES_COMMON));
    const data::WideString text(connectionString(folder));

    ADOConnection1.setConnectionString(text);
    ADOQuery1.setConnectionString(ADOConnection1.ConnectionString());

    ADOQuery1.SQL().Clear();
    ADOQuery1.SQL().Add(queryText());

    ADOQuery1.Open();
}

} // namespace holdings
