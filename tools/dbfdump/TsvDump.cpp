#include "TsvDump.h"

#include <algorithm>
#include <array>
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

// A number too wide for its field is stored as asterisks. The cell keeps them (flagged
// invalid), but dumps print it empty, as other tools' dumps of the same files do.
bool isOverflowMark(const dbase::Field& field, const dbase::Cell& cell)
{
    return (field.type == dbase::FieldType::Numeric || field.type == dbase::FieldType::Float) &&
           !cell.text.empty() && cell.text.find_first_not_of('*') == std::string::npos;
}

// What one worker keeps between chunks.
struct Scratch {
    std::vector<std::uint8_t> buffer;
    dbase::Cell cell;
    DumpSummary summary;
};

// Decodes live records [first, last), handing their text to piece (a callable taking a
// std::string& and returning Result<void>) whenever it passes kPieceBytes, and once at the end.
template <class Piece>
dbase::Result<void> dumpChunk(const dbase::Table& table, std::uint32_t first, std::uint32_t last,
                              Scratch& scratch, std::string& out, Piece&& piece)
{
    const std::size_t recLen = table.header().recordLength;
    const std::size_t fieldCount = table.fields().size();
    const std::uint32_t perRead =
        std::uint32_t(std::clamp<std::size_t>(kReadBytes / recLen, 1, kChunkRecords * 2));
    out.reserve(std::min(std::size_t(last - first) * (recLen + fieldCount + 8), kPieceBytes));
    dbase::Cell& cell = scratch.cell;
    std::uint32_t i = first;
    while (i < last) {
        // One read for a run of records: from this live record to the last live one of the
        // chunk whose span stays within one read.
        const std::uint32_t start = table.physicalOf(i);
        std::uint32_t j = i + 1;
        while (j < last && table.physicalOf(j) - start < perRead)
            ++j;
        const std::uint32_t span = table.physicalOf(j - 1) - start + 1;
        auto got = table.readRecords(start, span, scratch.buffer);
        if (!got)
            return tl::unexpected(got.error());
        if (*got < span)
            return dbase::fail(dbase::ErrorCode::RecordUnavailable,
                               "Record " + std::to_string(std::uint64_t(start) + *got + 1) +
                                   " is no longer in the file; another program may have cut the table short.");
        for (; i < j; ++i) {
            const std::size_t at = std::size_t(table.physicalOf(i) - start) * recLen;
            const std::span<const std::uint8_t> record(scratch.buffer.data() + at, recLen);
            for (std::size_t f = 0; f < fieldCount; ++f) {
                if (f)
                    out.push_back('\t');
                table.decode(record, f, cell);
                if (!cell.problem.empty()) {
                    if (cell.problem == "memo-unreadable")
                        ++scratch.summary.unreadableMemos;
                    else if (cell.problem == "memo-too-long")
                        ++scratch.summary.cutMemos;
                }
                if (cell.state == dbase::CellState::Value ||
                    (cell.state == dbase::CellState::Invalid && !isOverflowMark(table.fields()[f], cell)))
                    appendEscaped(out, cell.text);
                // A cell the size of a memo at its limit is not kept for the next one.
                if (cell.text.capacity() > kPieceBytes)
                    std::string().swap(cell.text);
            }
            out.push_back('\n');
            if (out.size() >= kPieceBytes) {
                if (auto r = piece(out); !r)
                    return r;
            }
        }
    }
    return piece(out);
}

