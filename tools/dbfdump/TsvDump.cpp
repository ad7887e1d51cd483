#include "TsvDump.h"

#include "dbase/TableScan.h"
#include "dbase/Try.h"
#include "dbase/UsableCpus.h"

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

    // `threads` threads in all, the calling one among them, each taking the next chunk. The
    // text goes out in chunk order by turns: the thread on the oldest chunk not yet written
    // (the turn) writes its text itself as it goes; a thread ahead of the turn keeps its
    // chunk's pieces in the chunk's slot and, when the chunk is done, goes on to another. The
    // thread that ends the turn's chunk writes the finished chunks after it and hands the turn
    // on. A thread waits only while the chunks in flight fill the window or the pieces kept
    // hold kWindowBytes (the turn's chunk never waits), so on few CPUs the threads seldom give
    // their CPU to one another. The window is wide enough for the others to go on while the
    // turn's thread has lost its CPU for a while (a machine shared with other work); the bytes
    // kept are what bounds the memory.
    const std::uint32_t window = std::max(threads * 2, 32u);
    struct Slot {
        std::vector<dbase::ScanText> pieces;
        bool done = false;
        std::optional<dbase::Error> error;
    };
    std::vector<Slot> slots(window);
    std::mutex mutex;
    std::condition_variable changed;
    std::uint32_t next = 0;  // next chunk to hand out
    std::uint32_t turn = 0;  // oldest chunk not yet written
    std::size_t kept = 0;    // bytes of the pieces in the slots
    unsigned sleepers = 0;   // threads waiting on changed
    bool stop = false;
    std::optional<dbase::Error> failure;
    DumpSummary summary;
    // Pieces written, for the next ones kept: fresh storage for every piece would cost the
    // pages' first touch again and again.
    std::vector<dbase::ScanText> spare;

    // All below run with the lock held.
    const auto wake = [&] {
        if (sleepers)
            changed.notify_all();
    };
    const auto failWith = [&](dbase::Error error) {
        if (!failure)
            failure = std::move(error);
        stop = true;
        wake();
    };
    // Writes the pieces kept in s, outside the lock; only the turn's holder calls it.
    const auto writeKept = [&](Slot& s, std::unique_lock<std::mutex>& lock) -> bool {
        std::vector<dbase::ScanText> pieces = std::move(s.pieces);
        s.pieces.clear();
        for (const auto& p : pieces)
            kept -= p.size();
        wake();
        lock.unlock();
        bool ok = true;
        for (auto& p : pieces)
            if (ok && !sink(p.view()))
                ok = false;
        lock.lock();
        for (auto& p : pieces) {
            p.clear();
            if (p.capacity() <= 2 * kPieceBytes && spare.size() < window)
                spare.push_back(std::move(p));
        }
        if (!ok)
            failWith(writeFailed());
        return ok && !stop;
    };
    // The turn's chunk is written: hands the turn on, writing the finished chunks after it.
    const auto passTurn = [&](std::unique_lock<std::mutex>& lock) {
        for (;;) {
            slots[turn % window] = Slot{};
            ++turn;
            wake();
            if (turn >= chunks || stop)
                return;
            Slot& s = slots[turn % window];
            if (!s.done)
                return; // its thread writes it
            if (!s.pieces.empty() && !writeKept(s, lock))
                return;
            if (s.error) {
                failWith(*s.error);
                return;
            }
        }
    };

    auto work = [&] {
        Scratch scratch;
        dbase::ScanText out;
        for (;;) {
            std::uint32_t c;
            {
                std::unique_lock lock(mutex);
                while (!stop && next < chunks && next >= turn + window) {
                    ++sleepers;
                    changed.wait(lock);
                    --sleepers;
                }
                if (stop || next >= chunks)
                    break;
                c = next++;
            }
            Slot& s = slots[c % window];
            auto handOver = [&](dbase::ScanText& text) -> dbase::Result<void> {
                if (text.empty())
                    return {};
                std::unique_lock lock(mutex);
                for (;;) {
                    if (stop)
                        return tl::unexpected(writeFailed());
                    if (c == turn) {
                        if (!s.pieces.empty() && !writeKept(s, lock))
                            return tl::unexpected(writeFailed());
                        lock.unlock();
                        const bool ok = sink(text.view());
                        if (text.capacity() > 2 * kPieceBytes)
                            text.release(); // after a memo at its limit
                        else
                            text.clear();
                        if (ok)
                            return {};
                        lock.lock();
                        failWith(writeFailed());
                        return tl::unexpected(writeFailed());
                    }
                    if (kept + text.size() <= kWindowBytes) {
                        kept += text.size();
                        s.pieces.push_back(std::move(text));
                        text = dbase::ScanText();
                        if (!spare.empty()) {
                            text = std::move(spare.back());
                            spare.pop_back();
                        }
                        return {};
                    }
                    ++sleepers;
                    changed.wait(lock);
                    --sleepers;
                }
            };
            const std::uint32_t first = c * kChunkRecords;
            auto r = dumpChunk(table, scan, path, first, std::min(records, first + kChunkRecords), scratch, out,
                               handOver);
            out.clear();
            std::unique_lock lock(mutex);
            if (stop)
                continue; // the next pass through the loop ends
            if (c != turn) {
                if (!r)
                    s.error = r.error();
                s.done = true;
                continue;
            }
            if (!s.pieces.empty() && !writeKept(s, lock))
                continue;
            if (!r)
                failWith(r.error());
            else
                passTurn(lock);
        }
        std::lock_guard lock(mutex);
        summary.unreadableMemos += scratch.scan.counts.unreadableMemos;
        summary.cutMemos += scratch.scan.counts.cutMemos;
    };
    // Each thread starts on a CPU of its own: they seldom wait, so the scheduler seldom
    // places them again, and two started on one CPU would share it while another stays idle.
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back([&work, t] {
            dbase::startOnCpu(t);
            work();
        });
    dbase::startOnCpu(0); // after the others are made: they take the mask they are made with
    work();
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
