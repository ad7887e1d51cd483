#pragma once
// Indexed tables for the tests of posts: a table of 300 records with four tags built in code,
// copies of the corpus's indexed tables, checks after the posts (ours and the Perl reader's),
// and the documented ways of spoiling one byte range of a table or its index.
#include <cctype>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "IndexTestSupport.h"
#include "TableBuilder.h"
#include "dbase/ProductionIndex.h"

namespace dbase::mdx::test {

inline constexpr std::size_t kCodeField = 0, kNameField = 1, kBoughtField = 2, kQtyField = 3, kNoteField = 4;

// The four tags: a C field, UPPER(C)+C, a descending D, a unique N with a FOR clause that
// reads DELETED().
inline std::vector<IndexTagSpec> fourTagSpecs()
{
    return {{"CODE", "CODE", "", false, false},
            {"NAMECODE", "UPPER(NAME)+CODE", "", false, false},
            {"BOUGHT", "BOUGHT", "", true, false},
            {"QTY", "QTY", "QTY > 0 .AND. .NOT. DELETED()", false, true}};
}

// dir/t.dbf with its index dir/t.mdx: CODE C8 (C1000 lowest, record 1), NAME C30, BOUGHT D,
// QTY N8, NOTE C10 (in no tag); every ninth record deleted.
inline std::filesystem::path makeIndexedTable(const dbase::test::TempDir& dir, int records = 300)
{
    dbase::test::TableBuilder b;
    b.languageDriver(0x57)
        .field("CODE", 'C', 8)
        .field("NAME", 'C', 30)
        .field("BOUGHT", 'D', 8)
        .field("QTY", 'N', 8)
        .field("NOTE", 'C', 10);
    const char* names[] = {"Aldermoor", "brévent", "Calloway", "dunmere", "Estrela", "fjordvik", "Gallowgate"};
    for (int i = 0; i < records; ++i) {
        const std::string code = "C" + std::to_string(1000 + (i * 37) % 300);
        const std::string name = std::string(names[i % 7]) + " " + std::to_string(i % 11);
        const std::string date =
            i % 13 == 0 ? "" : std::to_string(2000 + i % 20) + "0" + std::to_string(1 + i % 9) + "15";
        const std::string qty = i % 17 == 0 ? "" : std::to_string((i * 7) % 50 - 5);
        if (i % 9 == 4)
            b.deleted({code, name, date, qty, ""});
        else
            b.record({code, name, date, qty, ""});
    }
    const auto table = dir.write("t.dbf", b.bytes());
    auto made = createProductionIndex(table, fourTagSpecs());
    EXPECT_TRUE(made) << made.error().message;
    return table;
}

// A copy of a corpus table and its index (.mdx or .MDX beside it) in dir.
inline std::filesystem::path copyWithIndex(const std::filesystem::path& source, const dbase::test::TempDir& dir)
{
    const auto table = dir.path() / source.filename();
    std::filesystem::copy_file(source, table);
    // The index as it is named beside the source (a file system that ignores case finds
    // either spelling, and the copy must be made once).
    for (const auto& entry : std::filesystem::directory_iterator(source.parent_path())) {
        auto ext = entry.path().extension().string();
        for (char& c : ext)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".mdx" && entry.path().stem() == source.stem())
            std::filesystem::copy_file(entry.path(), dir.path() / entry.path().filename());
    }
    return table;
}

inline void expectSound(const std::filesystem::path& table)
{
    auto problems = checkProductionIndex(table);
    ASSERT_TRUE(problems) << problems.error().message;
    for (const auto& p : *problems)
        ADD_FAILURE() << p.tag << ": " << p.text << " [" << dbase::reasonKey(p.id) << "]";
}

// Every tag walks for the Perl reader as for us (it cannot read an index without tags).
inline void expectPerlAgrees(const std::filesystem::path& mdx)
{
    if (!havePerlReader())
        return;
    auto io = FileIndexIo::open(mdx, false);
    ASSERT_TRUE(io);
    auto file = MdxFile::read(**io);
    ASSERT_TRUE(file);
    for (const Tag& tag : file->tags()) {
        auto ours = ourWalk(*file, tag);
        ASSERT_TRUE(ours) << ours.error().message;
        auto theirs = perlWalk(mdx, tag.name);
        ASSERT_TRUE(theirs) << "the Perl reader failed on tag " << tag.name;
        EXPECT_EQ(*theirs, *ours) << tag.name;
    }
}

inline void patch(const std::filesystem::path& file, std::uint64_t at, const Bytes& bytes)
{
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(at));
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Another program writes a record's CODE and leaves the index alone.
inline void overwriteCode(const std::filesystem::path& table, std::uint32_t record, const std::string& code)
{
    const Bytes b = readBytes(table);
    const std::uint64_t headerLength = b[8] | b[9] << 8, recordLength = b[10] | b[11] << 8;
    std::string cell = code;
    cell.resize(8, ' ');
    patch(table, headerLength + record * recordLength + 1, Bytes(cell.begin(), cell.end()));
}

inline const Tag& tagNamed(const MdxFile& file, const std::string& name)
{
    const Tag* t = file.findTag(name);
    EXPECT_TRUE(t) << name;
    return *t;
}

// The first two entries of the tag's first leaf change places.
inline void swapFirstLeafEntries(const std::filesystem::path& mdx, const std::string& tagName)
{
    std::uint64_t at = 0, item = 0;
    {
        auto io = FileIndexIo::open(mdx, false);
        ASSERT_TRUE(io);
        auto file = MdxFile::read(**io);
        ASSERT_TRUE(file);
        const Tag& tag = tagNamed(*file, tagName);
        ASSERT_NE(tag.firstLeaf, tag.rootPage) << "the tag must have more than one level";
        at = std::uint64_t(tag.firstLeaf) * kPageSize + kNodeHeaderSize;
        item = tag.itemLength;
    }
    const Bytes b = readBytes(mdx);
    Bytes swapped(b.begin() + std::ptrdiff_t(at + item), b.begin() + std::ptrdiff_t(at + 2 * item));
    swapped.insert(swapped.end(), b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + item));
    patch(mdx, at, swapped);
}

inline std::uint64_t tagHeaderOffset(const std::filesystem::path& mdx, const std::string& tagName)
{
    auto io = FileIndexIo::open(mdx, false);
    auto file = MdxFile::read(**io);
    return std::uint64_t(tagNamed(*file, tagName).headerPage) * kPageSize;
}

inline void setKeyExpression(const std::filesystem::path& mdx, const std::string& tagName, const std::string& expr)
{
    Bytes text(expr.begin(), expr.end());
    text.push_back(0);
    patch(mdx, tagHeaderOffset(mdx, tagName) + TagOffset::kKeyExpression, text);
}

inline void setRootPage(const std::filesystem::path& mdx, const std::string& tagName, std::uint32_t page)
{
    Bytes le(4);
    storeLe32(le.data(), page);
    patch(mdx, tagHeaderOffset(mdx, tagName) + TagOffset::kRoot, le);
}

} // namespace dbase::mdx::test