// Runs the chunks on several threads and hands their text, in order, to sink.
template <class Sink>
dbase::Result<DumpSummary> dumpAll(const dbase::Table& table, unsigned threads, Sink&& sink)
{
    const std::uint32_t live = table.liveCount();
    const std::uint32_t chunks = (live + kChunkRecords - 1) / kChunkRecords;
    threads = std::max(1u, std::min(threads, chunks));
    const auto writeFailed = [] {
        return dbase::Error{dbase::ErrorCode::Io, "Writing the output failed.", "", 0, ""};
    };
    if (threads == 1) {
        Scratch scratch;
        std::string out;
        auto write = [&](std::string& text) -> dbase::Result<void> {
            if (!text.empty() && !sink(text))
                return tl::unexpected(writeFailed());
            if (text.capacity() > 2 * kPieceBytes)
                std::string().swap(text); // after a memo at its limit
            else
                text.clear();
            return {};
        };
        for (std::uint32_t c = 0; c < chunks; ++c) {
            const std::uint32_t first = c * kChunkRecords;
            auto r = dumpChunk(table, first, std::min(live, first + kChunkRecords), scratch, out, write);
            if (!r)
                return tl::unexpected(r.error());
        }
        return scratch.summary;
    }

    // A window of chunks in flight; a worker takes the next chunk only when its slot is free.
    // Each chunk's text waits in its slot as pieces; the writer takes the pieces of the
    // oldest chunk as they come. A worker on a later chunk waits while the pieces waiting
    // hold kWindowBytes; the oldest chunk's worker waits only for its own pieces to be
    // taken, so the writer always has something to take.
    const std::uint32_t window = threads * 2;
    struct Slot {
        std::deque<std::string> pieces;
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

    auto work = [&] {
        Scratch scratch;
        std::string out;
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
            auto handOver = [&](std::string& text) -> dbase::Result<void> {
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
                text = std::string();
                changed.notify_all();
                return {};
            };
            const std::uint32_t first = c * kChunkRecords;
            auto r = dumpChunk(table, first, std::min(live, first + kChunkRecords), scratch, out, handOver);
            out.clear();
            std::lock_guard lock(mutex);
            if (!r && !stop)
                s.error = r.error();
            s.done = true;
            changed.notify_all();
        }
        std::lock_guard lock(mutex);
        summary.unreadableMemos += scratch.summary.unreadableMemos;
        summary.cutMemos += scratch.summary.cutMemos;
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(work);

    std::optional<dbase::Error> failure;
    std::string text;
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
        if (!sink(text)) {
            std::lock_guard lock(mutex);
            failure = writeFailed();
            stop = true;
            changed.notify_all();
            break;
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
    // Bytes that need an escape: tab, newline, CR, backslash.
    static constexpr auto kSpecial = [] {
        std::array<bool, 256> t{};
        t['\t'] = t['\n'] = t['\r'] = t['\\'] = true;
        return t;
    }();
    const char* p = text.data();
    const char* end = p + text.size();
    const char* from = p;
    // Eight bytes at a time while none is below 0x0E or a backslash (the usual case).
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    auto special = [&](std::uint64_t w) {
        const std::uint64_t low = (w - kOnes * 0x0E) & ~w & kHigh;
        const std::uint64_t x = w ^ (kOnes * '\\');
        const std::uint64_t backslash = (x - kOnes) & ~x & kHigh;
        return (low | backslash) != 0;
    };
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (special(w))
            break;
        p += 8;
    }
    for (; p != end; ++p) {
        if (!kSpecial[static_cast<unsigned char>(*p)])
            continue;
        out.append(from, std::size_t(p - from));
        out.push_back('\\');
        out.push_back(*p == '\t' ? 't' : *p == '\n' ? 'n' : *p == '\r' ? 'r' : '\\');
        from = p + 1;
    }
    out.append(from, std::size_t(end - from));
}

dbase::Result<DumpSummary> writeTsv(const dbase::Table& table, std::FILE* out, unsigned threads)
{
    std::string head;
    appendHeader(table, head);
    auto put = [out](const std::string& s) { return std::fwrite(s.data(), 1, s.size(), out) == s.size(); };
    if (!put(head))
        return dbase::fail(dbase::ErrorCode::Io, "Writing the output failed.");
    auto r = dumpAll(table, threads, put);
    if (!r)
        return r;
    if (std::fflush(out) != 0)
        return dbase::fail(dbase::ErrorCode::Io, "Writing the output failed.");
    return r;
}

dbase::Result<std::string> tsvText(const dbase::Table& table, unsigned threads)
{
    std::string all;
    appendHeader(table, all);
    auto r = dumpAll(table, threads, [&all](const std::string& s) {
        all += s;
        return true;
    });
    if (!r)
        return tl::unexpected(r.error());
    return all;
}

} // namespace dbfdump
