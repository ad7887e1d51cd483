#pragma once
// The engine's reason ids as the data layer's: the same table, by the same numbers (the
// generated checks in Reason.cpp keep them so).
#include "data/Reason.h"
#include "dbase/Reason.h"

namespace data {

inline ReasonId reasonIdOf(dbase::ReasonId id) { return static_cast<ReasonId>(id); }
inline dbase::ReasonId engineReasonId(ReasonId id) { return static_cast<dbase::ReasonId>(id); }

} // namespace data
