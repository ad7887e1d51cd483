#include "EntrySort.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "dbase/Try.h"

namespace dbase::mdx {

namespace {

// Fewer items than this are put in order by comparisons: a radix pass's counts would cost
// more than the items.
constexpr std::size_t kSmallSort = 4096;
constexpr std::size_t kRunWriteBytes = 1 << 20;
// A run is read back a buffer at a time: 256 KB, less when there are many runs, so that the
// merge's buffers together stay within kMergeBytes.
constexpr std::size_t kRunReadBytes = 256 << 10;
constexpr std::size_t kRunReadLeast = 32 << 10;
constexpr std::size_t kMergeBytes = 16 << 20;

// Bytes [from, from + 8) of a C key as one big-endian number, zeros past the key's end.
std::uint64_t wordAt(const std::uint8_t* key, std::size_t from, std::size_t keyLength, bool descending)
{
    std::uint64_t w = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (from + 8 <= keyLength) {
        std::memcpy(&w, key + from, 8);
        w = __builtin_bswap64(w);
        return descending ? ~w : w;
    }
#endif
    for (std::size_t i = 0; i < 8; ++i)
        w = w << 8 | (from + i < keyLength ? key[from + i] : 0u);
    return descending ? ~w : w;
}

// A stable sort of items by word: 16 bits a pass from the lowest, a pass skipped where every
// item has the same digit, the four counts made in one pass over the items.
void radixByWord(SortItem* a, SortItem* room, std::size_t n)
{
    std::vector<std::uint32_t> counts(4 << 16, 0);
    for (std::size_t i = 0; i < n; ++i)
        for (int d = 0; d < 4; ++d)
            ++counts[(std::size_t(d) << 16) | ((a[i].word >> (16 * d)) & 0xFFFF)];
    SortItem* from = a;
    SortItem* to = room;
    for (int d = 0; d < 4; ++d) {
        std::uint32_t* count = counts.data() + (std::size_t(d) << 16);
        const unsigned shift = 16u * unsigned(d);
        if (count[(from[0].word >> shift) & 0xFFFF] == n)
            continue;
        std::uint32_t at = 0;
        for (std::size_t c = 0; c < (1u << 16); ++c)
            at += std::exchange(count[c], at);
        for (std::size_t i = 0; i < n; ++i)
            to[count[(from[i].word >> shift) & 0xFFFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != a)
        std::memcpy(a, from, n * sizeof(SortItem));
}

// C keys from byte `from` on, the items' words holding bytes [from, from + 8): sorted by the
// word, then each run of one word by the next eight bytes, and so on. Items of one word keep
// their order, so a tag of few distinct keys costs a few passes over its items.
void sortCharacter(SortItem* a, SortItem* room, std::size_t n, const std::uint8_t* keys, std::size_t keyLength,
                   bool descending, std::size_t from)
{
    if (n < 2)
        return;
    bool same = true;
    for (std::size_t i = 1; i < n && same; ++i)
        same = a[i].word == a[0].word;
    if (!same) {
        if (n < kSmallSort)
            std::stable_sort(a, a + n, [](const SortItem& x, const SortItem& y) { return x.word < y.word; });
        else
            radixByWord(a, room, n);
    }
    if (from + 8 >= keyLength)
        return;
    for (std::size_t g = 0; g < n;) {
        std::size_t h = g + 1;
        while (h < n && a[h].word == a[g].word)
            ++h;
        if (h - g > 1) {
            for (std::size_t i = g; i < h; ++i)
                a[i].word = wordAt(keys + std::size_t(a[i].index) * keyLength, from + 8, keyLength, descending);
            sortCharacter(a + g, room + g, h - g, keys, keyLength, descending, from + 8);
        }
        g = h;
    }
}

} // namespace

void sortItems(const std::uint8_t* keys, const std::uint32_t* records, std::size_t n, std::size_t keyLength,
               KeyOrder order, std::vector<SortItem>& items, std::vector<SortItem>& scratch)
{
    items.resize(n);
    const bool character = order.type == KeyType::Character;
    for (std::size_t i = 0; i < n; ++i)
        items[i] = {character ? wordAt(keys + i * keyLength, 0, keyLength, order.descending) : 0, std::uint32_t(i),
                    records[i]};
    if (character) {
        scratch.resize(n);
        sortCharacter(items.data(), scratch.data(), n, keys, keyLength, order.descending, 0);
        return;
    }
    std::stable_sort(items.begin(), items.end(), [&](const SortItem& x, const SortItem& y) {
        return order.compareKeys(std::span(keys + std::size_t(x.index) * keyLength, keyLength),
                                 std::span(keys + std::size_t(y.index) * keyLength, keyLength)) < 0;
    });
}

void keyOfItem(const SortItem& item, const std::uint8_t* keys, std::size_t keyLength, KeyOrder order, std::uint8_t* out)
{
    if (order.type == KeyType::Character && keyLength <= 8) {
        const std::uint64_t w = order.descending ? ~item.word : item.word;
        for (std::size_t b = 0; b < keyLength; ++b)
            out[b] = std::uint8_t(w >> (8 * (7 - b)));
        return;
    }
    std::memcpy(out, keys + std::size_t(item.index) * keyLength, keyLength);
}

// --- the sorter ----------------------------------------------------------------------------

// One run in the scratch file, read a buffer at a time: the entry it is at, and that entry's
// first word (C keys).
struct EntrySorter::Run {
    std::uint64_t at = 0, end = 0;
    std::vector<std::uint8_t> buffer;
    std::size_t pos = 0, size = 0;
    const std::uint8_t* entry = nullptr;
    std::uint64_t word = 0;  // key bytes 0-7
    std::uint64_t word2 = 0; // key bytes 8-15
    std::uint32_t record = 0;
};

struct EntrySorter::Merge {
    std::vector<Run> runs;
    std::vector<std::uint32_t> heap; // runs with an entry, the least first
    bool given = false;              // the top run's entry was given: it moves on first
};

EntrySorter::EntrySorter(const TagDefinition& def, std::size_t runEntries, std::filesystem::path scratch,
                         FileSystem& fs)
    : m_def(def)
    , m_order{def.keyType, def.descending}
    , m_runEntries(std::max<std::size_t>(runEntries, 1))
    , m_scratchPath(std::move(scratch))
    , m_fs(fs)
    , m_key(def.keyLength)
    , m_last(def.keyLength)
{
}

EntrySorter::~EntrySorter()
{
    if (m_spiller.joinable())
        m_spiller.join();
    if (m_scratch) {
        m_scratch.reset();
        (void)m_fs.remove(m_scratchPath);
    }
}

Result<void> EntrySorter::added(std::uint32_t record)
{
    // A full run is written when one more entry comes (its key is in keys() already), so a
    // table of exactly one run's entries is sorted in memory.
    if (m_records.size() == m_runEntries)
        HV_TRY_VOID(spill());
    m_records.push_back(record);
    return {};
}

Result<void> EntrySorter::waitSpill()
{
    if (m_spiller.joinable())
        m_spiller.join();
    return std::exchange(m_spilled, Result<void>{});
}

// Hands the entries so far to the spiller, which sorts and writes them as one more run while
// the next ones come; waits for the run before it first.
Result<void> EntrySorter::spill()
{
    HV_TRY_VOID(waitSpill());
    if (!m_scratch) {
        // A file of a rebuild that was cut off would be in the way.
        if (auto gone = m_fs.remove(m_scratchPath); !gone && gone.error().code != ErrorCode::NotFound)
            return gone;
        HV_TRY(file, m_fs.create(m_scratchPath));
        m_scratch = std::move(file);
    }
    const std::size_t bytes = m_records.size() * m_def.keyLength;
    std::swap(m_keys, m_spillKeys);
    m_keys.assign(m_spillKeys.begin() + std::ptrdiff_t(bytes), m_spillKeys.end()); // a key given before its record
    m_spillKeys.resize(bytes);
    if (m_keys.capacity() < m_spillKeys.capacity())
        m_keys.reserve(m_spillKeys.capacity());
    std::swap(m_records, m_spillRecords);
    m_records.clear();
    if (m_records.capacity() < m_spillRecords.capacity())
        m_records.reserve(m_spillRecords.capacity());
    try {
        m_spiller = std::thread([this] { m_spilled = writeRun(); });
    } catch (const std::system_error&) {
        m_spilled = writeRun(); // no thread to be had: here and now
    }
    return {};
}

// The spilled entries, sorted, as one more run at the scratch file's end.
Result<void> EntrySorter::writeRun()
{
    const std::size_t kl = m_def.keyLength;
    const std::size_t entryBytes = kl + 4;
    const std::size_t n = m_spillRecords.size();
    sortItems(m_spillKeys.data(), m_spillRecords.data(), n, kl, m_order, m_items, m_itemScratch);
    const std::uint64_t start = m_scratchSize;
    std::vector<std::uint8_t> out;
    out.reserve(kRunWriteBytes + entryBytes);
    std::vector<std::uint8_t> key(kl), last(kl);
    bool any = false;
    for (const SortItem& item : m_items) {
        keyOfItem(item, m_spillKeys.data(), kl, m_order, key.data());
        // A unique tag keeps the first record of each key (the lowest: records come in order).
        if (m_def.unique && any && m_order.compareKeys(key, last) == 0)
            continue;
        if (m_def.unique)
            last = key;
        any = true;
        out.insert(out.end(), key.begin(), key.end());
        for (int b = 0; b < 4; ++b)
            out.push_back(std::uint8_t(item.record >> (8 * b)));
        if (out.size() >= kRunWriteBytes) {
            HV_TRY_VOID(m_scratch->writeAt(m_scratchSize, out));
            m_scratchSize += out.size();
            out.clear();
        }
    }
    if (!out.empty()) {
        HV_TRY_VOID(m_scratch->writeAt(m_scratchSize, out));
        m_scratchSize += out.size();
    }
    m_count += (m_scratchSize - start) / entryBytes;
    m_runs.emplace_back(start, m_scratchSize);
    return {};
}

Result<void> EntrySorter::finish()
{
    const std::size_t kl = m_def.keyLength;
    HV_TRY_VOID(waitSpill());
    if (m_runs.empty()) {
        sortItems(m_keys.data(), m_records.data(), m_records.size(), kl, m_order, m_items, m_itemScratch);
        std::vector<SortItem>().swap(m_itemScratch);
        m_count = m_items.size();
        if (m_def.unique) {
            HV_TRY(given, countGiven());
            m_count = given;
        }
        m_at = 0;
        m_given = false;
        return {};
    }
    if (!m_records.empty()) {
        HV_TRY_VOID(spill());
        HV_TRY_VOID(waitSpill());
    }
    std::vector<std::uint8_t>().swap(m_keys);
    std::vector<std::uint8_t>().swap(m_spillKeys);
    std::vector<std::uint32_t>().swap(m_spillRecords);
    std::vector<std::uint32_t>().swap(m_records);
    std::vector<SortItem>().swap(m_items);
    std::vector<SortItem>().swap(m_itemScratch);
    if (m_def.unique && m_runs.size() > 1) {
        // The same key in two runs: counted once, which takes a pass of the merge.
        HV_TRY_VOID(startMerge());
        HV_TRY(given, countGiven());
        m_count = given;
    }
    return startMerge();
}

// The entries next() gives from where it is to the end (a unique tag's duplicates left out).
Result<std::uint64_t> EntrySorter::countGiven()
{
    std::uint64_t n = 0;
    const std::uint8_t* key;
    std::uint32_t record;
    for (;;) {
        HV_TRY(more, next(key, record));
        if (!more)
            return n;
        ++n;
    }
}

// Loads the run's next entry into it; false at its end.
Result<bool> EntrySorter::advance(Run& run)
{
    const std::size_t kl = m_def.keyLength;
    const std::size_t entryBytes = kl + 4;
    if (run.pos + entryBytes > run.size) {
        if (run.at >= run.end)
            return false;
        const std::size_t want = std::size_t(std::min<std::uint64_t>(run.buffer.size(), run.end - run.at));
        HV_TRY(got, m_scratch->readAt(run.at, run.buffer.data(), want));
        if (got < entryBytes)
            return fail(ErrorCode::Io, ReasonId::OsIoError, "The sort's scratch file ended early.");
        run.size = got / entryBytes * entryBytes;
        run.at += run.size;
        run.pos = 0;
    }
    run.entry = run.buffer.data() + run.pos;
    run.pos += entryBytes;
    const std::uint8_t* r = run.entry + kl;
    run.record = std::uint32_t(r[0]) | std::uint32_t(r[1]) << 8 | std::uint32_t(r[2]) << 16 | std::uint32_t(r[3]) << 24;
    if (m_order.type == KeyType::Character) {
        run.word = wordAt(run.entry, 0, kl, m_order.descending);
        if (kl > 8)
            run.word2 = wordAt(run.entry, 8, kl, m_order.descending);
    }
    return true;
}

// Whether run a's entry comes before run b's in the tag's order (records break ties).
bool EntrySorter::runLess(std::uint32_t a, std::uint32_t b) const
{
    const Run& x = m_merge->runs[a];
    const Run& y = m_merge->runs[b];
    const std::size_t kl = m_def.keyLength;
    if (m_order.type == KeyType::Character) {
        if (x.word != y.word)
            return x.word < y.word;
        if (x.word2 != y.word2)
            return x.word2 < y.word2;
        if (kl > 16) {
            const int c = std::memcmp(x.entry + 16, y.entry + 16, kl - 16);
            if (c != 0)
                return m_order.descending ? c > 0 : c < 0;
        }
        return x.record < y.record;
    }
    return m_order.compare(std::span(x.entry, kl), x.record, std::span(y.entry, kl), y.record) < 0;
}

Result<void> EntrySorter::startMerge()
{
    m_merge = std::make_unique<Merge>();
    m_merge->runs.resize(m_runs.size());
    const std::size_t entryBytes = m_def.keyLength + 4;
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
        Run& run = m_merge->runs[i];
        run.at = m_runs[i].first;
        run.end = m_runs[i].second;
        const std::size_t bytes = std::clamp(kMergeBytes / m_runs.size(), kRunReadLeast, kRunReadBytes);
        run.buffer.resize(std::max<std::size_t>(1, bytes / entryBytes) * entryBytes);
        HV_TRY(has, advance(run));
        if (has)
            m_merge->heap.push_back(std::uint32_t(i));
    }
    std::make_heap(m_merge->heap.begin(), m_merge->heap.end(),
                   [this](std::uint32_t a, std::uint32_t b) { return runLess(b, a); });
    m_given = false;
    return {};
}

// The top run's entry sifted down to its place after the run moved on.
void EntrySorter::siftDown()
{
    auto& heap = m_merge->heap;
    const std::size_t n = heap.size();
    const std::uint32_t v = heap[0];
    std::size_t i = 0;
    for (;;) {
        std::size_t c = 2 * i + 1;
        if (c >= n)
            break;
        if (c + 1 < n && runLess(heap[c + 1], heap[c]))
            ++c;
        if (!runLess(heap[c], v))
            break;
        heap[i] = heap[c];
        i = c;
    }
    heap[i] = v;
}

// The least entry of the runs, left in its run's buffer (so valid until the next call).
Result<bool> EntrySorter::nextMerged(const std::uint8_t*& key, std::uint32_t& record)
{
    auto& heap = m_merge->heap;
    if (m_merge->given) {
        m_merge->given = false;
        HV_TRY(more, advance(m_merge->runs[heap.front()]));
        if (!more) {
            heap.front() = heap.back();
            heap.pop_back();
        }
        if (!heap.empty())
            siftDown();
    }
    if (heap.empty())
        return false;
    const Run& run = m_merge->runs[heap.front()];
    key = run.entry;
    record = run.record;
    m_merge->given = true;
    return true;
}

Result<bool> EntrySorter::next(const std::uint8_t*& key, std::uint32_t& record)
{
    const std::size_t kl = m_def.keyLength;
    for (;;) {
        if (m_merge) {
            HV_TRY(more, nextMerged(key, record));
            if (!more)
                return false;
        } else {
            if (m_at == m_items.size())
                return false;
            const SortItem& item = m_items[m_at++];
            if (m_order.type == KeyType::Character && kl <= 8) {
                keyOfItem(item, m_keys.data(), kl, m_order, m_key.data());
                key = m_key.data();
            } else {
                key = m_keys.data() + std::size_t(item.index) * kl;
            }
            record = item.record;
        }
        if (m_def.unique && m_given && m_order.compareKeys(std::span(key, kl), std::span(m_last.data(), kl)) == 0)
            continue;
        if (m_def.unique)
            std::copy(key, key + kl, m_last.begin());
        m_given = true;
        return true;
    }
}

} // namespace dbase::mdx
