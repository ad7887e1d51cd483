#include "data/TADOQuery.h"

#include "data/EDatabaseError.h"
#include "data/SelectCommand.h"
#include "dbase/Table.h"
#include "EngineError.h"

namespace data {

TADOQuery::TADOQuery()
    : m_sql([this] {
        // Every change of the lines closes the query and makes them its command.
        Close();
        m_commandText = m_sql.Text();
    })
{
}

TADOQuery::~TADOQuery() { Close(); }

void TADOQuery::setConnection(TADOConnection* connection)
{
    if (connection == m_connection)
        return;
    Close();
    m_connection = connection;
}

WideString TADOQuery::ConnectionString() const
{
    return m_ownConnection ? m_ownConnection->ConnectionString() : WideString();
}

void TADOQuery::setConnectionString(const WideString& text)
{
    if (text == ConnectionString())
        return;
    Close();
    m_connection = nullptr;
    if (!m_ownConnection)
        m_ownConnection = std::make_unique<TADOConnection>();
    m_ownConnection->setConnectionString(text);
}

std::unique_ptr<dbase::Table> TADOQuery::openTable()
{
    TADOConnection* connection = m_connection;
    if (!connection && m_ownConnection && !m_ownConnection->ConnectionString().empty())
        connection = m_ownConnection.get();
    if (!connection)
        throw EDatabaseError(DataError::NoConnection, {},
                             "The query has neither a connection nor a connection string.");
    bool blank = true;
    for (char16_t c : m_commandText)
        blank = blank && (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n');
    if (blank)
        throw EDatabaseError(DataError::NoCommand, {}, "The query has no command text.");

    // The query's own connection is opened afresh on every open, so a folder that went
    // away since the last load is reported rather than assumed.
    if (connection == m_ownConnection.get())
        connection->Close();
    const OpenDatabase& database = connection->database();
    const SelectCommand command = SelectCommand::parse(m_commandText);
    const std::filesystem::path file = command.locate(database.folder);
    auto table = dbase::Table::open(file);
    if (!table)
        throwOpenError(file, table.error());
    return std::move(*table);
}

} // namespace data
