/*
 * Presents the engine's reason table in the data layer's own types. Ids and kinds are converted by
 * plain casts, so static assertions stop the build when a listed name has different numbers in the
 * two enums. The table is copied once, at its first use, while a lookup by key asks the engine and
 * converts the id it finds.
 */
#include "data/Reason.h"

#include <ostream>
#include <type_traits>

#include "EngineReason.h"

namespace data {

namespace {

#define HV_SAME_REASON(name) \
    static_assert(static_cast<std::uint16_t>(ReasonId::name) == static_cast<std::uint16_t>(dbase::ReasonId::name));
#include "ReasonIdChecks.inc"
#undef HV_SAME_REASON
static_assert(std::is_same_v<std::underlying_type_t<ReasonId>, std::underlying_type_t<dbase::ReasonId>>);

#define HV_SAME_KIND(name) \
    static_assert(static_cast<int>(ReasonKind::name) == static_cast<int>(dbase::ReasonKind::name));
HV_SAME_KIND(Damage)
HV_SAME_KIND(Format)
HV_SAME_KIND(Value)
HV_SAME_KIND(Access)
HV_SAME_KIND(File)
HV_SAME_KIND(Notice)
HV_SAME_KIND(Cell)
HV_SAME_KIND(Write)
HV_SAME_KIND(Index)
HV_SAME_KIND(Os)
HV_SAME_KIND(Misuse)
HV_SAME_KIND(Request)
#undef HV_SAME_KIND

ReasonInfo infoOf(const dbase::ReasonInfo& engine)
{
    return ReasonInfo{reasonIdOf(engine.id), static_cast<ReasonKind>(engine.kind), engine.detailCount, engine.key,
                      engine.english};
}

const std::vector<ReasonInfo>& table()
{
    static const std::vector<ReasonInfo> reasons = [] {
        std::vector<ReasonInfo> out;
        for (const dbase::ReasonInfo& engine : dbase::allReasons())
            out.push_back(infoOf(engine));
        return out;
    }();
    return reasons;
}

} // namespace

std::span<const ReasonInfo> allReasons() { return table(); }

// The table has no entry for None and starts at id 1: id 1 is entry 0, and an id equal to the
// table's size is the last entry. None and ids past the end give the engine's entry for None.
const ReasonInfo& reasonInfo(ReasonId id)
{
    static const ReasonInfo none = infoOf(dbase::reasonInfo(dbase::ReasonId::None));
    const auto index = static_cast<std::size_t>(id);
    if (id == ReasonId::None || index > table().size())
        return none;
    return table()[index - 1];
}

std::optional<ReasonId> reasonOfKey(std::string_view key)
{
    const auto id = dbase::reasonOfKey(key);
    if (!id)
        return std::nullopt;
    return reasonIdOf(*id);
}

std::ostream& operator<<(std::ostream& out, ReasonId id) { return out << engineReasonId(id); }

} // namespace data
