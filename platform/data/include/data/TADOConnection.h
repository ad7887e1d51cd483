#pragma once
#include <filesystem>
#include <memory>

#include "data/WideString.h"

namespace data {

// What a connection resolves to once its string has been checked: the folder that is the
// database. Internal to the provider; shown here so the query can use it.
struct OpenDatabase {
    std::filesystem::path folder;
};

// Checks a connection string (grammar, provider, driver, folder) and opens the database it
// names. Throws EDatabaseError.
OpenDatabase openDatabase(const WideString& connectionString);

// The connection component. The connection string is only stored on assignment and checked
// when the connection opens.
class TADOConnection {
public:
    TADOConnection();
    ~TADOConnection();

    // Reading answers what the connection object reports; assigning passes the text on only
    // when it differs from that.
    WideString ConnectionString() const;
    void setConnectionString(const WideString& text);

    bool Connected() const { return m_database != nullptr; }
    void setConnected(bool connected);
    void Open() { setConnected(true); }
    void Close() { setConnected(false); }

    bool LoginPrompt() const { return m_loginPrompt; }
    void setLoginPrompt(bool prompt) { m_loginPrompt = prompt; }

    // The open database (opening the connection first when needed).
    const OpenDatabase& database();

private:
    class ConnectionObject;
    std::unique_ptr<ConnectionObject> m_object;
    std::unique_ptr<OpenDatabase> m_database;
    bool m_loginPrompt = true;
};

} // namespace data
