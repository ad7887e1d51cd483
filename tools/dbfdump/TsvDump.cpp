#include "TsvDump.h"

#include "dbase/TableScan.h"
#include "dbase/Narrow.h"
#include "dbase/Try.h"
#include "dbase/UsableCpus.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "ChunkTurns.h"

namespace dbfdump {

namespace {

// The scan's memory is fixed in bytes, whatever the record length, the thread count or the
// memo text a header claims: a chunk is about kChunkBytes of records, read at once, its text
// is handed on in pieces of about kPieceBytes, and the pieces waiting for the writer hold
// about kWindowBytes in all.
constexpr std::size_t kChunkBytes = 1 << 20;
constexpr std::size_t kPieceBytes = 1 << 20;
constexpr std::size_t kWindowBytes = 16 << 20;
constexpr std::size_t kTestChunkBytes = 64 << 10;

// A thread pays for its start and its share of the hand-off with about this many cells (a
// line's end counted as one; some 5 ms of one thread's work): on a loaded machine a thread
// may wait milliseconds for a CPU, and one started for less would cost more than it saves.
// Cells, not bytes: a table of 2-byte records is four times the work of its size in 104-byte
// records.
constexpr std::uint64_t kCellsPerThread = 2'000'000;
// Into a file or a pipe one writer copies every byte, at about twice to three times the pace
// one thread prints: more threads than that only wait for it.
constexpr unsigned kFileThreads = 4;
constexpr unsigned kPipeThreads = 4;

tl::unexpected<dbase::Error> outputFailed()
{
    return dbase::fail(dbase::ErrorCode::Io, dbase::ReasonId::OsIoError, "Writing the output failed.", {"(output)"});
}

void appendHeader(const dbase::Table& table, std::string& out)
{
    const auto& fields = table.fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out.push_back('\t');
        appendEscaped(out, fields[i].name);
    }
    out.push_back('\n');
}

// What one worker keeps between chunks.
struct Scratch {
    std::vector<std::uint8_t> buffer;
    dbase::ScanScratch scan;
};

// Room for a piece and the record that passes it, so that a piece seldom grows.
constexpr std::size_t kPieceRoom = kPieceBytes + kPieceBytes / 4;

// The physical records [first, last) of chunk `chunk`.
struct Chunks {
    std::uint32_t records = 0;
    std::uint32_t perChunk = 1;
    std::uint32_t count = 0;
    std::uint32_t first(std::uint32_t chunk) const { return chunk * perChunk; }
    std::uint32_t last(std::uint32_t chunk) const
    {
        return dbase::narrow<std::uint32_t>(std::min<std::uint64_t>(records, std::uint64_t(chunk + 1) * perChunk));
    }
};

Chunks chunksOf(const dbase::Table& table, std::size_t chunkBytes)
{
    Chunks chunks;
    chunks.records = table.recordCount();
    chunks.perChunk =
        dbase::narrow<std::uint32_t>(std::clamp<std::size_t>(chunkBytes / table.header().recordLength, 1, UINT32_MAX));
    chunks.count =
        dbase::narrow<std::uint32_t>((std::uint64_t(chunks.records) + chunks.perChunk - 1) / chunks.perChunk);
    return chunks;
}

// Prints the live records among physical records [first, last) (one read: a chunk), handing
// their text to piece (a callable taking a ScanText& and returning bool) whenever it passes
// kPieceBytes, and once at the end. Deleted records are skipped by their flag bytes. The
// file's end is the read's end: a read that comes back short finds the table cut short.
template <class Piece>
dbase::Result<void> dumpChunk(const dbase::Table& table, const dbase::TableScan& scan, DumpPath path,
                              std::uint32_t first, std::uint32_t last, Scratch& scratch, dbase::ScanText& out,
                              Piece&& piece)
{
    const std::size_t recordLength = table.header().recordLength;
    if (out.capacity() < kPieceRoom)
        out.room(kPieceRoom);
    const std::uint32_t want = last - first;
    HV_TRY(got, table.readRecords(first, want, scratch.buffer));
    std::span<const std::uint8_t> records(scratch.buffer.data(), std::size_t(got) * recordLength);
    while (!records.empty()) {
        const std::size_t done = path == DumpPath::Scan
                                     ? scan.appendLines(records, out, scratch.scan, kPieceBytes)
                                     : scan.appendGeneralLines(records, out, scratch.scan, kPieceBytes);
        records = records.subspan(done * recordLength);
        if (out.size() >= kPieceBytes) {
            if (!piece(out))
                return outputFailed();
            if (out.capacity() < kPieceRoom)
                out.room(kPieceRoom);
        }
    }
    if (got < want)
        return dbase::fail(dbase::ErrorCode::RecordUnavailable, dbase::ReasonId::RecordGone,
                           "Record " + std::to_string(std::uint64_t(first) + got + 1) +
                               " is no longer in the file; another program may have cut the table short.");
    if (!piece(out))
        return outputFailed();
    return {};
}

template <class Sink> struct SinkCall {
    static bool call(void* sink, std::string_view text) { return (*static_cast<Sink*>(sink))(text); }
};

// Runs the chunks on the calling thread alone, handing their text to sink as it comes.
template <class Sink>
dbase::Result<DumpSummary> dumpOnOneThread(const dbase::Table& table, const dbase::TableScan& scan, DumpPath path,
                                           const Chunks& chunks, Sink&& sink)
{
    Scratch scratch;
    dbase::ScanText out;
    auto write = [&](dbase::ScanText& text) {
        const bool ok = text.empty() || sink(text.view());
        if (text.capacity() > ChunkTurns::kKeepCapacity)
            text.release(); // after a memo at its limit
        else
            text.clear();
        return ok;
    };
    for (std::uint32_t chunk = 0; chunk < chunks.count; ++chunk)
        HV_TRY_VOID(dumpChunk(table, scan, path, chunks.first(chunk), chunks.last(chunk), scratch, out, write));
    DumpSummary summary;
    summary.add(scratch.scan.counts);
    return summary;
}

// Runs the chunks on `threads` threads, the calling one among them; their turns (ChunkTurns)
// hand the text to sink in the table's order.
template <class Sink>
dbase::Result<DumpSummary> dumpOnThreads(const dbase::Table& table, const dbase::TableScan& scan, DumpPath path,
                                         const Chunks& chunks, unsigned threads, Sink&& sink)
{
    using SinkType = std::remove_reference_t<Sink>;
    ChunkTurns turns(&SinkCall<SinkType>::call, &sink, threads, chunks.count, kWindowBytes);
    std::mutex countsMutex;
    DumpSummary summary;
    auto work = [&](unsigned thread) {
        Scratch scratch;
        dbase::ScanText out;
        while (const auto chunk = turns.take(thread)) {
            auto handOver = [&](dbase::ScanText& text) { return turns.put(thread, *chunk, text); };
            auto dumped =
                dumpChunk(table, scan, path, chunks.first(*chunk), chunks.last(*chunk), scratch, out, handOver);
            out.clear();
            turns.finish(*chunk, dumped ? std::nullopt : std::optional<dbase::Error>(dumped.error()));
        }
        std::lock_guard lock(countsMutex);
        summary.add(scratch.scan.counts);
    };
    // Each thread starts on a CPU of its own: they seldom wait, so the scheduler seldom
    // places them again, and two started on one CPU would share it while another stays idle.
    std::vector<std::thread> pool;
    for (unsigned thread = 1; thread < threads; ++thread)
        pool.emplace_back([&work, thread] {
            dbase::startOnCpu(thread);
            work(thread);
        });
    dbase::startOnCpu(0); // after the others are made: they take the mask they are made with
    work(0);
    for (auto& thread : pool)
        thread.join();
    if (turns.failure())
        return tl::unexpected(*turns.failure());
    return summary;
}

// The cells of the table's lines, each line's end counted as one.
std::uint64_t cellsOf(const dbase::Table& table)
{
    return std::uint64_t(table.recordCount()) * (table.fields().size() + 1);
}

// Runs the chunks on the threads the options and the output call for, the calling one among
// them, and hands their text, in order, to sink.
template <class Sink>
dbase::Result<DumpSummary> dumpAll(const dbase::Table& table, const DumpOptions& options, OutputKind output,
                                   Sink&& sink)
{
    const dbase::TableScan scan(table);
    const Chunks chunks = chunksOf(table, options.chunkBytes ? options.chunkBytes : kChunkBytes);
    unsigned threads = options.exactThreads ? options.threads : dumpThreads(options.threads, cellsOf(table), output);
    threads = std::max(1u, std::min(threads, chunks.count));
    if (threads == 1)
        return dumpOnOneThread(table, scan, options.path, chunks, sink);
    return dumpOnThreads(table, scan, options.path, chunks, threads, sink);
}

OutputKind outputKindOf(std::FILE* out)
{
    struct stat st { };
    if (::fstat(fileno(out), &st) != 0)
        return OutputKind::File;
    if (S_ISREG(st.st_mode))
        return OutputKind::File;
#ifdef S_ISFIFO
    if (S_ISFIFO(st.st_mode))
        return OutputKind::Pipe;
#endif
#ifdef S_ISSOCK
    if (S_ISSOCK(st.st_mode))
        return OutputKind::Pipe;
#endif
    return OutputKind::Free;
}

// Writes all of text to the file descriptor, past stdio's buffer (one call a piece, where the
// buffer would split each piece in two).
bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
#ifdef _WIN32
        const int n = ::_write(fd, text.data(), unsigned(std::min<std::size_t>(text.size(), 1u << 30)));
#else
        const ssize_t n = ::write(fd, text.data(), text.size());
#endif
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(std::size_t(n));
    }
    return true;
}

} // namespace

