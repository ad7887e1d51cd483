// The table header and field descriptors: which files open, which are refused, which open
// read-only, each shown on a table built here with one documented byte changed.
#include <algorithm>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#ifndef _WIN32
#include "ChildProcess.h"
#endif
#include "ReadHelpers.h"

namespace dbase::test {
namespace {

// The well-formed table that most tests here damage by a byte or two. Their numbers rest on its
// sizes: the header takes 32 bytes plus 32 for each of two descriptors plus the terminator, 97 in
// all, and a record takes 1 + 10 + 5 = 16, the 1 being the deletion flag. With two records and the
// closing 0x1A the file has 130 bytes. Changing a field or a record here moves the offsets,
// lengths and counts expected below.
TableBuilder twoFields()
{
    return TableBuilder().field("NAME", 'C', 10).field("QTY", 'N', 5).record({"Anna", "12"}).record({"Ben", "7"});
}

// --- other formats: refused by the version byte, whatever follows ----------------------

struct OtherFormatCase {
    const char* name;
    std::uint8_t version;
    // Searched for as a substring, so the rest of the message may be reworded without breaking the
    // cases.
    const char* named; // what the message calls the file
};
// GoogleTest finds this by its name and signature and shows the case's name on a failure; without
// it the struct would be printed as raw bytes.
void PrintTo(const OtherFormatCase& c, std::ostream* os) { *os << c.name; }

class OtherFormat : public ::testing::TestWithParam<OtherFormatCase> { };

// Only the version byte differs from a table that opens, so the refusal can come from nothing
// else.
TEST_P(OtherFormat, RefusedByVersionByteWithWellFormedRest)
{
    TempDir dir;
    auto bytes = twoFields().bytes();
    bytes[Offset::kVersion] = GetParam().version;
    auto t = openBytes(dir, bytes);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().code, ErrorCode::OtherFormat);
    EXPECT_NE(t.error().message.find(GetParam().named), std::string::npos) << t.error().message;
}

// The file is one byte long. A short file with a dBASE III version byte would fail on its size
// (see ShorterThanHeader below), so OtherFormat here shows that the version byte is judged before
// the length.
TEST_P(OtherFormat, RefusedByVersionByteAlone)
{
    TempDir dir;
    auto t = openBytes(dir, Bytes{GetParam().version});
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().code, ErrorCode::OtherFormat);
}

