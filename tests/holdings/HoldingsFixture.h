/*
 * Builds, changes and reads holdings tables on disk for the tests, apart from the components under
 * test. writeHoldings creates the folders and the table and appends the rows; changeCell and
 * appendHolding then alter the file, and cellInFile reads it back. Each of these opens a table of
 * its own and lets it go on return, so nothing is shared but the file. Failures are thrown as
 * std::runtime_error, which ends the test with the engine's message. Records and fields are
 * counted from zero.
 */
#pragma once
// Invented holdings tables written with the engine, in temporary folders laid out as the
// common files folder: <root>/Merivane Shared/Data/holdings.dbf.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestPlatform.h"
#include "dbase/Table.h"

namespace holdings_test {

namespace fs = std::filesystem;

// Values are kept as text in the form the fields give back, so rows can be compared without
// conversion. The member order is the column order of the table.
struct Holding {
    std::string symbol;
    std::string name;
    std::string shares;
    std::string price;
    std::string bought; // YYYY-MM-DD
    std::string active; // true / false
    std::string notes;  // memo
};

// Positions here are the field numbers passed to changeCell and cellInFile: 1 is NAME, 2 is
// SHARES, 3 is PRICE.
inline const std::vector<std::string> kFieldNames = {"SYMBOL", "NAME", "SHARES", "PRICE", "BOUGHT", "ACTIVE", "NOTES"};

// The rows cover an empty memo, a memo with a line break, a false flag and a name outside ASCII,
// written as UTF-8 bytes. Prices have two decimals to match the PRICE column when read back.
inline std::vector<Holding> sampleHoldings()
{
    return {
        {"ALDR", "Alder Ridge Timber", "1200", "14.35", "2019-03-14", "true", "Core position."},
        {"BRKW", "Brookwater Utilities", "450", "61.20", "2021-11-02", "true", ""},
        {"CFNR", "Caf\xc3\xa9 Nord Holdings", "75", "3.05", "2023-07-19", "false",
         "Sold half in spring;\r\nthe rest is held."},
    };
}

// A fresh folder below the system's temporary folder, removed with its content.
class TempDir {
public:
    TempDir()
        : m_path(hv::test::makeTempDir("hv-holdings"))
    {
    }
    ~TempDir()
    {
        // Gives the owner full rights on the folder again in case a test took them away, since its
        // content could not be removed otherwise. The error code form keeps the destructor from
        // throwing.
        std::error_code ec;
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
        hv::test::removeTree(m_path);
    }
    // A copy would remove the same folder while the first object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

inline fs::path dataFolderUnder(const fs::path& commonFiles) { return commonFiles / "Merivane Shared" / "Data"; }

// Throws where a GoogleTest ASSERT would not compile, as in helpers that return a value.
inline void check(const dbase::Result<void>& result)
{
    if (!result)
        throw std::runtime_error(result.error().message);
}

inline void setCells(const dbase::Table& table, dbase::RecordEdit& edit, const Holding& h)
{
    // Must follow the member order of Holding and the columns made in writeHoldings; a new column
    // needs a change here, in the loop's count and in kFieldNames.
    const std::string* values[] = {&h.symbol, &h.name, &h.shares, &h.price, &h.bought, &h.active, &h.notes};
    for (std::size_t i = 0; i < 7; ++i)
        check(table.setCell(edit, i, *values[i]));
}

inline std::unique_ptr<dbase::Table> openTable(const fs::path& file)
{
    auto table = dbase::Table::open(file);
    if (!table)
        throw std::runtime_error(table.error().message);
    return std::move(*table);
}

// Writes <commonFiles>/Merivane Shared/Data/holdings.dbf (and its .dbt) with these rows.
inline fs::path writeHoldings(const fs::path& commonFiles, const std::vector<Holding>& rows)
{
    const fs::path folder = dataFolderUnder(commonFiles);
    fs::create_directories(folder);
    const fs::path file = folder / "holdings.dbf";
    using dbase::FieldType;
    // Columns are declared in the order of kFieldNames. With no rows to append, the result is a
    // valid table without records.
    check(dbase::createTable(file,
                             {{"SYMBOL", FieldType::Character, 8, 0},
                              {"NAME", FieldType::Character, 30, 0},
                              {"SHARES", FieldType::Numeric, 10, 0},
                              {"PRICE", FieldType::Numeric, 10, 2},
                              {"BOUGHT", FieldType::Date, 8, 0},
                              {"ACTIVE", FieldType::Logical, 1, 0},
                              {"NOTES", FieldType::Memo, 10, 0}},
                             0x57, dbase::MemoFlavour::DBase4));
    auto table = openTable(file);
    // Rows are appended in order, so rows[i] becomes record i of a new table.
    for (const Holding& h : rows) {
        dbase::RecordEdit edit = table->blankEdit();
        setCells(*table, edit, h);
        if (auto appended = table->append(edit); !appended)
            throw std::runtime_error(appended.error().message);
    }
    return file;
}

// What another program would do: change one cell of a record in place.
inline void changeCell(const fs::path& file, std::uint32_t physical, std::size_t field, const std::string& text)
{
    auto table = openTable(file);
    auto bytes = table->readRecord(physical);
    if (!bytes)
        throw std::runtime_error(bytes.error().message);
    // The edit starts from the record's present content, so the other cells are written back as
    // they were. For example, changeCell(file, 1, 3, "63.10") changes only the price in the second
    // row.
    dbase::RecordEdit edit = table->editOf(*bytes);
    check(table->setCell(edit, field, text));
    check(table->update(physical, edit));
}

inline void appendHolding(const fs::path& file, const Holding& h)
{
    auto table = openTable(file);
    dbase::RecordEdit edit = table->blankEdit();
    setCells(*table, edit, h);
    if (auto appended = table->append(edit); !appended)
        throw std::runtime_error(appended.error().message);
}

// One cell as the file holds it now, read with a table of its own.
inline std::string cellInFile(const fs::path& file, std::uint32_t physical, std::size_t field)
{
    // Opening the file afresh shows what was really written, not what a query still holds in an
    // unposted edit.
    auto table = openTable(file);
    auto bytes = table->readRecord(physical);
    if (!bytes)
        throw std::runtime_error(bytes.error().message);
    return table->decode(*bytes, field).text;
}

} // namespace holdings_test
