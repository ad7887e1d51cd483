#pragma once
// Opening tables built in a test.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "TableBuilder.h"
#include "dbase/Table.h"

namespace dbase::test {

inline Result<std::unique_ptr<Table>> openBytes(const TempDir& dir, const Bytes& bytes,
                                                const std::string& name = "t.dbf", const OpenOptions& options = {})
{
    return Table::open(dir.write(name, bytes), options);
}

// The decoded text of every cell of every live record, "|" between cells, one string a record.
inline std::vector<std::string> liveRows(const Table& t)
{
    std::vector<std::string> rows;
    for (std::uint32_t i = 0; i < t.liveCount(); ++i) {
        auto r = t.readRecord(t.physicalOf(i));
        if (!r) {
            rows.push_back("<" + r.error().message + ">");
            continue;
        }
        std::string row;
        for (std::size_t f = 0; f < t.fields().size(); ++f) {
            if (f)
                row += "|";
            row += t.decode(*r, f).text;
        }
        rows.push_back(row);
    }
    return rows;
}

} // namespace dbase::test