// The lambda turns each case's name into the test's suffix, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Versions, OtherFormat,
                         ::testing::Values(OtherFormatCase{"dBase2", 0x02, "dBASE II"},
                                           OtherFormatCase{"dBase7", 0x04, "dBASE 7"},
                                           OtherFormatCase{"dBase7Memo", 0x8C, "dBASE 7"},
                                           OtherFormatCase{"VisualFoxPro", 0x30, "Visual FoxPro"},
                                           OtherFormatCase{"VisualFoxProAutoinc", 0x31, "Visual FoxPro"},
                                           OtherFormatCase{"VisualFoxProVarchar", 0x32, "Visual FoxPro"},
                                           OtherFormatCase{"FoxPro2Memo", 0xF5, "FoxPro"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the dBASE III/IV/5 variants; any other byte opens read-only -----------------------

const std::uint8_t kKnownVersions[] = {0x03, 0x83, 0x8B, 0x43, 0x63, 0xCB, 0x8E};
// The same bytes as the OtherFormat cases above, kept a second time for the sweep over all 256
// values. A byte added to one list belongs in the other too, or the sweep expects it to open
// read-only.
const std::uint8_t kOtherFormats[] = {0x02, 0x04, 0x8C, 0x30, 0x31, 0x32, 0xF5};

class ReadVersion : public ::testing::TestWithParam<std::uint8_t> { };

// The table has no memo field, so the versions that announce a memo, such as 0x83, must open
// writable here as well.
TEST_P(ReadVersion, OpensWritable)
{
    TempDir dir;
    auto t = openBytes(dir, twoFields().version(GetParam()).bytes());
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ((*t)->header().version, GetParam());
    EXPECT_FALSE((*t)->readOnly()) << dbase::joinReasons((*t)->readOnlyReasons());
    EXPECT_EQ(liveRows(**t), (std::vector<std::string>{"Anna|12", "Ben|7"}));
}

INSTANTIATE_TEST_SUITE_P(Versions, ReadVersion, ::testing::ValuesIn(kKnownVersions), [](const auto& info) {
    char buf[8];
    // The bytes have no names of their own, so the suffix is built from the value: 0x8B gives
    // "v8B".
    std::snprintf(buf, sizeof buf, "v%02X", unsigned(info.param));
    return std::string(buf);
});

// Every byte: a known version opens writable, another format's is refused by name, and any
// other opens read-only naming the byte; with a header that does not fit the layout, every
// byte is refused.
TEST(Header, EveryVersionByteIsKnownRefusedOrReadOnly)
{
    // Takes the list by reference so that it stays an array and std::begin and std::end can find
    // its bounds.
    const auto in = [](const auto& list, std::uint8_t v) {
        return std::find(std::begin(list), std::end(list), v) != std::end(list);
    };
    // The counter is wider than the byte it stands for: a std::uint8_t would wrap from 255 to 0
    // and the loop would not end.
    for (unsigned v = 0; v < 256; ++v) {
        const auto version = std::uint8_t(v);
        SCOPED_TRACE(v);
        TempDir dir;
        auto t = openBytes(dir, twoFields().version(version).bytes());
        auto spoilt = twoFields().version(version).bytes();
        // One byte less than the 16 the flag and the two fields need, the same damage as the
        // RecordLengthTooSmall case.
        putU16(spoilt, Offset::kRecordLength, 15);
        // Written under a second name because the table in t is still open and is examined further
        // down.
        auto damaged = openBytes(dir, spoilt, "d.dbf");
        ASSERT_FALSE(damaged);
        if (in(kOtherFormats, version)) {
            ASSERT_FALSE(t);
            EXPECT_EQ(t.error().code, ErrorCode::OtherFormat);
            // The format is named even when the layout is broken too: the version check comes
            // before the layout checks, so the user learns which program wrote the file and is not
            // told that it is damaged.
            EXPECT_EQ(damaged.error().code, ErrorCode::OtherFormat);
            continue;
        }
        EXPECT_EQ(damaged.error().code, ErrorCode::Damaged);
        ASSERT_TRUE(t) << t.error().message;
        EXPECT_EQ(liveRows(**t), (std::vector<std::string>{"Anna|12", "Ben|7"}));
        if (in(kKnownVersions, version)) {
            EXPECT_FALSE((*t)->readOnly()) << dbase::joinReasons((*t)->readOnlyReasons());
            continue;
        }
        ASSERT_TRUE((*t)->readOnly());
        char hex[3];
        // Two hex digits and the closing zero fill the buffer exactly, which holds because v stays
        // below 256. The details carry the byte as upper-case digits without 0x: 10 becomes "0A".
        std::snprintf(hex, sizeof hex, "%02X", v);
        ASSERT_EQ((*t)->readOnlyReasons().size(), 1u);
        EXPECT_EQ((*t)->readOnlyReasons()[0].id, dbase::ReasonId::UnknownVersion);
        EXPECT_EQ((*t)->readOnlyReasons()[0].details, std::vector<std::string>{hex});
    }
}

// --- damaged headers: a clear error naming the rule and the byte -----------------------

struct DamageCase {
    const char* name;
    // A plain function pointer: the lambdas in the cases capture nothing and so convert to it.
    // Each one gets the bytes of twoFields() and changes them in place.
    void (*spoil)(Bytes&);
    const char* rule;
    // The byte the error points at, which is where the broken rule was read and not always the
    // byte that was changed.
    std::uint64_t offset;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedHeader : public ::testing::TestWithParam<DamageCase> { };

// Checks the rule by its key, not by its sentence, and then that the error's details are complete:
// as many as the rule declares, with the offset as the last one.
TEST_P(DamagedHeader, RefusedWithRuleAndOffset)
{
    TempDir dir;
    auto bytes = twoFields().bytes();
    GetParam().spoil(bytes);
    auto t = openBytes(dir, bytes);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().code, ErrorCode::Damaged);
    EXPECT_EQ(dbase::reasonKey(t.error().id), GetParam().rule);
    EXPECT_EQ(t.error().offset, GetParam().offset);
    EXPECT_NE(t.error().message.find("damaged"), std::string::npos);
    // Every value the rule's sentence names is there, the byte last.
    ASSERT_EQ(t.error().details.size(), std::size_t(dbase::reasonInfo(t.error().id).detailCount));
    EXPECT_EQ(t.error().details.back(), std::to_string(GetParam().offset));
}

// The offsets follow from the 97-byte header. A file too short for a header is reported at its own
// length, 0 or 20. The terminator is due at 32 + 2 * 32 = 96. With a header length of 80 the
// second descriptor, bytes 64 to 95, runs past the end, so 64 is named. A field of 200 bytes makes
// the fields need 1 + 10 + 200 = 211 where the record has 16; that is reported at the record
// length, byte 10, not at the descriptor.
INSTANTIATE_TEST_SUITE_P(
    Rules, DamagedHeader,
    ::testing::Values(
        DamageCase{"EmptyFile", [](Bytes& b) { b.clear(); }, "header-size", 0},
        DamageCase{"ShorterThanHeader", [](Bytes& b) { b.resize(20); }, "header-size", 20},
        DamageCase{"HeaderLengthTooSmall", [](Bytes& b) { putU16(b, Offset::kHeaderLength, 32); },
                   "header-length-too-small", 8},
        DamageCase{"HeaderLengthPastFile", [](Bytes& b) { putU16(b, Offset::kHeaderLength, 60000); }, "header-length",
                   8},
        DamageCase{"NoTerminator", [](Bytes& b) { b[Offset::descriptor(2)] = 'X'; }, "field-terminator", 96},
        DamageCase{"DescriptorPastHeaderLength", [](Bytes& b) { putU16(b, Offset::kHeaderLength, 80); },
                   "field-list-past-header", 64},
        DamageCase{"RecordLengthTooSmall", [](Bytes& b) { putU16(b, Offset::kRecordLength, 15); }, "record-length", 10},
        DamageCase{"RecordLengthZero", [](Bytes& b) { putU16(b, Offset::kRecordLength, 0); }, "record-length", 10},
        DamageCase{"FieldWiderThanRecord", [](Bytes& b) { b[Offset::descriptor(1) + Offset::kFieldLength] = 200; },
                   "record-length", 10}),
    [](const auto& info) { return std::string(info.param.name); });

// One flag byte in an otherwise good header is enough. The table is refused outright, not opened
// read-only as with an unknown version byte.
TEST(Header, EncryptedTableIsRefused)
{
    TempDir dir;
    auto bytes = twoFields().bytes();
    bytes[Offset::kEncryption] = 0x01;
    auto t = openBytes(dir, bytes);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().code, ErrorCode::Encrypted);
    EXPECT_NE(t.error().message.find("encrypted"), std::string::npos);
}

// --- readable but read-only, with the reason ---------------------------------------

struct ReadOnlyCase {
    const char* name;
    // Also gets the folder, so that a case can put another file beside the table before it is
    // opened.
    void (*spoil)(Bytes&, const TempDir&);
    const char* reason; // part of the read-only reason
    std::vector<std::string> rows;
    ReadOnlyReason why; // id and details; text: the whole reason
};
void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }

class ReadOnlyHeader : public ::testing::TestWithParam<ReadOnlyCase> { };

// Each case must give exactly one reason, so a spoiled byte that trips a second rule fails the
// test. Of the expected reason only id and details are compared; its text is left empty in the
// cases, and the real text is checked against the joined reasons instead.
TEST_P(ReadOnlyHeader, OpensReadOnlyWithReason)
{
    TempDir dir;
    auto bytes = twoFields().bytes();
    GetParam().spoil(bytes, dir);
    auto t = openBytes(dir, bytes);
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_TRUE((*t)->readOnly());
    EXPECT_NE(dbase::joinReasons((*t)->readOnlyReasons()).find(GetParam().reason), std::string::npos)
        << dbase::joinReasons((*t)->readOnlyReasons());
    // Filtering by File must drop nothing: the problem lies in the file's content and not in the
    // access the user has to it.
    EXPECT_EQ(dbase::joinReasons((*t)->readOnlyReasons(), dbase::ReadOnlyKind::File),
              dbase::joinReasons((*t)->readOnlyReasons()));
    EXPECT_EQ(liveRows(**t), GetParam().rows);
    const auto& reasons = (*t)->readOnlyReasons();
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons[0].id, GetParam().why.id);
    EXPECT_EQ(reasons[0].details, GetParam().why.details);
    EXPECT_EQ(reasons[0].text, dbase::joinReasons((*t)->readOnlyReasons()));
    // The same problem is what the user is shown at open.
    const auto& notices = (*t)->fileNotices();
    // Reasons and notices are separate lists on the table. They must agree here, or a user would
    // find the table read-only without having been told why.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].id, reasons[0].id);
    EXPECT_EQ(notices[0].details, reasons[0].details);
    EXPECT_TRUE(notices[0].makesReadOnly);
}

