#pragma once
// Small helpers for the data-access tests: a data folder holding tables built in the test, and
// the connection string that opens it.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "data/ConnectionString.h"
#include "data/EDatabaseError.h"
#include "data/TADOQuery.h"
#include "TableBuilder.h"

namespace data::test {

using dbase::test::Bytes;
using dbase::test::TableBuilder;
using dbase::test::TempDir;

inline WideString connectionStringFor(const std::filesystem::path& folder)
{
    ConnectionString cs;
    cs.set(u"Provider", u"Microsoft.Jet.OLEDB.4.0");
    cs.set(u"Data Source", widen(folder.string()));
    cs.set(u"User ID", u"Admin");
    cs.set(u"Jet OLEDB:Database Password", u"");
    cs.set(u"Extended Properties", u"dBASE 5.0");
    return cs.compose();
}

// A query pointed at a table in a folder, not yet opened.
inline void pointQuery(TADOQuery& query, const std::filesystem::path& folder, const std::string& table)
{
    query.setConnectionString(connectionStringFor(folder));
    query.SQL().Clear();
    query.SQL().Add(widen("select * from " + table));
}

// Runs f and returns the code of the EDatabaseError it throws; fails the test if it throws
// nothing.
template <class F> DataError errorOf(F&& f)
{
    try {
        f();
    } catch (const EDatabaseError& e) {
        return e.code();
    }
    ADD_FAILURE() << "no EDatabaseError was thrown";
    return DataError::NotActive;
}

} // namespace data::test
