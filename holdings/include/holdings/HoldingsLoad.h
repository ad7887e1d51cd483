#pragma once
// The load command: what the main window's button runs.
#include "data/TADOConnection.h"
#include "data/TADOQuery.h"

namespace holdings {

// Loads holdings.dbf from the data folder into ADOQuery1, synchronously on the caller's
// thread. First a row still being edited is settled: an open editor's text goes to its field,
// a changed row is posted, an untouched new row is cancelled. Then, in order: close the
// query; look up the common files folder and compose the data folder; compose the
// connection string; give it to ADOConnection1; give what ADOConnection1 reports back to
// ADOQuery1 (which from then on opens its own connection); set the query's one SQL line;
// open the query.
//
// Catches nothing: a refused value or a failed post stops the load before the query is
// closed, with the edit kept; any later failure leaves the query closed. Either way the
// EDatabaseError travels on to the caller.
void loadHoldings(data::TADOConnection& ADOConnection1, data::TADOQuery& ADOQuery1);

} // namespace holdings