// The expected details can be worked out from the 16-byte record. Cutting 4 bytes removes the 0x1A
// and the last 3 bytes of Ben's record, so one whole record is left of the two counted. Narrowing
// QTY from 5 to 3 leaves 1 + 10 + 3 = 14 of 16 bytes used, and since "12" is right-aligned in its
// 5 bytes, the first 3 are blank and QTY shows empty. With the unknown type 'T' the same 5 bytes
// are shown untrimmed, as "   12".
INSTANTIATE_TEST_SUITE_P(
    Reasons, ReadOnlyHeader,
    ::testing::Values(
        ReadOnlyCase{"IncompleteTransaction",
                     [](Bytes& b, const TempDir&) { b[Offset::kTransaction] = 1; },
                     "incomplete transaction",
                     {"Anna|12", "Ben|7"},
                     {dbase::ReasonId::IncompleteTransaction, {}, ""}},
        ReadOnlyCase{"ProductionIndexPresent",
                     [](Bytes& b, const TempDir& d) {
                         b[Offset::kIndexFlag] = 1;
                         // An index file that exists but cannot be read as one. The reason names
                         // it as it is spelled here, in capitals, and gives the cause as a second
                         // detail.
                         d.write("T.MDX", Bytes(512, 0));
                     },
                     "T.MDX is damaged",
                     {"Anna|12", "Ben|7"},
                     {dbase::ReasonId::IndexDamaged, {"T.MDX", "mdx-header-short"}, ""}},
        ReadOnlyCase{"CountPastEndOfFile",
                     [](Bytes& b, const TempDir&) { putU32(b, Offset::kRecordCount, 3); },
                     "counts 3 records but the file holds 2",
                     {"Anna|12", "Ben|7"},
                     {dbase::ReasonId::RecordCountBeyondFile, {"3", "2", "4"}, ""}},
        ReadOnlyCase{"LastRecordCutShort",
                     [](Bytes& b, const TempDir&) { b.resize(b.size() - 4); },
                     "counts 2 records but the file holds 1",
                     {"Anna|12"},
                     {dbase::ReasonId::RecordCountBeyondFile, {"2", "1", "4"}, ""}},
        ReadOnlyCase{"UnknownFieldType",
                     [](Bytes& b, const TempDir&) { b[Offset::descriptor(1) + Offset::kFieldType] = 'T'; },
                     "type 'T'",
                     {"Anna|   12", "Ben|    7"},
                     {dbase::ReasonId::UnknownFieldType, {"QTY", "T"}, ""}},
        ReadOnlyCase{"VersionZero",
                     [](Bytes& b, const TempDir&) { b[Offset::kVersion] = 0x00; },
                     "version byte 0x00",
                     {"Anna|12", "Ben|7"},
                     {dbase::ReasonId::UnknownVersion, {"00"}, ""}},
        ReadOnlyCase{"VersionFF",
                     [](Bytes& b, const TempDir&) { b[Offset::kVersion] = 0xFF; },
                     "version byte 0xFF",
                     {"Anna|12", "Ben|7"},
                     {dbase::ReasonId::UnknownVersion, {"FF"}, ""}},
        // The record keeps its bytes where the descriptors no longer reach: read by the
        // record length, the values the descriptors place are shown.
        ReadOnlyCase{"RecordLongerThanFields",
                     [](Bytes& b, const TempDir&) {
                         b = TableBuilder().field("A", 'C', 3).rawRecord(" abcXY").rawRecord(" defZZ").bytes();
                         // The builder adds up the declared widths and would write 1 + 3 = 4; the
                         // raw records have 6 bytes, so the length is set by hand to keep the
                         // second record where it is read.
                         putU16(b, Offset::kRecordLength, 6);
                     },
                     "records are 6 bytes long but the deletion flag and the fields take 4 bytes",
                     {"abc", "def"},
                     {dbase::ReasonId::RecordLayout, {"6", "4"}, ""}},
        // A field narrowed in its descriptor: the next bytes belong to nobody.
        ReadOnlyCase{"FieldNarrowedInDescriptor",
                     [](Bytes& b, const TempDir&) { b[Offset::descriptor(1) + Offset::kFieldLength] = 3; },
                     "records are 16 bytes long",
                     {"Anna|", "Ben|"},
                     {dbase::ReasonId::RecordLayout, {"16", "14"}, ""}},
        ReadOnlyCase{"ZeroWidthFieldTotalAddsUp",
                     [](Bytes& b, const TempDir&) {
                         // The length the builder writes, 1 + 0 + 3 = 4, matches the raw record,
                         // so the layout rule is satisfied and the zero width is the only reason
                         // given.
                         b = TableBuilder().field("A", 'C', 0).field("B", 'C', 3).rawRecord(" xyz").bytes();
                     },
                     "field A has a width of 0",
                     {"|xyz"},
                     {dbase::ReasonId::FieldWidthZero, {"A"}, ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// A post would leave the index behind, and when it comes back (a restore, a copy) it no
// longer matches: read-only, with a notice that names it.
TEST(Header, IndexFlagWithoutIndexFileIsReadOnlyAndSaysSo)
{
    TempDir dir;
    auto bytes = twoFields().bytes();
    bytes[Offset::kIndexFlag] = 1;
    auto t = openBytes(dir, bytes);
    ASSERT_TRUE(t);
    ASSERT_EQ((*t)->readOnlyReasons().size(), 1u) << dbase::joinReasons((*t)->readOnlyReasons());
    EXPECT_EQ((*t)->readOnlyReasons()[0].id, dbase::ReasonId::IndexMissing);
    EXPECT_EQ((*t)->readOnlyReasons()[0].details, std::vector<std::string>{(*t)->path().stem().string() + ".mdx"});
    ASSERT_EQ((*t)->fileNotices().size(), 1u);
    EXPECT_TRUE((*t)->fileNotices()[0].makesReadOnly);
    RecordEdit edit = (*t)->blankEdit();
    EXPECT_FALSE((*t)->append(edit));
}

// --- layouts other tools write -------------------------------------------------------

TEST(Header, LayoutVariantsOpenWritable)
{
    struct Case {
        const char* name;
        TableBuilder builder;
        std::vector<std::string> rows;
    };
    // Each variant must show its rows and stay writable. With a header count of 1 both records
    // still appear, because the file holds two whole ones. Without fields a record is only its
    // deletion flag and gives one row with empty text, which is not the same as the last case,
    // where there is no row at all.
    const Case cases[] = {
        {"terminator 0A", twoFields().terminator(0x0A), {"Anna|12", "Ben|7"}},
        {"padding after terminator", twoFields().headerPadding(7), {"Anna|12", "Ben|7"}},
        {"no 1A at the end", twoFields().endOfFile(false), {"Anna|12", "Ben|7"}},
        {"header counts fewer whole records than the file holds", twoFields().headerCount(1), {"Anna|12", "Ben|7"}},
        {"no fields", TableBuilder().rawRecord(" ").endOfFile(false), {""}},
        {"no records", TableBuilder().field("A", 'C', 3), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto t = openBytes(dir, c.builder.bytes());
        ASSERT_TRUE(t) << t.error().message;
        EXPECT_FALSE((*t)->readOnly()) << dbase::joinReasons((*t)->readOnlyReasons());
        EXPECT_EQ(liveRows(**t), c.rows);
    }
}

// A field whose width was zeroed: the descriptors place B over A's bytes. Neither shows a
// value (B's would be A's bytes), and a post of B would write over A's real value, so nothing
// may be written.
TEST(Header, ShiftedLayoutOpensReadOnlyAndRefusesAPost)
{
    TempDir dir;
    auto b = TableBuilder().field("A", 'C', 0).field("B", 'C', 3).rawRecord(" xyABC").bytes();
    // The builder would write 1 + 0 + 3 = 4 from the widths. The raw record has 6 bytes, and it is
    // this difference that shows a width was lost; compare ZeroWidthFieldTotalAddsUp, where the
    // sum is right and B is still shown.
    putU16(b, Offset::kRecordLength, 6);
    const auto path = dir.write("t.dbf", b);
    auto t = Table::open(path);
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_TRUE((*t)->readOnly());
    EXPECT_EQ((*t)->header().recordLength, 6);
    // No field counts as placed, so both cells decode as invalid and the row is only the separator
    // between two empty texts.
    EXPECT_EQ((*t)->placedFields(), 0u);
    EXPECT_EQ(liveRows(**t), (std::vector<std::string>{"|"}));
    const auto shown = (*t)->readRecord(0);
    ASSERT_TRUE(shown);
    for (std::size_t f = 0; f < 2; ++f) {
        const Cell cell = (*t)->decode(*shown, f);
        EXPECT_EQ(cell.state, CellState::Invalid);
        EXPECT_EQ(cell.problem, dbase::ReasonId::CellFieldUnplaced);
    }
    std::vector<std::pair<dbase::ReasonId, std::vector<std::string>>> notices;
    for (const auto& n : (*t)->fileNotices()) {
        EXPECT_TRUE(n.makesReadOnly);
        notices.emplace_back(n.id, n.details);
    }
    // Both problems are reported, the layout first and then the zero width; the comparison depends
    // on that order.
    EXPECT_EQ(notices, (decltype(notices){{dbase::ReasonId::RecordLayout, {"6", "4"}},
                                          {dbase::ReasonId::FieldWidthZero, {"A"}}}));
    EXPECT_EQ((*t)->readOnlyReasons().size(), 2u);
    EXPECT_EQ(dbase::joinReasons((*t)->readOnlyReasons(), dbase::ReadOnlyKind::File),
              dbase::joinReasons((*t)->readOnlyReasons()));

    auto record = (*t)->readRecord(0);
    ASSERT_TRUE(record);
    auto edit = (*t)->editOf(*record);
    // Setting a cell changes only the edit in memory and succeeds even on a read-only table. The
    // refusal comes from update, which must leave both the edit and the file as they were.
    ASSERT_TRUE((*t)->setCell(edit, 1, "Q"));
    const auto before = edit.bytes;
    auto posted = (*t)->update(0, edit);
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().code, ErrorCode::ReadOnly);
    EXPECT_EQ(edit.bytes, before);
    EXPECT_EQ(TempDir::read(path), b);
}

// Clipper keeps a wide character field's high length byte in the decimals: counted, the
// layout adds up and the table stays writable.
TEST(Header, ClipperWideCharacterFieldStaysWritable)
{
    TempDir dir;
    auto b = TableBuilder()
                 .field("ID", 'C', 2)
                 .field("LONGTEXT", 'C', 0x2C, 0x01) // 0x012C = 300 bytes
                 .rawRecord(" 01" + std::string(300, ' '))
                 .bytes();
    // The builder counts only the low byte, 0x2C = 44, for the wide field. The real record is 303
    // bytes long, so the length is written over.
    putU16(b, Offset::kRecordLength, 1 + 2 + 300);
    const auto path = dir.write("t.dbf", b);
    {
        auto t = Table::open(path);
        ASSERT_TRUE(t) << t.error().message;
        ASSERT_FALSE((*t)->readOnly()) << dbase::joinReasons((*t)->readOnlyReasons());
        auto record = (*t)->readRecord(0);
        ASSERT_TRUE(record);
        auto edit = (*t)->editOf(*record);
        // The value fills all 300 bytes and ends in a different letter, so a field cut to 44
        // bytes, or one byte short, would lose the z and show up in the rows read back.
        ASSERT_TRUE((*t)->setCell(edit, 1, std::string(299, 'w') + "z"));
        auto posted = (*t)->update(0, edit);
        ASSERT_TRUE(posted) << posted.error().message;
    }
    // The block above has ended and closed its table, so this open reads what update put in the
    // file and not what the first table held in memory.
    auto t = Table::open(path);
    ASSERT_TRUE(t);
    EXPECT_EQ(liveRows(**t), (std::vector<std::string>{"01|" + std::string(299, 'w') + "z"}));
}

TEST(Header, FieldDescriptorsParsed)
{
    TempDir dir;
    auto b = TableBuilder()
                 .field("NAME", 'C', 20)
                 .field("PRICE", 'N', 10, 2)
                 .field("LONGTEXT", 'C', 0x2C, 0x01) // Clipper: 0x012C = 300 bytes
                 .field("WHEN", 'D', 8)
                 .rawRecord(" " + std::string(20 + 10 + 300 + 8, ' '))
                 .bytes();
    putU16(b, Offset::kRecordLength, 1 + 20 + 10 + 300 + 8); // the builder counts 0x2C for LONGTEXT
    auto t = openBytes(dir, b);
    ASSERT_TRUE(t) << t.error().message;
    const auto& f = (*t)->fields();
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0].name, "NAME");
    EXPECT_EQ(f[1].type, FieldType::Numeric);
    EXPECT_EQ(f[1].decimals, 2);
    // Offsets count from the start of the record, whose byte 0 is the deletion flag: NAME starts
    // at 1, PRICE at 1 + 20 = 21, LONGTEXT at 31 and WHEN at 331.
    EXPECT_EQ(f[1].offset, 21u);
    EXPECT_EQ(f[2].length, 300u);
    // The decimals byte was used up as the high byte of the width, so it must not be reported as
    // decimals too.
    EXPECT_EQ(f[2].decimals, 0);
    EXPECT_EQ(f[3].offset, 1u + 20 + 10 + 300);
    // The header has a single byte for the year; the parsed date must give it in full.
    EXPECT_EQ((*t)->header().lastUpdate.year, 2026);
    EXPECT_FALSE((*t)->readOnly()) << dbase::joinReasons((*t)->readOnlyReasons());
}

// Every byte of the header and descriptors, and of a memo block, set in turn to values that
// break rules (0x00, 0x0D, 0x2A, 0xFF): the table opens or gives a clean error, and every cell
// of every record still decodes.
TEST(Header, EachByteCorruptedInTurnOpensOrFailsCleanly)
{
    TempDir dir;
    auto memo = MemoBuilder::dbase4();
    const auto block = memo.add("memo text");
    const auto table = TableBuilder()
                           .version(0x8B)
                           .field("NAME", 'C', 6)
                           .field("QTY", 'N', 5, 1)
                           .field("WHEN", 'D', 8)
                           .field("OK", 'L', 1)
                           .field("NOTE", 'M', 10)
                           .record({"Anna", "1.5", "20240131", "T", MemoBuilder::pointer(block)})
                           .deleted({"Ben", "2.0", "20240201", "F", ""});
    const Bytes good = table.bytes();
    std::size_t opened = 0, refused = 0;
    // Opens one damaged pair and reads all it shows. Both files are rewritten on each call, which
    // works because the table of the previous call is closed when the lambda returns. A failed
    // ASSERT leaves only this call, and the loops go on with the next byte.
    auto exercise = [&](const Bytes& dbf, const Bytes& dbt) {
        dir.write("t.dbf", dbf);
        dir.write("t.dbt", dbt);
        OpenOptions o;
        o.readOnly = true;
        auto t = Table::open(dir / "t.dbf", o);
        if (!t) {
            ++refused;
            EXPECT_FALSE(t.error().message.empty());
            // Damage in the content must be recognised as such; an Io error would mean that a
            // corrupt length or offset had led to a failed read.
            EXPECT_NE(t.error().code, ErrorCode::Io) << t.error().message;
            return;
        }
        ++opened;
        for (std::uint32_t i = 0; i < (*t)->liveCount(); ++i) {
            auto r = (*t)->readRecord((*t)->physicalOf(i));
            ASSERT_TRUE(r) << r.error().message;
            for (std::size_t f = 0; f < (*t)->fields().size(); ++f)
                (void)(*t)->decode(*r, f);
        }
    };
    // The header has 32 + 5 * 32 + 1 = 193 bytes, so this loop makes 193 * 4 = 772 damaged tables.
    // Where the value is already in place the file is the good one and simply opens.
    for (std::size_t at = 0; at < table.headerLength(); ++at) {
        for (std::uint8_t v : {0x00, 0x0D, 0x2A, 0xFF}) {
            Bytes b = good;
            b[at] = v;
            exercise(b, memo.bytes());
        }
    }
    // Runs from 512 bytes before the memo's block to 16 bytes into it, which takes in the block's
    // own 8-byte header and the start of its text. The index is unsigned, so the block must begin
    // at 512 or later, or the start would wrap to a huge number.
    for (std::size_t at = block * memo.blockSize() - 512; at < block * memo.blockSize() + 16; ++at) {
        for (std::uint8_t v : {0x00, 0x0D, 0x2A, 0xFF}) {
            Bytes m = memo.bytes();
            m[at] = v;
            exercise(good, m);
        }
    }
    // Guards the test itself: if every file were refused, or none, the loops would no longer
    // exercise both outcomes.
    EXPECT_GT(opened, 0u);
    EXPECT_GT(refused, 0u);
}

// --- the file itself ------------------------------------------------------------------

TEST(Header, MissingFileIsNotFound)
{
    TempDir dir;
    auto t = Table::open(dir / "absent.dbf");
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().code, ErrorCode::NotFound);
}

TEST(Header, FolderAndPipeAreRefusedWithoutBlocking)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "folder.dbf");
    EXPECT_FALSE(Table::open(dir / "folder.dbf"));
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no named pipes inside a folder";
#else
    // Opening a pipe for reading normally waits until someone opens it for writing, which nobody
    // does here. An open that did not guard against this would hang the test instead of failing
    // it.
    ASSERT_EQ(::mkfifo((dir / "pipe.dbf").c_str(), 0600), 0);
    auto t = Table::open(dir / "pipe.dbf");
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().code, ErrorCode::Io);
#endif
}

