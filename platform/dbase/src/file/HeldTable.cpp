/*
 * Opens the table for writing, takes the journal lock, has a pending journal record settled under
 * it, then takes the index lock and hands the open file and both locks to the caller.
 */
#include "HeldTable.h"

#include "Journal.h"
#include "LockProtocol.h"
#include "dbase/Try.h"

namespace dbase {

Result<HeldTable> holdTable(const std::filesystem::path& real)
{
    HeldTable held;
    auto rw = FileSystem::os().open(real, OpenMode::ReadWrite);
    if (!rw)
        return held;
    // The locks point at the File itself, which stays where it is when the hold is moved.
    held.handle = std::move(*rw);
    HV_TRY(lock, Journal::lock(*held.handle));
    held.journal = std::move(lock);
    Journal journal(FileSystem::os(), real);
    HV_TRY(looked, journal.settle(*held.handle, true));
    if (looked.refused)
        return fail(ErrorCode::ReadOnly, looked.refused->id, looked.refused->text, looked.refused->details);
    if (looked.found)
        journal.removeIfSettled(false);
    HV_TRY(index, FileLock::acquire(*held.handle, locks::index,
                                    "The table's index is being changed by another user; try again in a moment."));
    held.index = std::move(index);
    return held;
}

} // namespace dbase
