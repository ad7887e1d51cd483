#pragma once
// The engine's diagnostic dump: a table's live records as UTF-8 TSV.
#include <cstdint>
#include <cstdio>
#include <string>

#include "dbase/Table.h"

namespace dbfdump {

// What a dump met on the way that its text does not say.
struct DumpSummary {
    std::uint64_t unreadableMemos = 0; // memo cells printed empty (Cell::problem "memo-unreadable")
    std::uint64_t cutMemos = 0;        // memo cells printed cut at their limit ("memo-too-long")
};

// How records become text: the table scan (dbase::TableScan, the fast path), or the general
// decoder one cell at a time (the same text, slower; to compare the two).
enum class DumpPath { Scan, General };

// Writes the field names, then one line per live record, to out. Several threads decode
// records at once; the output keeps the records' order. Memory stays within a fixed budget
// whatever the table's record length or memo sizes.
dbase::Result<DumpSummary> writeTsv(const dbase::Table& table, std::FILE* out, unsigned threads,
                                    DumpPath path = DumpPath::Scan);

// The same into a string (tests).
dbase::Result<std::string> tsvText(const dbase::Table& table, unsigned threads = 1,
                                   DumpPath path = DumpPath::Scan);

// Appends text with tab, newline, CR and backslash escaped as \t, \n, \r, \\.
void appendEscaped(std::string& out, const std::string& text);

} // namespace dbfdump