TEST(Header, ReadOnlyOptionGivesReasonButNoFileProblem)
{
    TempDir dir;
    OpenOptions o;
    o.readOnly = true;
    auto t = openBytes(dir, twoFields().bytes(), "t.dbf", o);
    ASSERT_TRUE(t);
    EXPECT_TRUE((*t)->readOnly());
    EXPECT_EQ(dbase::joinReasons((*t)->readOnlyReasons(), dbase::ReadOnlyKind::File), "");
    ASSERT_EQ((*t)->readOnlyReasons().size(), 1u);
    // The caller asked for read-only, so the reason is of the Access kind: it keeps the table from
    // being written but is no problem of the file, and no notice is shown for it.
    EXPECT_EQ((*t)->readOnlyReasons()[0].kind(), dbase::ReadOnlyKind::Access);
    EXPECT_TRUE((*t)->fileNotices().empty());
}

TEST(Header, FileWithoutWritePermissionOpensReadOnly)
{
#ifdef _WIN32
    TempDir dir;
    const auto p = dir.write("t.dbf", twoFields().bytes());
    std::filesystem::permissions(p, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                        std::filesystem::perms::others_read);
    // Without this check a user whom the attribute does not stop would get a writable table and
    // the test would fail for a reason outside the engine.
    if (hv::test::writableAnyway(p))
        GTEST_SKIP() << "the read-only attribute does not bind this user (root under Wine)";
    auto t = Table::open(p);
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_TRUE((*t)->readOnly());
    EXPECT_NE(dbase::joinReasons((*t)->readOnlyReasons()).find("permission"), std::string::npos);
    EXPECT_EQ(liveRows(**t), (std::vector<std::string>{"Anna|12", "Ben|7"}));
#else
    TempDir dir;
    const auto p = dir.write("t.dbf", twoFields().bytes());
    ::chmod(p.c_str(), 0444);
    ::chmod(dir.path().c_str(), 0755);
    // Root may write any file: the check runs in a child that has become nobody.
    const std::string why = inChildProcess([&]() -> std::string {
        if (::geteuid() == 0) {
            if (std::string dropped = becomeNobody(); !dropped.empty())
                return dropped;
        }
        auto t = Table::open(p);
        if (!t)
            return "open failed: " + t.error().message;
        const Table& table = **t;
        const auto& reasons = table.readOnlyReasons();
        // Exactly one reason, of the Access kind, and its detail is the bare file name without the
        // folder.
        if (reasons.size() != 1 || reasons[0].id != dbase::ReasonId::NoWritePermission ||
            reasons[0].details != std::vector<std::string>{"t.dbf"} || reasons[0].kind() != dbase::ReadOnlyKind::Access)
            return "reasons: " + (reasons.empty() ? std::string("none") : reasons[0].text);
        if (dbase::joinReasons(reasons) != "You do not have permission to write to t.dbf.")
            return "reason: " + dbase::joinReasons(reasons);
        if (liveRows(table) != std::vector<std::string>{"Anna|12", "Ben|7"})
            return "the records did not read";
        return {};
    });
    EXPECT_EQ(why, "");
#endif
}

} // namespace
} // namespace dbase::test
