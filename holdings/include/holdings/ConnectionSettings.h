#pragma once
// Where the holdings table lives and how it is opened: fixed values of the program, composed
// afresh on every load. Paths use the backslash as separator; the data-access layer maps it
// to the platform's own.
#include <string>
#include <string_view>

namespace holdings {

// The folder of the sample tables below the common files folder.
inline constexpr std::u16string_view kDataFolderName = u"Merivane Shared\\Data";

// The common files folder, one backslash unless it already ends with one (an empty folder,
// as a failed lookup gives, gets one too), then the folder name. Nothing else is changed.
std::u16string dataFolder(std::u16string_view commonFilesFolder);

// The seven pieces: provider, data source, the data folder, ";", user, empty password,
// dBASE 5.0 driver. The folder goes in as it is unless it holds ';', a quote or spaces at
// either end; only then is it quoted, so that no folder name can end the value early and
// add attributes of its own.
std::u16string connectionString(std::u16string_view dataFolder);

// The one line of the query, without a line break: the query adds one when the text
// becomes its command.
std::u16string queryText();

} // namespace holdings
