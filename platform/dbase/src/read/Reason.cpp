/*
 * Holds the table of reasons and the lookups over it: by id, by text key and by operating system
 * error number. The table is generated from one macro list, and a compile-time check ties each
 * entry's position to its id, which lets the id lookup index directly instead of searching.
 * English sentences are built by filling an entry's template with details.
 */
#include "dbase/Reason.h"

#include <array>
#include <cerrno>
#include <ostream>

namespace dbase {
namespace {

constexpr ReasonInfo kNone{ReasonId::None, {}, 0, ReasonKind::Misuse, {}};

constexpr ReasonInfo kReasons[] = {
#define DBASE_REASON_ENTRY(name, key, details, kind, english) {ReasonId::name, key, details, ReasonKind::kind, english},
    DBASE_REASONS(DBASE_REASON_ENTRY)
#undef DBASE_REASON_ENTRY
};

// The table lists every reason once, in the order of the enumeration.
constexpr bool inOrder()
{
    // Entry 0 must have id 1, because id 0 stays out of the table and is served by kNone.
    for (std::size_t i = 0; i < std::size(kReasons); ++i)
        if (std::size_t(kReasons[i].id) != i + 1)
            return false;
    return true;
}
static_assert(inOrder());

} // namespace

std::span<const ReasonInfo> allReasons() { return kReasons; }

const ReasonInfo& reasonInfo(ReasonId id)
{
    const auto i = std::size_t(id);
    // An id past the table's end also gets kNone, so the returned reference is valid for whatever
    // number was cast to ReasonId.
    return i == 0 || i > std::size(kReasons) ? kNone : kReasons[i - 1];
}

std::optional<ReasonId> reasonOfKey(std::string_view key)
{
    for (const ReasonInfo& r : kReasons)
        if (r.key == key)
            return r.id;
    return std::nullopt;
}

std::string englishText(ReasonId id, const std::vector<std::string>& details)
{
    const std::string_view t = reasonInfo(id).english;
    std::string out;
    out.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Placeholders count from 1, so %2 takes details[1]. One with no matching detail vanishes,
        // and %12 reads as %1 followed by a 2. Inserted details are not scanned again, so a file
        // name holding %1 stays intact.
        if (t[i] == '%' && i + 1 < t.size() && t[i + 1] >= '1' && t[i + 1] <= '9') {
            const std::size_t n = std::size_t(t[i + 1] - '1');
            if (n < details.size())
                out += details[n];
            ++i;
            continue;
        }
        out += t[i];
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, ReasonId id)
{
    return out << (id == ReasonId::None ? std::string_view("none") : reasonKey(id));
}

namespace {

// The operating system's error numbers the reasons name; any other is OsOther.
struct OsErrorReason {
    int err;
    ReasonId id;
};
constexpr OsErrorReason kOsReasons[] = {
    {ENOENT, ReasonId::OsNotFound},          {ENOTDIR, ReasonId::OsNotFound},
    {EACCES, ReasonId::OsNoPermission},      {EPERM, ReasonId::OsNoPermission},
    {EROFS, ReasonId::OsReadOnlyFileSystem}, {ENOSPC, ReasonId::OsDiskFull},
#ifdef EDQUOT
    {EDQUOT, ReasonId::OsDiskFull},
#endif
    {EFBIG, ReasonId::OsDiskFull},           {EIO, ReasonId::OsIoError},
    {EMFILE, ReasonId::OsTooManyOpenFiles},  {ENFILE, ReasonId::OsTooManyOpenFiles},
    {EISDIR, ReasonId::OsNotAFile},          {EINVAL, ReasonId::OsNotAFile},
};

} // namespace

ReasonId osReason(int err)
{
    for (const OsErrorReason& r : kOsReasons)
        if (r.err == err)
            return r.id;
    return ReasonId::OsOther;
}

} // namespace dbase
