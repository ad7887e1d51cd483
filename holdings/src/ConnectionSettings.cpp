/*
 * Composes the texts loadHoldings uses: dataFolder's result becomes the Data Source in
 * connectionString, and queryText is the statement to run.
 */
#include "holdings/ConnectionSettings.h"

#include "data/ConnectionString.h"

namespace holdings {

std::u16string dataFolder(std::u16string_view commonFilesFolder)
{
    std::u16string folder(commonFilesFolder);
    // An empty folder gets the separator too, so the result then starts with a backslash.
    if (folder.empty() || folder.back() != u'\\')
        folder += u'\\';
    folder += kDataFolderName;
    return folder;
}

std::u16string connectionString(std::u16string_view dataFolder)
{
    std::u16string text;
    text += u"Provider=Microsoft.Jet.OLEDB.4.0;";
    text += u"Data Source=";
    // Unquoted, a ';' in the folder name would end the value early.
    text += data::ConnectionString::quoteValue(data::WideString(dataFolder));
    text += u";";
    text += u"User ID=Admin;";
    text += u"Jet OLEDB:Database Password=\"\";";
    text += u"Extended Properties=\"dBASE 5.0\";";
    return text;
}

std::u16string queryText() { return u"select * from holdings.dbf"; }

} // namespace holdings
