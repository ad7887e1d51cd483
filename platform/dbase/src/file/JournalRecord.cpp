/*
 * Turns a post's journal record into bytes and back, and uses a record read back to bring the
 * files it names to one consistent state. encode ends the bytes with a checksum that decode must
 * find again, after checking every count, name and range against the bytes there and the file
 * sizes recorded. Settling first reads each file and compares it with the ranges, and starts
 * writing through undoRecord only once all of them fit. The helpers that split a range at the old
 * file size give both the layout and the settling the same boundaries.
 */
#include "JournalRecord.h"

#include <algorithm>
#include <cstring>

#include "read/ByteCursor.h"
#include "dbase/Try.h"

namespace dbase {
namespace {

constexpr std::uint8_t kMagic[4] = {'H', 'V', 'J', 'N'};
constexpr std::uint8_t kVersion = 1;

void putLe(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

std::uint64_t u64(ByteCursor& c)
{
    // The low half is read in a statement of its own because the operands of | have no fixed order
    // of evaluation, and the cursor must meet the low bytes first.
    const std::uint64_t low = c.u32();
    return low | std::uint64_t(c.u32()) << 32;
}

std::uint64_t beforeLength(std::uint64_t offset, std::uint64_t length, std::uint64_t sizeBefore)
{
    // A range at 1000 of length 100 in a file that was 1040 bytes has 40 bytes here; the other 60
    // lie past the old end and are covered by digests.
    return offset < sizeBefore ? std::min(length, sizeBefore - offset) : 0;
}

// How many pieces forEachAddedPiece gives, without walking them (a damaged record may claim
// a range of gigabytes).
std::uint64_t addedPieceCount(std::uint64_t offset, std::uint64_t length, std::uint64_t sizeBefore)
{
    const std::uint64_t end = offset + length;
    const std::uint64_t from = std::max(offset, sizeBefore);
    if (from >= end)
        return 0;
    const std::uint64_t k = JournalRecord::kSector;
    // For offset 1000, length 600 and old size 1010, the part past the old end is 1010 to 1600,
    // and 3 - 1 + 1 gives 3 pieces: 1010 to 1024, 1024 to 1536 and 1536 to 1600. This must agree
    // with forEachAddedPiece, since settleRecord takes one stored digest for each piece walked.
    return (end - 1) / k - from / k + 1;
}

// Refuses separators, a colon and the dot names, so that a name from a record cannot lead out of
// the table's folder.
bool plainName(std::span<const std::uint8_t> name)
{
    if (name.empty() || (name.size() == 1 && name[0] == '.') || (name.size() == 2 && name[0] == '.' && name[1] == '.'))
        return false;
    return std::none_of(name.begin(), name.end(),
                        [](std::uint8_t c) { return c == 0 || c == '/' || c == '\\' || c == ':'; });
}

} // namespace

std::uint64_t JournalRecord::digest(std::span<const std::uint8_t> bytes)
{
    std::uint64_t h = 14695981039346656037ull;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

void JournalRecord::forEachAddedPiece(std::uint64_t offset, std::uint64_t length, std::uint64_t sizeBefore,
                                      const std::function<void(std::uint64_t, std::uint64_t)>& piece)
{
    const std::uint64_t end = offset + length;
    for (std::uint64_t from = std::max(offset, sizeBefore); from < end;) {
        const std::uint64_t to = std::min(end, (from / kSector + 1) * kSector);
        piece(from, to);
        from = to;
    }
}

// The file count and name lengths go out as single bytes and are not checked here, so the caller
// must keep to the layout's limits; decode refuses more than kMaxFiles files.
std::vector<std::uint8_t> JournalRecord::encode() const
{
    std::vector<std::uint8_t> out(std::begin(kMagic), std::end(kMagic));
    out.push_back(kVersion);
    putLe(out, sequence, 8);
    out.push_back(std::uint8_t(kind));
    putLe(out, record, 4);
    out.push_back(std::uint8_t(files.size()));
    for (const FileEntry& f : files) {
        out.push_back(std::uint8_t(f.role));
        out.push_back(std::uint8_t(f.name.size()));
        out.insert(out.end(), f.name.begin(), f.name.end());
        putLe(out, f.sizeBefore, 8);
        putLe(out, f.sizeAfter, 8);
    }
    putLe(out, ranges.size(), 4);
    for (const Range& r : ranges) {
        out.push_back(r.file);
        putLe(out, r.offset, 8);
        putLe(out, r.length, 4);
        out.insert(out.end(), r.before.begin(), r.before.end());
        out.insert(out.end(), r.after.begin(), r.after.end());
        for (std::uint64_t d : r.added)
            putLe(out, d, 8);
    }
    // The digest is taken before putLe appends to the vector, so it covers everything up to the
    // checksum and not the checksum itself.
    putLe(out, digest(out), 8);
    return out;
}

std::optional<JournalRecord::Head> JournalRecord::head(std::span<const std::uint8_t> bytes)
{
    // The first magic byte is left out of the comparison because clearing zeroes it; a cleared
    // journal still yields its sequence number.
    if (bytes.size() < kHeadBytes || !std::equal(std::begin(kMagic) + 1, std::end(kMagic), bytes.begin() + 1) ||
        bytes[4] != kVersion)
        return std::nullopt;
    ByteCursor c(bytes, 5);
    Head h;
    h.sequence = u64(c);
    (void)c.takeError(); // in bounds: the head is there
    h.pending = bytes[0] == kMagic[0];
    return h;
}

std::optional<JournalRecord> JournalRecord::decode(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kHeadBytes || !std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin()) ||
        bytes[4] != kVersion)
        return std::nullopt;
    ByteCursor c(bytes, 5);
    JournalRecord r;
    r.sequence = u64(c);
    const std::uint8_t kind = c.u8();
    r.kind = PostKind(kind);
    r.record = c.u32();
    const std::uint8_t fileCount = c.u8();
    bool ok = kind >= 1 && kind <= 4 && fileCount >= 1 && fileCount <= kMaxFiles;
    for (std::uint8_t i = 0; ok && i < fileCount && c.ok(); ++i) {
        FileEntry f;
        const std::uint8_t role = c.u8();
        const auto name = c.bytes(c.u8());
        f.role = JournalRole(role);
        f.name.assign(name.begin(), name.end());
        f.sizeBefore = u64(c);
        f.sizeAfter = u64(c);
        ok = c.ok() && role <= 3 && plainName(name) && f.sizeAfter >= f.sizeBefore;
        r.files.push_back(std::move(f));
    }
    const std::uint32_t rangeCount = c.u32();
    // Every range takes 13 bytes at least: no more of them than the bytes could hold.
    ok = ok && c.ok() && rangeCount <= (bytes.size() - c.position()) / 13;
    // lastEnd alone could not tell "no range yet" from "ended at 0", and a first range at offset 0
    // would be refused; any marks the files that have had one.
    std::vector<std::uint64_t> lastEnd(r.files.size(), 0);
    std::vector<bool> any(r.files.size(), false);
    for (std::uint32_t i = 0; ok && i < rangeCount; ++i) {
        Range range;
        range.file = c.u8();
        range.offset = u64(c);
        range.length = c.u32();
        if (!c.ok() || range.file >= r.files.size() || range.length == 0) {
            ok = false;
            break;
        }
        const FileEntry& f = r.files[range.file];
        // The length is compared with what remains after the offset, so a huge offset cannot wrap
        // the sum. The <= also refuses touching ranges: after one that ends at 1024, the next in
        // that file must start at 1025 or later.
        if (range.offset > f.sizeAfter || range.length > f.sizeAfter - range.offset ||
            (any[range.file] && range.offset <= lastEnd[range.file])) {
            ok = false;
            break;
        }
        any[range.file] = true;
        lastEnd[range.file] = range.offset + range.length;
        const std::uint64_t before = beforeLength(range.offset, range.length, f.sizeBefore);
        const std::uint64_t pieces = addedPieceCount(range.offset, range.length, f.sizeBefore);
        const std::uint64_t left = bytes.size() - std::min(bytes.size(), c.position());
        // Checked by division before anything is allocated, so a damaged length cannot ask for
        // more memory than the bytes justify. With 100 bytes left and 40 old bytes, 80 go to the
        // two copies and the remaining 20 allow at most 2 digests.
        if (before > left / 2 || pieces > (left - 2 * before) / 8) {
            ok = false;
            break;
        }
        const auto old = c.bytes(std::size_t(before));
        range.before.assign(old.begin(), old.end());
        const auto now = c.bytes(std::size_t(before));
        range.after.assign(now.begin(), now.end());
        range.added.reserve(std::size_t(pieces));
        for (std::uint64_t p = 0; p < pieces; ++p)
            range.added.push_back(u64(c));
        r.ranges.push_back(std::move(range));
    }
    // The position is kept before the checksum is read, as the digest covers only what precedes
    // it.
    const std::size_t end = c.position();
    const std::uint64_t sum = u64(c);
    if (!c.takeError() || !ok || sum != digest(bytes.first(end)))
        return std::nullopt;
    return r;
}

Result<void> undoRecord(const JournalRecord& record, std::span<File* const> files, bool durable)
{
    std::optional<Error> first;
    auto note = [&](Result<void> r) {
        if (!r && !first)
            first = std::move(r.error());
    };
    // A range wholly past the old end has no old bytes to write; cutting the file removes it.
    for (const JournalRecord::Range& range : record.ranges)
        if (!range.before.empty())
            note(files[range.file]->writeAt(range.offset, range.before));
    for (std::size_t i = 0; i < record.files.size(); ++i) {
        auto size = files[i]->size();
        if (!size)
            note(tl::unexpected(size.error()));
        else if (*size > record.files[i].sizeBefore)
            note(files[i]->truncate(record.files[i].sizeBefore));
        // The sync follows both the writes and the cut, so one per file makes both durable.
        if (durable)
            note(files[i]->sync());
    }
    if (first)
        return tl::unexpected(std::move(*first));
    return {};
}

Result<Settled> settleRecord(const JournalRecord& record,
                             const std::function<Result<File*>(const JournalRecord::FileEntry&)>& open, bool durable)
{
    const std::size_t n = record.files.size();
    std::vector<File*> files(n, nullptr);
    std::vector<std::uint64_t> sizes(n, 0);
    auto changed = [&](std::size_t i) {
        Settled s;
        s.outcome = Settled::Outcome::Changed;
        s.file = record.files[i].name;
        return s;
    };
    // Both start true and any size or byte that disagrees clears them; if both end up false, the
    // files hold a mix.
    bool allAfter = true, allBefore = true;
    for (std::size_t i = 0; i < n; ++i) {
        const JournalRecord::FileEntry& f = record.files[i];
        HV_TRY(file, open(f));
        if (!file)
            return changed(i);
        HV_TRY(size, file->size());
        if (size < f.sizeBefore || size > f.sizeAfter)
            return changed(i);
        files[i] = file;
        sizes[i] = size;
        allAfter = allAfter && size == f.sizeAfter;
        allBefore = allBefore && size == f.sizeBefore;
    }
    std::vector<std::uint8_t> now;
    for (const JournalRecord::Range& range : record.ranges) {
        const JournalRecord::FileEntry& f = record.files[range.file];
        const std::uint64_t size = sizes[range.file];
        // The file may end inside the range when a write stopped early. Its size is at least
        // sizeBefore by now, so the bytes read cover at least range.before and the loop below
        // stays within them.
        const std::uint64_t present =
            range.offset < size ? std::min<std::uint64_t>(range.length, size - range.offset) : 0;
        now.resize(std::size_t(present));
        HV_TRY(got, files[range.file]->readAt(range.offset, now.data(), now.size()));
        if (got != now.size())
            return changed(range.file); // shorter than it said a moment ago
        bool fits = true;
        // Where the file had the range: each byte its old one or the post's.
        const std::size_t old = range.before.size();
        for (std::size_t i = 0; i < old && fits; ++i) {
            // A byte the post left unchanged matches both sides and clears neither flag.
            const bool isBefore = now[i] == range.before[i], isAfter = now[i] == range.after[i];
            fits = isBefore || isAfter;
            allBefore = allBefore && isBefore;
            allAfter = allAfter && isAfter;
        }
        // Past the old end: each piece not there yet, there as zeros (a size made durable
        // before the data), the post's, or, the last one there, cut short by a write that
        // stopped part-way.
        std::size_t piece = 0;
        JournalRecord::forEachAddedPiece(
            range.offset, range.length, f.sizeBefore, [&](std::uint64_t from, std::uint64_t to) {
                const std::uint64_t digest = range.added[piece++];
                const std::size_t at = std::size_t(from - range.offset);
                const std::size_t want = std::size_t(to - from);
                // With a range at 1000 and a file of 1100 bytes, the piece from 1024 to 1536 has
                // at 24 and have 76 of 512: it is cut short at the file's end and accepted without
                // a digest, which exists only for whole pieces.
                const std::size_t have = at < now.size() ? std::min(want, now.size() - at) : 0;
                const std::span<const std::uint8_t> bytes(now.data() + at, have);
                const bool isAfter = have == want && JournalRecord::digest(bytes) == digest;
                // True for an empty span too, which is how a piece not there at all is accepted.
                const bool zeros = std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
                const bool cutShort = have < want && at + have == now.size();
                fits = fits && (isAfter || zeros || cutShort);
                // allBefore needs no update here: a byte present past the old end means the file
                // has grown, and the size check has already cleared it.
                allAfter = allAfter && isAfter;
            });
        if (!fits)
            return changed(range.file);
    }
    Settled s;
    // Tested before allBefore, so a post whose bytes equal the old ones and that changed no size
    // counts as standing.
    if (allAfter) {
        s.outcome = Settled::Outcome::Complete;
        return s;
    }
    if (allBefore) {
        s.outcome = Settled::Outcome::NothingWritten;
        return s;
    }
    HV_TRY_VOID(undoRecord(record, files, durable));
    s.outcome = Settled::Outcome::Undone;
    return s;
}

} // namespace dbase
