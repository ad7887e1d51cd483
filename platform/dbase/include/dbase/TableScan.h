#pragma once
// Whole-table reads for export: each live record of a block of records as one line of UTF-8
// TSV (cells separated by tabs; tab, newline, CR and backslash in a cell's text escaped as
// \t \n \r \\). The text of every cell is exactly what the general decoder (Table::decode)
// gives for it, printed as the dump prints it: a value or an invalid cell's raw text, empty
// for a blank cell, a memo that cannot be shown and a number too wide for its field.
//
// The scan gets there faster: a plan of the record's fields is compiled once per table,
// cells whose bytes need no care (text whose every byte stands for itself in the table's code
// page, numbers, dates and logicals that parse) go straight from the record to the output by
// the same rules the decoder applies, and only the rest go through the decoder itself.
// Deleted records are skipped on the way, from their flag bytes.
#include <cstddef>
#include <cstdint>
#include <climits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbase/Cell.h"

namespace dbase {

class Table;
struct Field;

// How the scan looks for bytes that need care: byte by byte (eight at a time), or with the
// CPU's vector instructions. Every kernel gives the same text.
enum class ScanKernel { Scalar, Sse2, Avx2 };

// The kernels this build and this CPU can run, Scalar first; the last is the fastest.
std::vector<ScanKernel> availableScanKernels();
const char* scanKernelName(ScanKernel kernel);

// Text a scan appends to: a growable buffer whose bytes are not cleared before use.
class ScanText {
public:
    ScanText() = default;
    ScanText(ScanText&& other) noexcept;
    ScanText& operator=(ScanText&& other) noexcept;
    ScanText(const ScanText&) = delete;
    ScanText& operator=(const ScanText&) = delete;
    ~ScanText();

    const char* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }
    std::string_view view() const { return {m_data, m_size}; }
    void clear() { m_size = 0; }
    // Gives the storage back (after a piece that grew past what is usually needed).
    void release();

    void append(std::string_view text);
    void push_back(char c) { append(std::string_view(&c, 1)); }
    // Room for at least n more bytes: returns where they go; commit(end) keeps [size, end).
    char* room(std::size_t n)
    {
        if (m_capacity - m_size < n)
            grow(n);
        return m_data + m_size;
    }
    void commit(const char* end) { m_size = std::size_t(end - m_data); }

private:
    void grow(std::size_t n);
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// What a scan met on the way that its text does not say.
struct ScanCounts {
    std::uint64_t unreadableMemos = 0; // memo cells printed empty (Cell::problem "memo-unreadable")
    std::uint64_t cutMemos = 0;        // memo cells printed cut at their limit ("memo-too-long")
    std::uint64_t memoPointers = 0;    // memo cells printed empty: no block number ("memo-pointer")
    std::uint64_t unplaced = 0;        // cells printed empty: their place is not known ("field-unplaced")
    std::uint64_t invalidValues = 0;   // cells printed as the file holds them, which is not a value
                                       // of their type ("not-a-number", "not-a-date", "not-a-logical")
};

// What one thread keeps between blocks.
struct ScanScratch {
    Cell cell;
    ScanCounts counts;
    std::vector<std::uint64_t> block; // the scan's room for a block of records
};

class TableScan {
public:
    // The plan for table's fields and code page, with the fastest kernel or the one given
    // (which must be one of availableScanKernels()). The table must outlive the scan. One scan
    // may be used by several threads at once, each with its own scratch.
    explicit TableScan(const Table& table);
    TableScan(const Table& table, ScanKernel kernel);
    ~TableScan();
    TableScan(const TableScan&) = delete;
    TableScan& operator=(const TableScan&) = delete;

    ScanKernel kernel() const;

    // Appends the line of each live record among records (whole records of the table's
    // record length, as Table::readRecords reads them) to out, and returns how many records it
    // went through: all of them, or fewer when out reached stopAt bytes (the caller hands the
    // text on and calls again with the rest).
    std::size_t appendLines(std::span<const std::uint8_t> records, ScanText& out, ScanScratch& scratch,
                            std::size_t stopAt = SIZE_MAX) const;

    // The same lines by the general decoder alone, one cell at a time: what appendLines must
    // equal (the differential tests, the fuzz target, `dbfdump --general`).
    std::size_t appendGeneralLines(std::span<const std::uint8_t> records, ScanText& out, ScanScratch& scratch,
                                   std::size_t stopAt = SIZE_MAX) const;

    struct Plan;

private:
    const Table& m_table;
    std::unique_ptr<Plan> m_plan;
};

// Appends text with tab, newline, CR and backslash escaped as \t, \n, \r, \\.
void appendTsvEscaped(std::string_view text, ScanText& out);
void appendTsvEscaped(std::string_view text, std::string& out);

} // namespace dbase
