#include "data/TADOConnection.h"

#include <system_error>

#include "data/ConnectionString.h"
#include "data/EDatabaseError.h"
#include "PathText.h"
#include "TextCompare.h"

namespace data {

namespace {

constexpr std::u16string_view kProvider = u"Microsoft.Jet.OLEDB.4.0";
constexpr std::u16string_view kDrivers[] = {u"dBASE 5.0", u"dBASE IV", u"dBASE III"};

// A Data Source written for Windows: backslashes separate, a leading one is the root.
std::filesystem::path folderOf(const WideString& dataSource)
{
#ifdef _WIN32
    // Either separator works here; the platform's own is the one a message shows.
    return pathOf(dataSource).make_preferred();
#else
    WideString posix = dataSource;
    for (char16_t& c : posix)
        if (c == u'\\')
            c = u'/';
    return pathOf(posix);
#endif
}

} // namespace

OpenDatabase openDatabase(const WideString& connectionString)
{
    const ConnectionString parsed = ConnectionString::parse(connectionString);

    const WideString provider = parsed.value(u"Provider").value_or(WideString());
    if (!equalsIgnoringCase(provider, kProvider))
        throw EDatabaseError(DataError::ProviderNotFound, {provider},
                             "The provider \"" + narrow(provider) + "\" is not installed on this system.");

    const WideString driver = parsed.value(u"Extended Properties").value_or(WideString());
    bool known = false;
    for (std::u16string_view d : kDrivers)
        known = known || equalsIgnoringCase(driver, d);
    if (!known)
        throw EDatabaseError(DataError::DriverNotFound, {driver},
                             "No driver for the format \"" + narrow(driver) + "\" is installed.");

    // User ID and the password are accepted and ignored: a dBASE table has no accounts, the
    // file system's permissions decide who may read or write.
    const WideString dataSource = parsed.value(u"Data Source").value_or(WideString());
    const std::filesystem::path folder = folderOf(dataSource);
    std::error_code ec;
    if (dataSource.empty() || !std::filesystem::is_directory(folder, ec)) {
        // Named as the platform writes it, as every other error that names a folder does.
        const WideString folderText = textOf(folder);
        throw EDatabaseError(DataError::FolderNotFound, {folderText},
                             "The folder \"" + narrow(folderText) + "\" does not exist.");
    }
    return OpenDatabase{folder};
}

// Stands for the provider's connection object: it keeps the text it was given and reports it.
class TADOConnection::ConnectionObject {
public:
    WideString connectionString;
};

TADOConnection::TADOConnection()
    : m_object(std::make_unique<ConnectionObject>())
{
}

TADOConnection::~TADOConnection() = default;

WideString TADOConnection::ConnectionString() const { return m_object->connectionString; }

void TADOConnection::setConnectionString(const WideString& text)
{
    if (text == m_object->connectionString)
        return;
    // A new text names another database: an open connection to the old one closes first.
    setConnected(false);
    m_object->connectionString = text;
}

void TADOConnection::setConnected(bool connected)
{
    if (!connected) {
        m_database.reset();
        return;
    }
    if (m_database)
        return;
    m_database = std::make_unique<OpenDatabase>(openDatabase(m_object->connectionString));
}

const OpenDatabase& TADOConnection::database()
{
    setConnected(true);
    return *m_database;
}

} // namespace data
