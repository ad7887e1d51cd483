/*
 * Builds an Io error from an errno value, keeping the raw number in osError for callers.
 */
#include "FileHandle.h"

#include <cstring>

namespace dbase {

Error ioError(const std::string& what, int errnum, const std::string& fileName)
{
    Error e = makeError(ErrorCode::Io, osReason(errnum), what + ": " + std::strerror(errnum) + ".", {fileName});
    e.osError = errnum;
    return e;
}

} // namespace dbase
