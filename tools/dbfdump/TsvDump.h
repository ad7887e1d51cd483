#pragma once
// The engine's diagnostic dump: a table's live records as UTF-8 TSV.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "dbase/Table.h"
#include "dbase/TableScan.h"

namespace dbfdump {

// What a dump met on the way that its text does not say.
struct DumpSummary {
    std::uint64_t unreadableMemos = 0; // memo cells printed empty (Cell::problem "memo-unreadable")
    std::uint64_t cutMemos = 0;        // memo cells printed cut at their limit ("memo-too-long")
    std::uint64_t memoPointers = 0;    // memo cells printed empty: no block number ("memo-pointer")
    std::uint64_t unplaced = 0;        // cells printed empty: their place is not known ("field-unplaced")
    std::uint64_t invalidValues = 0;   // cells printed as the file holds them, not values of their type
    void add(const dbase::ScanCounts& c)
    {
        unreadableMemos += c.unreadableMemos;
        cutMemos += c.cutMemos;
        memoPointers += c.memoPointers;
        unplaced += c.unplaced;
        invalidValues += c.invalidValues;
    }
};

// How records become text: the table scan (dbase::TableScan, the fast path), or the general
// decoder one cell at a time (the same text, slower; to compare the two).
enum class DumpPath { Scan, General };

// Where the text goes, as far as the number of threads is concerned: somewhere that takes it
// at no cost (/dev/null, memory), or a file or pipe, which one writer fills at its own pace.
enum class OutputKind { Free, File, Pipe };

struct DumpOptions {
    unsigned threads = 1; // at most this many
    DumpPath path = DumpPath::Scan;
    // Bytes of records a thread reads and prints at a time (0: the dump's own, 1 MiB).
    std::size_t chunkBytes = 0;
    // Exactly `threads` threads (one a chunk at most), whatever the table's size and the
    // output: for tests that share a small table among threads.
    bool exactThreads = false;
};

// The threads a dump runs: at most `usable`, fewer for a small table (a thread must have
// enough cells to print to pay for its start: cells counts a table's cells and line ends),
// and into a file or a pipe no more than the one writer keeps busy.
unsigned dumpThreads(unsigned usable, std::uint64_t cells, OutputKind output);

// Writes the field names, then one line per live record, to out. Several threads decode
// records at once; the output keeps the records' order. Memory stays within a fixed budget
// whatever the table's record length or memo sizes.
dbase::Result<DumpSummary> writeTsv(const dbase::Table& table, std::FILE* out, const DumpOptions& options);
dbase::Result<DumpSummary> writeTsv(const dbase::Table& table, std::FILE* out, unsigned threads,
                                    DumpPath path = DumpPath::Scan);

// The same into a string (tests).
dbase::Result<std::string> tsvText(const dbase::Table& table, const DumpOptions& options);
// ... with exactly `threads` threads over chunks of 64 KiB, so that small tables are shared
// among them too.
dbase::Result<std::string> tsvText(const dbase::Table& table, unsigned threads = 1, DumpPath path = DumpPath::Scan);

// Appends text with tab, newline, CR and backslash escaped as \t, \n, \r, \\.
void appendEscaped(std::string& out, const std::string& text);

} // namespace dbfdump
