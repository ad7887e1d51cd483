#include "IndexOpenChecks.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "IndexTransaction.h"
#include "dbase/Try.h"

namespace dbase::mdx {

namespace {

std::string upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The records looked up: the first, the last, and evenly between.
std::vector<std::uint32_t> sampled(std::uint32_t records)
{
    std::set<std::uint32_t> picks;
    if (records == 0)
        return {};
    for (std::uint32_t i = 0; i < kSampledRecords; ++i)
        picks.insert(std::uint32_t(std::uint64_t(records - 1) * i / (kSampledRecords - 1)));
    return {picks.begin(), picks.end()};
}

} // namespace

std::string indexedTableName(const MdxFile& file, const CodePage& page)
{
    const auto& raw = file.header().raw;
    if (raw.size() < FileOffset::kTableName + 16)
        return {};
    const auto* begin = raw.data() + FileOffset::kTableName;
    const auto* end = std::find(begin, begin + 16, std::uint8_t(0));
    std::string bytes(begin, end);
    while (!bytes.empty() && bytes.back() == ' ')
        bytes.pop_back();
    // Some writers keep the folder the table was in, or its extension.
    if (const auto slash = bytes.find_last_of("/\\:"); slash != std::string::npos)
        bytes.erase(0, slash + 1);
    if (bytes.size() > 4 && upper(bytes.substr(bytes.size() - 4)) == ".DBF")
        bytes.resize(bytes.size() - 4);
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii)
        return bytes;
    std::string text;
    page.decode(bytes, text);
    // The table's name as a file name: stored as such (UTF-8) by writers that copy it, in
    // the code page by others.
    return std::string(bytes) == text ? bytes : bytes + "\n" + text;
}

bool namesTable(const std::string& indexed, const std::string& stem)
{
    if (indexed.empty())
        return true;
    const std::string wanted = upper(stem);
    std::size_t start = 0;
    while (start <= indexed.size()) { // each spelling on a line of its own
        const std::size_t end = std::min(indexed.find('\n', start), indexed.size());
        const std::string one = upper(indexed.substr(start, end - start));
        // The field holds 16 bytes; a longer name is cut.
        if (one == wanted || (one.size() >= 15 && wanted.starts_with(one)))
            return true;
        start = end + 1;
    }
    return false;
}

Result<void> checkFreeChainStart(const MdxFile& file)
{
    MdxPageStore store(const_cast<MdxFile&>(file)); // reads only
    HV_TRY_VOID(store.freeChain(kFreeLinksChecked));
    return {};
}

Result<std::optional<std::string>> sampleRecords(MdxFile& file, PageStore& store, const std::vector<TagKeys>& keys,
                                                 std::uint32_t records, std::uint32_t tableRecords,
                                                 const RecordReader& read)
{
    IndexTransaction txn(file, store);
    const auto& tags = file.tags();
    for (std::size_t i = 0; i < tags.size(); ++i)
        HV_TRY_VOID(txn.readTopOfTree(i));
    for (const std::uint32_t physical : sampled(records)) {
        auto bytes = read(physical);
        if (!bytes)
            return tl::unexpected(bytes.error());
        const std::uint32_t record = physical + 1;
        for (std::size_t i = 0; i < tags.size() && i < keys.size(); ++i) {
            const auto key = keys[i].keyOf(*bytes);
            if (!key)
                continue; // its FOR clause leaves the record out
            const std::string where = "record " + std::to_string(record) + " under " +
                                      describeKey(tags[i].keyType, *key) + " in tag " + tags[i].name;
            if (!tags[i].unique) {
                HV_TRY(held, txn.holds(i, *key, record));
                if (!held)
                    return std::optional<std::string>("the index lacks " + where);
                continue;
            }
            // A unique tag holds the lowest record of the key: this one, or one before it
            // that gives the same key.
            HV_TRY(lowest, txn.lowestWithKey(i, *key));
            if (!lowest || *lowest > record)
                return std::optional<std::string>("the index lacks " + where);
            if (*lowest == record)
                continue;
            auto other = read(*lowest - 1);
            const auto otherKey = other ? keys[i].keyOf(*other) : std::nullopt;
            if (!otherKey || tags[i].order().compareKeys(*otherKey, *key) != 0)
                return std::optional<std::string>("tag " + tags[i].name + " holds record " + std::to_string(*lowest) +
                                                  " for the key of " + where + ", which that record does not give");
        }
    }
    // The paths the look-ups read: no node on them is the child of two, and no leaf points
    // past the table (an index of a longer table with the same first rows).
    HV_TRY_VOID(txn.checkChildrenOfWhatWasRead());
    if (const auto past = txn.recordReadPast(tableRecords))
        return std::optional<std::string>("tag " + tags[past->first].name + " holds record " +
                                          std::to_string(past->second) + ", past the table's " +
                                          std::to_string(tableRecords));
    return std::optional<std::string>();
}

} // namespace dbase::mdx
