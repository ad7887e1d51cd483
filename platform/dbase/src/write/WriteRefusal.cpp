#include "WriteRefusal.h"

#include <cerrno>

namespace dbase {

std::optional<ReadOnlyReason> writeRefusal(int err, const std::string& fileName)
{
    // A read-only file system is no matter of permissions: nobody may write there, and the
    // remedy (remount, or copy the table elsewhere) is another one.
    if (err == EROFS)
        return ReadOnlyReason{
            ReasonId::ReadOnlyFileSystem, {fileName}, "The file system that holds " + fileName + " is read-only."};
    if (err == EACCES || err == EPERM)
        return ReadOnlyReason{
            ReasonId::NoWritePermission, {fileName}, "You do not have permission to write to " + fileName + "."};
    return std::nullopt;
}

} // namespace dbase
