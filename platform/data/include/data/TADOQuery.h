/*
 * Gives a TDataSet the source of its rows: a connection and an SQL text. The base class handles
 * navigation and editing and gets its table through openTable, which resolves both. Set them
 * before Open.
 */
#pragma once
#include <memory>

#include "data/TADOConnection.h"
#include "data/TDataSet.h"
#include "data/TStrings.h"

namespace data {

enum class TCursorLocation { clUseServer, clUseClient };
enum class TCursorType { ctUnspecified, ctOpenForwardOnly, ctKeyset, ctDynamic, ctStatic };
enum class TADOLockType { ltUnspecified, ltReadOnly, ltPessimistic, ltOptimistic, ltBatchOptimistic };
enum class TCommandType { cmdUnknown, cmdText, cmdTable, cmdStoredProc, cmdFile, cmdTableDirect };

class TADOQuery : public TDataSet {
public:
    TADOQuery();
    ~TADOQuery() override;

    TADOConnection* Connection() const { return m_connection; }
    void setConnection(TADOConnection* connection);

    // The query's own connection string. Assigning a different text to a closed query drops
    // the Connection link; from then on the query opens its own connection.
    WideString ConnectionString() const;
    void setConnectionString(const WideString& text);

    // Hands out the list itself: loadHoldings calls Clear before Add, or the new line would follow
    // the old ones.
    TStrings& SQL() { return m_sql; }
    const WideString& CommandText() const { return m_commandText; }

    // These answers are constants with no setter, so cursor and lock cannot be chosen per query.
    TCursorLocation CursorLocation() const { return TCursorLocation::clUseClient; }
    TCursorType CursorType() const { return TCursorType::ctKeyset; }
    TADOLockType LockType() const { return TADOLockType::ltOptimistic; }
    TCommandType CommandType() const { return TCommandType::cmdText; }
    int parameterCount() const { return 0; }

protected:
    std::unique_ptr<dbase::Table> openTable() override;

private:
    // Linked, not owned: the raw pointer frees nothing, while m_ownConnection is destroyed with
    // the query.
    TADOConnection* m_connection = nullptr;
    std::unique_ptr<TADOConnection> m_ownConnection;
    TStrings m_sql;
    WideString m_commandText;
};

} // namespace data
