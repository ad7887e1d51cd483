#pragma once
// The one statement the dBASE provider runs: "select * from TABLE", and where TABLE's file is.
#include <filesystem>

#include "data/WideString.h"

namespace data {

struct SelectCommand {
    WideString tableName; // as written, without the brackets

    // Keywords in any case, any white space (CR LF included) between the words, the name
    // optionally in [...], an optional trailing ';'. Throws EDatabaseError:
    // UnsupportedStatement for any other statement, BadTableName for a name that holds a
    // path separator or "..".
    static SelectCommand parse(const WideString& commandText);

    // The table's file in the folder: the name with ".dbf" added unless it already ends so;
    // the exact file name first, else the single one that matches ignoring case. Throws
    // TableNotFound, AmbiguousTable (two or more case-insensitive matches), BadTableName.
    std::filesystem::path locate(const std::filesystem::path& folder) const;
};

// The file name of a table name: ".dbf" added unless the name already ends in it (any case).
WideString tableFileName(const WideString& tableName);

} // namespace data
