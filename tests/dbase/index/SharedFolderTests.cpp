// In a data folder several users share, the files the program makes beside a table take the
// read and write permissions of the table, or of the file they replace, whatever this user's
// umask: another user's post must settle the journal, and must still write an index that a
// rebuild put in place. POSIX permissions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "IndexedTables.h"
#include "dbase/ProductionIndex.h"
#include "dbase/SingleKeyIndex.h"
#include "dbase/Table.h"

namespace dbase::mdx::test {
namespace {

using dbase::test::TempDir;

unsigned modeOf(const std::filesystem::path& file)
{
    struct stat st { };
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_mode & 0777u;
}

void setMode(const std::filesystem::path& file, unsigned mode)
{
    ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(mode)), 0) << file;
}

// This user's umask for the life of a test, as the user who shares the folder has it.
class Umask {
public:
    explicit Umask(mode_t mask)
        : m_old(::umask(mask))
    {
    }
    ~Umask() { ::umask(m_old); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t m_old;
};

TEST(SharedFolder, FilesTheProgramMakesTakeThePermissionsOfTheTableOrOfTheFileTheyReplace)
{
    const Umask privateMask(022);
    TempDir dir;
    const auto table = makeIndexedTable(dir, 40);
    setMode(table, 0664);
    setMode(dir / "t.mdx", 0660);
    {
        auto t = Table::open(table);
        ASSERT_TRUE(t) << t.error().message;
        RecordEdit edit = (*t)->editOf(*(*t)->readRecord(3));
        ASSERT_TRUE((*t)->setCell(edit, kNoteField, "shared"));
        ASSERT_TRUE((*t)->update(3, edit));
        EXPECT_EQ(modeOf(dir / "t.dbf-journal"), 0664u) << "the journal, made by the first post";
    }
    ASSERT_TRUE(rebuildProductionIndex(table));
    EXPECT_EQ(modeOf(dir / "t.mdx"), 0660u) << "the index a rebuild put in place";

    ASSERT_TRUE(createSingleKeyIndex(table, "CODE.NDX", "CODE"));
    EXPECT_EQ(modeOf(dir / "CODE.NDX"), 0664u) << "a new .ndx";
    EXPECT_EQ(modeOf(dir / "t.inf"), 0664u) << "the .inf naming it";
    setMode(dir / "CODE.NDX", 0660);
    auto rebuilt = rebuildNamedIndexes(table);
    ASSERT_TRUE(rebuilt) << rebuilt.error().message;
    EXPECT_EQ(modeOf(dir / "CODE.NDX"), 0660u) << "the .ndx a rebuild put in place";
}

} // namespace
} // namespace dbase::mdx::test
