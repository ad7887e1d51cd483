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

constexpr std::uint32_t kChunkRecords = 4096;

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

// Decodes live records [first, last) into out.
dbase::Result<void> dumpChunk(const dbase::Table& table, std::uint32_t first, std::uint32_t last,
                              std::vector<std::uint8_t>& buffer, dbase::Cell& cell, std::string& out)
{
    const std::size_t recLen = table.header().recordLength;
    const std::size_t fieldCount = table.fields().size();
    out.reserve(std::size_t(last - first) * (recLen + fieldCount + 8));
    std::uint32_t i = first;
    while (i < last) {
        // One read for a run of records: from this live record to the last live one of the
        // chunk whose span stays small.
        const std::uint32_t start = table.physicalOf(i);
        std::uint32_t j = i + 1;
        while (j < last && table.physicalOf(j) - start < kChunkRecords * 2)
            ++j;
        const std::uint32_t span = table.physicalOf(j - 1) - start + 1;
        auto got = table.readRecords(start, span, buffer);
        if (!got)
            return tl::unexpected(got.error());
        if (*got < span)
            return dbase::fail(dbase::ErrorCode::RecordUnavailable,
                               "Record " + std::to_string(std::uint64_t(start) + *got + 1) +
                                   " is no longer in the file; another program may have cut the table short.");
        for (; i < j; ++i) {
            const std::size_t at = std::size_t(table.physicalOf(i) - start) * recLen;
            const std::span<const std::uint8_t> record(buffer.data() + at, recLen);
            for (std::size_t f = 0; f < fieldCount; ++f) {
                if (f)
                    out.push_back('\t');
                table.decode(record, f, cell);
                if (cell.state == dbase::CellState::Value ||
                    (cell.state == dbase::CellState::Invalid && !isOverflowMark(table.fields()[f], cell)))
                    appendEscaped(out, cell.text);
            }
            out.push_back('\n');
        }
    }
    return {};
}

// Runs the chunks on several threads and hands each finished chunk, in order, to sink.
template <class Sink>
dbase::Result<void> dumpAll(const dbase::Table& table, unsigned threads, Sink&& sink)
{
    const std::uint32_t live = table.liveCount();
    const std::uint32_t chunks = (live + kChunkRecords - 1) / kChunkRecords;
    threads = std::max(1u, std::min(threads, chunks));
    if (threads == 1) {
        std::vector<std::uint8_t> buffer;
        dbase::Cell cell;
        std::string out;
        for (std::uint32_t c = 0; c < chunks; ++c) {
            out.clear();
            const std::uint32_t first = c * kChunkRecords;
            auto r = dumpChunk(table, first, std::min(live, first + kChunkRecords), buffer, cell, out);
            if (!r)
                return r;
            if (!sink(out))
                return dbase::fail(dbase::ErrorCode::Io, "Writing the output failed.");
        }
        return {};
    }

    // A window of chunks in flight; a worker takes the next chunk only when its slot is free.
    const std::uint32_t window = threads * 2;
    struct Slot {
        bool ready = false;
        std::string text;
        std::optional<dbase::Error> error;
    };
    std::vector<Slot> slots(window);
    std::mutex mutex;
    std::condition_variable changed;
    std::uint32_t next = 0;    // next chunk to hand out
    std::uint32_t written = 0; // chunks written so far
    bool stop = false;

    auto work = [&] {
        std::vector<std::uint8_t> buffer;
        dbase::Cell cell;
        std::string out;
        for (;;) {
            std::uint32_t c;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || next >= chunks || next < written + window; });
                if (stop || next >= chunks)
                    return;
                c = next++;
            }
            out.clear();
            const std::uint32_t first = c * kChunkRecords;
            auto r = dumpChunk(table, first, std::min(live, first + kChunkRecords), buffer, cell, out);
            std::lock_guard lock(mutex);
            Slot& s = slots[c % window];
            std::swap(s.text, out);
            if (!r)
                s.error = r.error();
            s.ready = true;
            changed.notify_all();
        }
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
            changed.wait(lock, [&] { return s.ready; });
            if (s.error) {
                failure = s.error;
                stop = true;
                changed.notify_all();
                break;
            }
            std::swap(text, s.text);
            s.ready = false;
        }
        const bool ok = sink(text);
        std::lock_guard lock(mutex);
        ++written;
        changed.notify_all();
        if (!ok) {
            failure = dbase::Error{dbase::ErrorCode::Io, "Writing the output failed.", "", 0, ""};
            stop = true;
            break;
        }
    }
    for (auto& t : pool)
        t.join();
    if (failure)
        return tl::unexpected(*failure);
    return {};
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

dbase::Result<void> writeTsv(const dbase::Table& table, std::FILE* out, unsigned threads)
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
    return {};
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