void appendEscaped(std::string& out, const std::string& text) { dbase::appendTsvEscaped(text, out); }

unsigned dumpThreads(unsigned usable, std::uint64_t cells, OutputKind output)
{
    std::uint64_t threads = std::max(1u, usable);
    threads = std::min<std::uint64_t>(threads, std::max<std::uint64_t>(1, cells / kCellsPerThread));
    if (output == OutputKind::File)
        threads = std::min<std::uint64_t>(threads, kFileThreads);
    else if (output == OutputKind::Pipe)
        threads = std::min<std::uint64_t>(threads, kPipeThreads);
    return unsigned(threads);
}

dbase::Result<DumpSummary> writeTsv(const dbase::Table& table, std::FILE* out, const DumpOptions& options)
{
    std::string head;
    appendHeader(table, head);
    if (std::fwrite(head.data(), 1, head.size(), out) != head.size() || std::fflush(out) != 0)
        return outputFailed();
    const int fd = fileno(out);
    return dumpAll(table, options, outputKindOf(out), [fd](std::string_view s) { return writeAll(fd, s); });
}

dbase::Result<DumpSummary> writeTsv(const dbase::Table& table, std::FILE* out, unsigned threads, DumpPath path)
{
    DumpOptions options;
    options.threads = threads;
    options.path = path;
    return writeTsv(table, out, options);
}

dbase::Result<std::string> tsvText(const dbase::Table& table, const DumpOptions& options)
{
    std::string all;
    appendHeader(table, all);
    HV_TRY_VOID(dumpAll(table, options, OutputKind::Free, [&all](std::string_view s) {
        all += s;
        return true;
    }));
    return all;
}

dbase::Result<std::string> tsvText(const dbase::Table& table, unsigned threads, DumpPath path)
{
    DumpOptions options;
    options.threads = threads;
    options.path = path;
    options.chunkBytes = kTestChunkBytes;
    options.exactThreads = true;
    return tsvText(table, options);
}

} // namespace dbfdump
