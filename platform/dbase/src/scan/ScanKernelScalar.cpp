/*
 * Runs the shared record loop with ScalarBytes, without window classification.
 */
#include "ScanLoop.h"

namespace dbase::scan {

std::size_t scanScalar(const KernelPlan& plan, const std::uint8_t* records, std::size_t count, Output& out)
{
    return scanLoop<ScalarBytes>(plan, records, count, out);
}

} // namespace dbase::scan
