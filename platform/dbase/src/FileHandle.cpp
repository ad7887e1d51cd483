/*
 * Turns a failed call's errno into an Io error, keeping the number in osError.
 */
#include "FileHandle.h"

#include <cstring>

namespace dbase {

Error ioError(const std::string& what, int errnum)
{
    Error e;
    e.code = ErrorCode::Io;
    e.message = what + ": " + std::strerror(errnum) + ".";
    e.osError = errnum;
    return e;
}

} // namespace dbase
