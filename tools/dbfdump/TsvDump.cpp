#include "TsvDump.h"

#include "dbase/TableScan.h"
#include "dbase/Try.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace dbfdump {

namespace {

// The scan's memory is fixed in bytes, whatever the record length, the thread count or the
// memo text a header claims: records are read at most kReadBytes at a time, a chunk's text
// is handed on in pieces of about kPieceBytes, and the pieces waiting for the writer hold
// about kWindowBytes in all.
constexpr std::uint32_t kChunkRecords = 4096;
constexpr std::size_t kReadBytes = 1 << 20;
constexpr std::size_t kPieceBytes = 1 << 20;
constexpr std::size_t kWindowBytes = 16 << 20;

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

// Prints the live records among physical records [first, last), handing their text to piece
// (a callable taking a ScanText& and returning Result<void>) whenever it passes kPieceBytes,
// and once at the end. Deleted records are skipped by their flag bytes as they are read.
template <class Piece>
dbase::Result<void> dumpChunk(const dbase::Table& table, const dbase::TableScan& scan, DumpPath path,
                              std::uint32_t first, std::uint32_t last, Scratch& scratch,
                              dbase::ScanText& out, Piece&& piece)
{
    const std::size_t recLen = table.header().recordLength;
    const std::uint32_t perRead =
        std::uint32_t(std::clamp<std::size_t>(kReadBytes / recLen, 1, kChunkRecords * 2));
    if (out.capacity() < kPieceRoom)
        out.room(kPieceRoom);
    for (std::uint32_t start = first; start < last;) {
        const std::uint32_t want = std::min(perRead, last - start);
        HV_TRY(got, table.readRecords(start, want, scratch.buffer));
        if (got < want)
            return dbase::fail(dbase::ErrorCode::RecordUnavailable, dbase::ReasonId::RecordGone,
                               "Record " + std::to_string(std::uint64_t(start) + got + 1) +
                                   " is no longer in the file; another program may have cut the table short.");
        std::span<const std::uint8_t> records(scratch.buffer.data(), std::size_t(want) * recLen);
        while (!records.empty()) {
            const std::size_t done = path == DumpPath::Scan
                                         ? scan.appendLines(records, out, scratch.scan, kPieceBytes)
                                         : scan.appendGeneralLines(records, out, scratch.scan, kPieceBytes);
            records = records.subspan(done * recLen);
            if (out.size() >= kPieceBytes) {
                HV_TRY_VOID(piece(out));
                if (out.capacity() < kPieceRoom)
                    out.room(kPieceRoom);
            }
        }
        start += want;
    }
    return piece(out);
}

// Runs the chunks on several threads and hands their text, in order, to sink.
template <class Sink>
dbase::Result<DumpSummary> dumpAll(const dbase::Table& table, unsigned threads, DumpPath path, Sink&& sink)
{
    const dbase::TableScan scan(table);
    const std::uint32_t records = table.recordCount();
    const std::uint32_t chunks = (records + kChunkRecords - 1) / kChunkRecords;
    const auto summaryOf = [](const dbase::ScanCounts& c) { return DumpSummary{c.unreadableMemos, c.cutMemos}; };
    threads = std::max(1u, std::min(threads, chunks));
    const auto writeFailed = [] {
        return dbase::makeError(dbase::ErrorCode::Io, dbase::ReasonId::OsIoError, "Writing the output failed.",
                                {"(output)"});
    };
    if (threads == 1) {
        Scratch scratch;
        dbase::ScanText out;
        auto write = [&](dbase::ScanText& text) -> dbase::Result<void> {
            if (!text.empty() && !sink(text.view()))
                return tl::unexpected(writeFailed());
            if (text.capacity() > 2 * kPieceBytes)
                text.release(); // after a memo at its limit
            else
                text.clear();
            return {};
        };
        for (std::uint32_t c = 0; c < chunks; ++c) {
            const std::uint32_t first = c * kChunkRecords;
            HV_TRY_VOID(dumpChunk(table, scan, path, first, std::min(records, first + kChunkRecords),
                                  scratch, out, write));
        }
        return summaryOf(scratch.scan.counts);
    }

    // A window of chunks in flight; a worker takes the next chunk only when its slot is free.
    // Each chunk's text waits in its slot as pieces; the writer takes the pieces of the
    // oldest chunk as they come. A worker on a later chunk waits while the pieces waiting
    // hold kWindowBytes; the oldest chunk's worker waits only for its own pieces to be
    // taken, so the writer always has something to take.
    const std::uint32_t window = threads * 2;
    struct Slot {
        std::deque<dbase::ScanText> pieces;
        bool done = false;
        std::optional<dbase::Error> error;
    };
    std::vector<Slot> slots(window);
    std::mutex mutex;
    std::condition_variable changed;
    std::uint32_t next = 0;    // next chunk to hand out
    std::uint32_t written = 0; // chunks written so far
    std::size_t waiting = 0;   // bytes of the pieces in the slots
    bool stop = false;
    DumpSummary summary;
    // Pieces the writer is done with, for the workers' next ones: fresh storage for every
    // piece would cost the pages' first touch again and again.
    std::vector<dbase::ScanText> spare;

    auto work = [&] {
        Scratch scratch;
        dbase::ScanText out;
        for (;;) {
            std::uint32_t c;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || next >= chunks || next < written + window; });
                if (stop || next >= chunks)
                    break;
                c = next++;
            }
            Slot& s = slots[c % window];
            auto handOver = [&](dbase::ScanText& text) -> dbase::Result<void> {
                if (text.empty())
                    return {};
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] {
                    return stop || (c == written ? s.pieces.empty() : waiting + text.size() <= kWindowBytes);
                });
                if (stop)
                    return tl::unexpected(writeFailed());
                waiting += text.size();
                s.pieces.push_back(std::move(text));
                if (!spare.empty()) {
                    text = std::move(spare.back());
                    spare.pop_back();
                }
                changed.notify_all();
                return {};
            };
            const std::uint32_t first = c * kChunkRecords;
            auto r = dumpChunk(table, scan, path, first, std::min(records, first + kChunkRecords), scratch, out,
                               handOver);
            out.clear();
            std::lock_guard lock(mutex);
            if (!r && !stop)
                s.error = r.error();
            s.done = true;
            changed.notify_all();
        }
        std::lock_guard lock(mutex);
        summary.unreadableMemos += scratch.scan.counts.unreadableMemos;
        summary.cutMemos += scratch.scan.counts.cutMemos;
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(work);

    std::optional<dbase::Error> failure;
    dbase::ScanText text;
    while (written < chunks) {
        {
            std::unique_lock lock(mutex);
            Slot& s = slots[written % window];
            changed.wait(lock, [&] { return s.done || !s.pieces.empty(); });
            if (!s.pieces.empty()) {
                text = std::move(s.pieces.front());
                s.pieces.pop_front();
                waiting -= text.size();
                changed.notify_all();
            } else if (s.error) {
                failure = s.error;
                stop = true;
                changed.notify_all();
                break;
            } else {
                s.done = false;
                ++written;
                changed.notify_all();
                continue;
            }
        }
        if (!sink(text.view())) {
            std::lock_guard lock(mutex);
            failure = writeFailed();
            stop = true;
            changed.notify_all();
            break;
        }
        text.clear();
        if (text.capacity() <= 2 * kPieceBytes) {
            std::lock_guard lock(mutex);
            spare.push_back(std::move(text));
        } else {
            text.release();
        }
    }
    for (auto& t : pool)
        t.join();
    if (failure)
        return tl::unexpected(*failure);
    return summary;
}

} // namespace

void appendEscaped(std::string& out, const std::string& text)
{
    dbase::appendTsvEscaped(text, out);
}

dbase::Result<DumpSummary> writeTsv(const dbase::Table& table, std::FILE* out, unsigned threads, DumpPath path)
{
    std::string head;
    appendHeader(table, head);
    auto put = [out](std::string_view s) { return std::fwrite(s.data(), 1, s.size(), out) == s.size(); };
    if (!put(head))
        return dbase::fail(dbase::ErrorCode::Io, dbase::ReasonId::OsIoError, "Writing the output failed.", {"(output)"});
    auto r = dumpAll(table, threads, path, put);
    if (!r)
        return r;
    if (std::fflush(out) != 0)
        return dbase::fail(dbase::ErrorCode::Io, dbase::ReasonId::OsIoError, "Writing the output failed.", {"(output)"});
    return r;
}

dbase::Result<std::string> tsvText(const dbase::Table& table, unsigned threads, DumpPath path)
{
    std::string all;
    appendHeader(table, all);
    HV_TRY_VOID(dumpAll(table, threads, path, [&all](std::string_view s) {
        all += s;
        return true;
    }));
    return all;
}

} // namespace dbfdump
