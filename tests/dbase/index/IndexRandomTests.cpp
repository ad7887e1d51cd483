// Random posts through the B-tree code: a table of four tags (a C field, UPPER(C)+C with keys
// long enough for three levels, a descending D, a unique N with a FOR clause) takes random
// appends, edits, deletions and recalls, each applied to every tag as the table's posts will
// apply them. After the run every tag walks exactly as a fresh rebuild of the same table does
// and the check finds nothing. The same again through the table's own posts (update, append,
// markDeleted), which keep the index themselves: after the run the check finds nothing, every
// tag walks as a rebuild has it, and the Perl reader agrees. HV_INDEX_RANDOM_OPS sets the
// number of posts (default 300; scripts/index-soak runs 10,000), HV_INDEX_RANDOM_SEED the seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "IndexTestSupport.h"
#include "TableBuilder.h"
#include "index/IndexTransaction.h"
#include "index/TagKeys.h"
#include "dbase/ProductionIndex.h"
#include "dbase/Table.h"

namespace dbase::mdx::test {
namespace {

using dbase::test::TableBuilder;
using dbase::test::TempDir;

// The model of one record. The strings hold the values unpadded, with text already in the table's
// one-byte code page; recordBytes pads them to the field widths.
struct Row {
    bool deleted = false;
    std::string code;   // C 6
    std::string name;   // C 90
    std::string bought; // D 8, "" blank
    std::string qty;    // N 5
};

// These widths lay out the records in recordBytes, the field list and the built table alike, so
// all three move together. NAMECODE keys take 90 + 6 = 96 bytes, which keeps few of them on a page
// and makes the tree deep.
constexpr std::size_t kCode = 6, kName = 90, kQty = 5;

// Describes the fields to TagKeys, which cuts key values out of raw record bytes. Order, widths
// and types must match the fields given to TableBuilder.
std::vector<Field> tableFields()
{
    std::vector<Field> f;
    auto add = [&](const char* name, FieldType type, std::uint32_t len) {
        Field x;
        x.name = name;
        x.type = type;
        x.typeByte = char(type);
        x.length = len;
        // Byte 0 of a record is the deletion mark, so the first field starts at 1: CODE at 1, NAME
        // at 7, BOUGHT at 97, QTY at 105, and a record is 110 bytes long.
        x.offset = f.empty() ? 1 : f.back().offset + f.back().length;
        f.push_back(x);
    };
    add("CODE", FieldType::Character, kCode);
    add("NAME", FieldType::Character, kName);
    add("BOUGHT", FieldType::Date, 8);
    add("QTY", FieldType::Numeric, kQty);
    return f;
}

// Builds the bytes of a record as the .dbf stores them. Both the keys and the final table come
// from here, so the index and the table cannot differ by formatting.
std::string recordBytes(const Row& r)
{
    auto left = [](std::string s, std::size_t n) {
        s.resize(n, ' ');
        return s;
    };
    // The text must not be longer than n, because the unsigned subtraction would wrap. randomRow
    // keeps to this: its longest quantities, such as -40 or 259, have three characters against a
    // width of 5.
    auto right = [](const std::string& s, std::size_t n) { return std::string(n - s.size(), ' ') + s; };
    return std::string(r.deleted ? "*" : " ") + left(r.code, kCode) + left(r.name, kName) + left(r.bought, 8) +
           right(r.qty, kQty);
}

Row randomRow(std::mt19937& rng)
{
    static const char* words[] = {"alder", "Brook", "CEDAR", "dune", "Élan", "fjord", "Glen", "heath", "ivy"};
    Row r;
    // Only K0 to K59 occur, so a longer run gives several records the same CODE key and the order
    // among equal keys is tried too.
    r.code = "K" + std::to_string(rng() % 60);
    r.name = std::string(words[rng() % 9]) + " " + words[rng() % 9];
    if (auto& c = r.name[0]; c == '\xC3') // keep names in cp1252: É as one byte
        r.name.replace(0, 2, "\xC9");
    // One date in eight is blank. The others are valid by construction: years 1990 to 2019, months
    // 01 to 09, days 10 to 18. Draws of 5, 2 and 7 give 1995, 03 and 17, that is 19950317.
    r.bought = rng() % 8 == 0 ? ""
                              : std::to_string(1990 + rng() % 30) + "0" + std::to_string(1 + rng() % 9) + "1" +
                                    std::to_string(rng() % 9);
    // The cast to int comes before the subtraction so that small draws go negative. Values run
    // from -40 to 259, and draws of 0 to 40 give quantities that QTY > 0 leaves out.
    r.qty = rng() % 10 == 0 ? "" : std::to_string(int(rng() % 300) - 40);
    return r;
}

// An unset or empty variable gives the fallback; text that does not start with a number counts as
// 0.
int envInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// Posts go straight to the index through IndexTransaction, while rows stands for the table. The
// .dbf stays empty during the run and is written from rows only at the end, when the check and the
// rebuild need it.
TEST(IndexRandom, PostsKeepEveryTagAsARebuildWouldHaveIt)
{
    const int ops = envInt("HV_INDEX_RANDOM_OPS", 300);
    const unsigned seed = unsigned(envInt("HV_INDEX_RANDOM_SEED", 20240728));
    std::mt19937 rng(seed);
    TempDir dir;
    const auto table = dir.path() / "t.dbf";
    auto writeTable = [&](const std::vector<Row>& rows) {
        TableBuilder b;
        b.languageDriver(0x57)
            .field("CODE", 'C', kCode)
            .field("NAME", 'C', kName)
            .field("BOUGHT", 'D', 8)
            .field("QTY", 'N', kQty);
        for (const Row& r : rows)
            b.rawRecord(recordBytes(r));
        dir.write("t.dbf", b.bytes());
    };
    std::vector<Row> rows;
    writeTable(rows);
    // The index is created over an empty table, so every entry it ends up with came from a post.
    // The order of the tags matters below: 1 is NAMECODE, whose height is measured, and 3 is QTY,
    // the unique one.
    ASSERT_TRUE(createProductionIndex(table, {{"CODE", "CODE", "", false, false},
                                              {"NAMECODE", "UPPER(NAME)+CODE", "", false, false},
                                              {"BOUGHT", "BOUGHT", "", true, false},
                                              {"QTY", "QTY", "QTY > 0 .AND. .NOT. DELETED()", false, true}}));

    auto io = FileIndexIo::open(dir.path() / "t.mdx", true);
    ASSERT_TRUE(io);
    (*io)->setDurable(false);
    auto file = MdxFile::read(**io);
    ASSERT_TRUE(file);
    MdxPageStore store(*file);
    const auto fields = tableFields();
    auto page = CodePage::byName("cp1252");
    ASSERT_TRUE(page);
    // One entry for each tag, in the order of file->tags(), so the same number picks a tag and its
    // keys.
    std::vector<TagKeys> keys;
    for (const Tag& t : file->tags()) {
        auto k = TagKeys::forTag(t, fields, *page);
        ASSERT_TRUE(k) << k.error().message;
        keys.push_back(std::move(*k));
    }
    // Gives the key a row has in a tag, or nothing when the FOR clause leaves the row out, as QTY
    // does with a deleted row.
    auto keyOf = [&](std::size_t tag, const Row& r) {
        const std::string bytes = recordBytes(r);
        return keys[tag].keyOf(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    };
    int height = 0;
    for (int op = 0; op < ops; ++op) {
        // The table after the post, and the record it changes.
        const int kind = rows.size() < 20 ? 0 : int(rng() % 10);
        std::uint32_t record = 0;
        std::optional<Row> before;
        // Of the ten kinds, 0 to 3 append, 4 to 7 edit, 8 and 9 flip the deletion mark. Under 20
        // rows every post is an append, so the modulo by rows.size() below never meets zero. 300
        // posts leave about 20 + 280 * 0.4 = 132 rows.
        if (kind < 4) { // append
            rows.push_back(randomRow(rng));
            // Record numbers count from 1, so the new size is the number of the row just added.
            record = std::uint32_t(rows.size());
        } else {
            record = 1 + std::uint32_t(rng() % rows.size());
            // A copy, taken before the row changes, because the old keys are computed from it. An
            // append leaves it empty and so has no old key in any tag.
            before = rows[record - 1];
            Row& r = rows[record - 1];
            if (kind < 8) { // edit some fields
                // Each field is replaced by its own draw. About one edit in twelve (1/2 * 1/2 *
                // 2/3 * 1/2) replaces none, and its old and new keys are equal in every tag.
                const Row fresh = randomRow(rng);
                if (rng() % 2)
                    r.code = fresh.code;
                if (rng() % 2)
                    r.name = fresh.name;
                if (rng() % 3 == 0)
                    r.bought = fresh.bought;
                if (rng() % 2)
                    r.qty = fresh.qty;
            } else {
                // Only QTY reads the mark; the other three tags get the same key before and after.
                r.deleted = !r.deleted; // delete or recall
            }
        }
        // Answers which other record should stand in the unique tag for a key. It scans rows
        // upwards, so the first match is the lowest: if records 4, 9 and 12 have quantity 30,
        // excluding 4 gives 9. The scan sees rows as they are after the post.
        LowestOther lowestOther = [&](std::span<const std::uint8_t> key,
                                      std::uint32_t excluding) -> Result<std::optional<std::uint32_t>> {
            for (std::uint32_t i = 0; i < rows.size(); ++i) {
                if (i + 1 == excluding)
                    continue;
                auto k = keyOf(3, rows[i]);
                if (k && file->tags()[3].order().compareKeys(*k, key) == 0)
                    return std::optional<std::uint32_t>(i + 1);
            }
            return std::optional<std::uint32_t>();
        };
        // One transaction carries the post through all four tags and is committed once, after the
        // last of them.
        IndexTransaction txn(*file, store);
        for (std::size_t t = 0; t < keys.size(); ++t) {
            const auto old = before ? keyOf(t, *before) : std::nullopt;
            const auto now = keyOf(t, rows[record - 1]);
            auto applied = applyKeyChange(txn, file->tags()[t], t, old, now, record, lowestOther);
            ASSERT_TRUE(applied) << "post " << op << " tag " << file->tags()[t].name << ": " << applied.error().message;
        }
        auto committed = txn.commit();
        ASSERT_TRUE(committed) << committed.error().message;
        if (op % 50 == 49 || op == ops - 1) {
            WalkStats stats;
            // A store of its own keeps this walk apart from whatever the posts' store holds.
            MdxPageStore s(*file);
            auto walked = walkTag(*file, s, file->tags()[1], [](auto, auto) { return true; });
            ASSERT_TRUE(walked) << walked.error().message;
            height = std::max(height, walked->height);
        }
    }
    EXPECT_GE(height, ops >= 300 ? 3 : 1) << "UPPER(NAME)+CODE was meant to reach three levels";

    // The table as the posts left it: the check finds nothing, and a rebuild walks the same.
    writeTable(rows);
    auto problems = checkProductionIndex(table);
    ASSERT_TRUE(problems) << problems.error().message;
    for (const auto& p : *problems)
        ADD_FAILURE() << p.tag << ": " << p.text << " [" << dbase::reasonKey(p.id) << "]";
    // Taken before the rebuild, which replaces the index these walks read.
    std::vector<std::vector<WalkedEntry>> maintained;
    for (const Tag& t : file->tags()) {
        auto w = ourWalk(*file, t);
        ASSERT_TRUE(w);
        maintained.push_back(std::move(*w));
    }
    // Closes the index before the rebuild. file reads through io, so it must not be used after
    // this.
    io->reset();
    ASSERT_TRUE(rebuildProductionIndex(table));
    auto rio = FileIndexIo::open(dir.path() / "t.mdx", false);
    ASSERT_TRUE(rio);
    auto rebuilt = MdxFile::read(**rio);
    ASSERT_TRUE(rebuilt);
    // An assertion that stops the test, since the loop below uses one number for both lists.
    ASSERT_EQ(rebuilt->tags().size(), maintained.size());
    for (std::size_t t = 0; t < maintained.size(); ++t) {
        auto w = ourWalk(*rebuilt, rebuilt->tags()[t]);
        ASSERT_TRUE(w);
        EXPECT_EQ(*w, maintained[t]) << "tag " << rebuilt->tags()[t].name;
    }
}

// Walks every tag of a closed index, one list per tag in tag order. A tag whose walk fails still
// adds an empty list, so positions stay aligned. The checks are EXPECTs because ASSERT cannot be
// used in a function that returns a value.
std::vector<std::vector<WalkedEntry>> walkAll(const std::filesystem::path& mdx)
{
    std::vector<std::vector<WalkedEntry>> out;
    auto io = FileIndexIo::open(mdx, false);
    EXPECT_TRUE(io);
    if (!io)
        return out;
    auto file = MdxFile::read(**io);
    EXPECT_TRUE(file);
    if (!file)
        return out;
    for (const Tag& t : file->tags()) {
        auto w = ourWalk(*file, t);
        EXPECT_TRUE(w) << t.name;
        if (havePerlReader() && w) {
            auto theirs = perlWalk(mdx, t.name);
            EXPECT_TRUE(theirs) << "the Perl reader failed on tag " << t.name;
            if (theirs) {
                EXPECT_EQ(*theirs, *w) << "the Perl reader walks tag " << t.name << " otherwise";
            }
        }
        out.push_back(w ? std::move(*w) : std::vector<WalkedEntry>{});
    }
    return out;
}

// Here the table on disk is the only record of the state: Table writes both files, and the test
// keeps no rows of its own.
TEST(IndexRandom, TablePostsKeepEveryTagAsARebuildWouldHaveIt)
{
    const int ops = envInt("HV_INDEX_RANDOM_OPS", 300);
    // One more than the first test's seed, so the two runs draw differently.
    const unsigned seed = unsigned(envInt("HV_INDEX_RANDOM_SEED", 20240728)) + 1;
    std::mt19937 rng(seed);
    TempDir dir;
    const auto table = dir.path() / "t.dbf";
    {
        TableBuilder b;
        b.languageDriver(0x57)
            .field("CODE", 'C', kCode)
            .field("NAME", 'C', kName)
            .field("BOUGHT", 'D', 8)
            .field("QTY", 'N', kQty);
        dir.write("t.dbf", b.bytes());
    }
    ASSERT_TRUE(createProductionIndex(table, {{"CODE", "CODE", "", false, false},
                                              {"NAMECODE", "UPPER(NAME)+CODE", "", false, false},
                                              {"BOUGHT", "BOUGHT", "", true, false},
                                              {"QTY", "QTY", "QTY > 0 .AND. .NOT. DELETED()", false, true}}));
    auto opened = Table::open(table);
    ASSERT_TRUE(opened) << opened.error().message;
    Table& t = **opened;
    ASSERT_FALSE(t.readOnly()) << dbase::joinReasons(t.readOnlyReasons());
    t.setDurable(false);
    // Sets all cells for an append, or each by the toss of a coin for an update, and stops at the
    // first refusal. Dates go in with dashes: 19950317 becomes 1995-03-17, and a blank stays
    // empty.
    auto fill = [&](RecordEdit& e, const Row& r, bool all) -> Result<void> {
        const std::string date =
            r.bought.empty() ? "" : r.bought.substr(0, 4) + "-" + r.bought.substr(4, 2) + "-" + r.bought.substr(6, 2);
        const std::pair<std::size_t, std::string> cells[] = {{0, r.code}, {1, r.name}, {2, date}, {3, r.qty}};
        for (const auto& [f, v] : cells)
            if (all || rng() % 2)
                if (auto s = t.setCell(e, f, v); !s)
                    return s;
        return {};
    };
    for (int op = 0; op < ops; ++op) {
        // Deletions lower liveCount, so a table that falls under 20 live records grows again
        // before anything else is tried.
        const int kind = t.liveCount() < 20 ? 0 : int(rng() % 10);
        Row r = randomRow(rng);
        r.name = r.name == "" ? "x" : r.name;
        if (r.name[0] == '\xC9')
            r.name.replace(0, 1, "\xC3\x89"); // the table takes UTF-8 text
        if (kind < 4) {
            RecordEdit e = t.blankEdit();
            ASSERT_TRUE(fill(e, r, true)) << "post " << op;
            auto a = t.append(e);
            ASSERT_TRUE(a) << "post " << op << ": " << a.error().message;
            // The test keeps the live list in step itself: addLive after an append, forgetLive
            // after a deletion. The draws below rely on it to pick undeleted records.
            t.addLive(*a);
        } else {
            const std::uint32_t live = std::uint32_t(rng() % t.liveCount());
            // Posts take the physical record number, while forgetLive takes the position in the
            // live list; the two part once a record is deleted.
            const std::uint32_t physical = t.physicalOf(live);
            if (kind < 9) {
                RecordEdit e = t.editOf(*t.readRecord(physical));
                ASSERT_TRUE(fill(e, r, false)) << "post " << op;
                auto u = t.update(physical, e);
                ASSERT_TRUE(u) << "post " << op << ": " << u.error().message;
            } else {
                auto d = t.markDeleted(physical, *t.readRecord(physical));
                ASSERT_TRUE(d) << "post " << op << ": " << d.error().message;
                t.forgetLive(live);
            }
        }
    }
    // Closes the table first, because the journal must be gone after the close and the index is
    // next read from disk.
    opened->reset();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "t.dbf-journal"));
    auto problems = checkProductionIndex(table);
    ASSERT_TRUE(problems) << problems.error().message;
    for (const auto& p : *problems)
        ADD_FAILURE() << p.tag << ": " << p.text << " [" << dbase::reasonKey(p.id) << "]";
    const auto maintained = walkAll(dir.path() / "t.mdx");
    {
        // The inner block closes this handle before the rebuild below.
        auto io = FileIndexIo::open(dir.path() / "t.mdx", false);
        ASSERT_TRUE(io);
        auto file = MdxFile::read(**io);
        ASSERT_TRUE(file);
        MdxPageStore store(*file);
        auto walked = walkTag(*file, store, file->tags()[1], [](auto, auto) { return true; });
        ASSERT_TRUE(walked);
        EXPECT_GE(walked->height, ops >= 300 ? 3 : 1) << "UPPER(NAME)+CODE was meant to reach three levels";
    }
    ASSERT_TRUE(rebuildProductionIndex(table));
    EXPECT_EQ(walkAll(dir.path() / "t.mdx"), maintained);
}

} // namespace
} // namespace dbase::mdx::test
