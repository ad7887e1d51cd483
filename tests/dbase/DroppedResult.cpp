// Compiled, not run, by the test Result.MustBeChecked: as it is, it must compile; with
// HV_DROP_RESULT it drops a result, which must be an error under -Werror.
#include "dbase/Error.h"

namespace {
dbase::Result<int> value() { return 1; }
dbase::Result<void> write() { return {}; }
} // namespace

int main()
{
#ifdef HV_DROP_RESULT
    write();
#endif
    auto result = value();
    return result && write() ? 0 : 1;
}
