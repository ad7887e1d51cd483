// Reading production indexes: the two indexed tables of the corpus (one written by a dBASE
// program, one with no tag), cross-checked against the Perl reader, and one broken rule at
// a time in a copy of the first, each caught by its rule.
#include <gtest/gtest.h>

#include "IndexTestSupport.h"

namespace dbase::mdx::test {
namespace {

// Reads production indexes in two stages. MdxFile::read checks the header and the tag fields, then
// ourWalk or walkTag follows one tag's nodes and reports damage found there. The corpus tests pin
// known header values, keys and record numbers, while the corruption tests patch bytes in memory,
// leaving the corpus file untouched, and expect the failure at the stage the case names. Tests
// that need a corpus file skip when it is absent.
const std::filesystem::path kJdbf = corpusDir() / "idataconnect-jdbfdriver" / "TEST.MDX";
const std::filesystem::path kXbasej = corpusDir() / "newsrx-xbasej" / "test.mdx";

// Fills s with blanks to n bytes, the form in which a character key is stored: "test1" at n = 50
// gains 45 blanks. A longer s would be cut to n.
std::string padded(std::string s, std::size_t n)
{
    s.resize(n, ' ');
    return s;
}

// Views the string's bytes as unsigned for hex(), giving the text form in which walked keys are
// compared. The span borrows s, so it must not outlive the call.
std::string hexText(const std::string& s)
{
    return hex(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

TEST(MdxCorpus, ReadsBothTagsOfTheIndexADbaseProgramWrote)
{
    if (!std::filesystem::exists(kJdbf))
        GTEST_SKIP() << "corpus not found at " << kJdbf;
    auto io = FileIndexIo::open(kJdbf, false);
    ASSERT_TRUE(io) << io.error().message;
    auto file = MdxFile::read(**io);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->header().blockBytes, 1024u);
    EXPECT_EQ(file->header().pageCount, 12u);
    ASSERT_EQ(file->tags().size(), 2u);

    const Tag& t1 = file->tags()[0];
    EXPECT_EQ(t1.name, "TEST1");
    EXPECT_EQ(t1.keyType, KeyType::Character);
    EXPECT_EQ(t1.keyLength, 50);
    // A 4-byte record number and the 50-byte key make 54, rounded up to a multiple of 4.
    EXPECT_EQ(t1.itemLength, 56);
    // The 1024-byte block less its 8-byte node header leaves 1016 bytes: 18 items of 56 take 1008,
    // and a nineteenth does not fit.
    EXPECT_EQ(t1.keysPerBlock, 18);
    EXPECT_EQ(t1.keyExpression, "TEST1");
    EXPECT_FALSE(t1.hasFilter);
    EXPECT_FALSE(t1.descending);
    EXPECT_FALSE(t1.unique);
    EXPECT_EQ(t1.right, 2); // TEST2 sorts after TEST1 in the tree of names
    auto w1 = ourWalk(*file, t1);
    ASSERT_TRUE(w1) << w1.error().message;
    // Key order, not record order: '0' sorts before 't', so record 3 comes first.
    const std::vector<WalkedEntry> expect1 = {
        {3, hexText(padded("0test3", 50))}, {1, hexText(padded("test1", 50))}, {2, hexText(padded("test2", 50))}};
    EXPECT_EQ(*w1, expect1);

    const Tag& t2 = file->tags()[1];
    EXPECT_EQ(t2.name, "TEST2");
    EXPECT_EQ(t2.keyType, KeyType::Numeric);
    EXPECT_EQ(t2.keyExpression, "test2");
    // Tree links count tags from 1, so 1 is TEST1 at tags()[0], the other end of its right link of
    // 2.
    EXPECT_EQ(t2.parent, 1);
    std::vector<std::string> values;
    std::vector<std::uint32_t> records;
    MdxPageStore store(*file);
    // Walks with its own callback so that numeric keys compare as decimal text instead of raw
    // bytes. The two vectors grow together, so values[i] belongs to records[i].
    auto w2 = walkTag(*file, store, t2, [&](std::span<const std::uint8_t> key, std::uint32_t rec) {
        values.push_back(describeKey(t2.keyType, key));
        records.push_back(rec);
        return true;
    });
    ASSERT_TRUE(w2) << w2.error().message;
    EXPECT_EQ(values, (std::vector<std::string>{"10", "15", "20"}));
    EXPECT_EQ(records, (std::vector<std::uint32_t>{1, 3, 2}));
    EXPECT_EQ(w2->height, 1);
    // With a height of 1 the root is itself the leaf.
    EXPECT_EQ(w2->firstLeaf, t2.rootPage);
}

// Compares record numbers and key bytes in walk order with a separate reader, so the result does
// not rest on expected values written here.
TEST(MdxCorpus, PerlReaderWalksEveryTagAsWeDo)
{
    if (!std::filesystem::exists(kJdbf))
        GTEST_SKIP() << "corpus not found at " << kJdbf;
    if (!havePerlReader())
        GTEST_SKIP() << "libdbd-xbase-perl is not installed";
    auto io = FileIndexIo::open(kJdbf, false);
    ASSERT_TRUE(io);
    auto file = MdxFile::read(**io);
    ASSERT_TRUE(file);
    for (const Tag& tag : file->tags()) {
        auto ours = ourWalk(*file, tag);
        ASSERT_TRUE(ours) << ours.error().message;
        auto theirs = perlWalk(kJdbf, tag.name);
        ASSERT_TRUE(theirs) << "the Perl reader failed on tag " << tag.name;
        EXPECT_EQ(*ours, *theirs) << "tag " << tag.name;
    }
}

TEST(MdxCorpus, AnIndexWithNoTagReads)
{
    if (!std::filesystem::exists(kXbasej))
        GTEST_SKIP() << "corpus not found at " << kXbasej;
    auto io = FileIndexIo::open(kXbasej, false);
    ASSERT_TRUE(io);
    auto file = MdxFile::read(**io);
    ASSERT_TRUE(file) << file.error().message;
    // An empty tag list is a valid result, not an error, and the header fields are still filled
    // in.
    EXPECT_TRUE(file->tags().empty());
    EXPECT_EQ(file->header().pagesPerBlock, 2);
}

// One broken rule in a copy of the dBASE-written index. Offsets: file header 0, tag table
// 544, TEST1's header at page 4 (2048), its root leaf at page 6 (3072), TEST2's root leaf at
// page 10 (5120); entries of TEST1 are 56 bytes from 3072 + 8.
struct Corruption {
    const char* name;
    // Offset from the start of the file. The bytes replace those already there, so the file keeps
    // its length.
    std::size_t at;
    std::vector<std::uint8_t> bytes;
    // The reason key the error must carry; message text is only printed on failure.
    const char* rule;
    const char* tag; // the tag walked after the file opened ("" when opening must fail)
};

class MdxCorruption : public ::testing::TestWithParam<Corruption> { };

// Patches the bytes, then takes one of two paths: with an empty tag the read itself must fail,
// otherwise the read must succeed and the walk of that tag must fail. A rule that moves from one
// stage to the other therefore breaks its case even if its key is unchanged.
TEST_P(MdxCorruption, IsCaughtByItsRule)
{
    if (!std::filesystem::exists(kJdbf))
        GTEST_SKIP() << "corpus not found at " << kJdbf;
    const Corruption& c = GetParam();
    Bytes bytes = readBytes(kJdbf);
    // std::copy does not check bounds, so a patch reaching past the end must stop the test here.
    ASSERT_LE(c.at + c.bytes.size(), bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + std::ptrdiff_t(c.at));
    MemoryIndexIo io(bytes, "TEST.MDX");
    auto file = MdxFile::read(io);
    if (std::string(c.tag).empty()) {
        ASSERT_FALSE(file) << "opened despite " << c.name;
        EXPECT_EQ(file.error().code, ErrorCode::Damaged);
        EXPECT_EQ(dbase::reasonKey(file.error().id), c.rule) << file.error().message;
        return;
    }
    ASSERT_TRUE(file) << file.error().message;
    const Tag* tag = file->findTag(c.tag);
    ASSERT_NE(tag, nullptr);
    auto walked = ourWalk(*file, *tag);
    ASSERT_FALSE(walked) << "walked despite " << c.name;
    EXPECT_EQ(walked.error().code, ErrorCode::Damaged);
    EXPECT_EQ(dbase::reasonKey(walked.error().id), c.rule) << walked.error().message;
}

// Offsets are sums of a page start and a field or entry offset. For example, 576 is the second
// 32-byte tag entry (544 + 32), and giving it page 4 makes both tags share TEST1's header. A
// keys-per-block of 19 needs 8 + 19 * 56 = 1072 bytes, more than 1024. Root 12 is the first page
// past a count of 12. At 3072 + 8 + 3 * 56 lies the pointer after TEST1's three entries; when it
// is not zero the leaf reads as a branch, and record number 3 is taken for a child page.
INSTANTIATE_TEST_SUITE_P(
    OneRule, MdxCorruption,
    ::testing::Values(
        Corruption{"BlockBytesNotPages", 22, {0x00, 0x03}, "mdx-block-size", ""},
        Corruption{"ZeroPagesPerBlock", 20, {0, 0}, "mdx-block-size", ""},
        Corruption{"TagEntryLength", 26, {16}, "mdx-tag-entry-length", ""},
        Corruption{"FortyEightTags", 28, {48, 0}, "mdx-tag-count", ""},
        Corruption{"FreePageOutside", 36, {0xFF, 0, 0, 0}, "mdx-free-page", ""},
        Corruption{"TagHeaderInHeaderArea", 544, {2, 0, 0, 0}, "mdx-tag-header-page", ""},
        Corruption{"TagHeaderPastPageCount", 544, {40, 0, 0, 0}, "mdx-tag-header-page", ""},
        Corruption{"TwoTagsOneHeader", 576, {4, 0, 0, 0}, "mdx-tag-header-page", ""},
        Corruption{"UnnamedTag", 548, {0}, "mdx-tag-name", ""},
        Corruption{"TreeLinkPastTags", 561, {9}, "mdx-tag-tree", ""},
        Corruption{"UnknownKeyType", 2048 + 9, {'X'}, "mdx-key-type", ""},
        Corruption{"NumericKeyNotTwelve", 4096 + 12, {8, 0}, "mdx-key-length", ""},
        Corruption{"ItemShorterThanKey", 2048 + 18, {40, 0}, "mdx-item-length", ""},
        Corruption{"ItemLongerThanBlock", 2048 + 18, {0x00, 0x04}, "mdx-item-length", ""},
        Corruption{"TooManyKeysPerBlock", 2048 + 14, {19, 0}, "mdx-keys-per-block", ""},
        Corruption{"NoKeyExpression", 2048 + 24, {0}, "mdx-key-expression", ""},
        Corruption{"RootIsATagHeader", 2048, {8, 0, 0, 0}, "mdx-node-page", ""},
        Corruption{"RootPastPageCount", 2048, {12, 0, 0, 0}, "mdx-node-page", ""},
        Corruption{"NodeCountPastBlock", 3072, {19, 0, 0, 0}, "mdx-node-count", "TEST1"},
        Corruption{"RecordZero", 3072 + 8, {0, 0, 0, 0}, "mdx-record-number", "TEST1"},
        Corruption{"CharacterKeysSwapped", 3072 + 8 + 4, {'z'}, "mdx-key-order", "TEST1"},
        Corruption{"NumericKeysSwapped", 5120 + 8 + 4, {0x37}, "mdx-key-order", "TEST2"},
        Corruption{"TrailingPointerMakesRecordsChildren", 3072 + 8 + 3 * 56, {6, 0, 0, 0}, "mdx-node-page", "TEST1"},
        Corruption{"BadBcdDigitOrdersLast", 5120 + 8 + 4 + 2, {0xAA}, "mdx-key-order", "TEST2"}),
    [](const auto& info) { return std::string(info.param.name); });

// 300 bytes end before the tag table at 544, so the read must fail on length before it judges any
// field.
TEST(MdxCorruptionShort, AFileShorterThanItsHeaderIsDamaged)
{
    MemoryIndexIo io(Bytes(300, 0), "short.mdx");
    auto file = MdxFile::read(io);
    ASSERT_FALSE(file);
    EXPECT_EQ(dbase::reasonKey(file.error().id), "mdx-header-short");
}

} // namespace
} // namespace dbase::mdx::test
