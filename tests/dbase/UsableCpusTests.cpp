// The thread budget: the CPUs the affinity mask allows, capped by a cgroup quota (v2 or v1)
// on the process's group or any group above it.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "TableBuilder.h"
#include "dbase/UsableCpus.h"

namespace dbase::test {
namespace {

// Builds a small fake file tree for each case, asks usableCpus for a CPU count with that tree as
// the root, and compares the answer. A case supplies the files, the affinity count and the
// expected result, so a new situation is added as one more entry in the table of cases. Because
// the root and the affinity are passed in, the outcome does not depend on the machine that runs
// the test. A separate test calls usableCpus without arguments and checks the result against the
// real machine.
struct CpuCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files; // path under the root, first line
    unsigned affinity;
    unsigned expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace; a
// failure then shows the case name instead of raw bytes.
void PrintTo(const CpuCase& c, std::ostream* os) { *os << c.name; }

class UsableCpus : public ::testing::TestWithParam<CpuCase> { };

TEST_P(UsableCpus, FromAffinityAndQuota)
{
    const auto& c = GetParam();
    TempDir root;
    for (const auto& [path, line] : c.files) {
        const auto p = root / path;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << line << "\n";
    }
    EXPECT_EQ(dbase::usableCpus(root.path(), c.affinity), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsableCpus,
    ::testing::Values(
        CpuCase{"NoCgroupFiles", {}, 15, 15},
        CpuCase{"AffinityOfTwo", {{"proc/self/cgroup", "0::/"}, {"sys/fs/cgroup/cpu.max", "max 100000"}}, 2, 2},
        CpuCase{"V2QuotaOfTwo", {{"proc/self/cgroup", "0::/"}, {"sys/fs/cgroup/cpu.max", "200000 100000"}}, 15, 2},
        CpuCase{"V2QuotaRoundsUp", {{"proc/self/cgroup", "0::/"}, {"sys/fs/cgroup/cpu.max", "150000 100000"}}, 15, 2},
        CpuCase{
            "V2SmallQuotaKeepsOne", {{"proc/self/cgroup", "0::/"}, {"sys/fs/cgroup/cpu.max", "10000 100000"}}, 15, 1},
        CpuCase{
            "V2QuotaAboveAffinity", {{"proc/self/cgroup", "0::/"}, {"sys/fs/cgroup/cpu.max", "800000 100000"}}, 3, 3},
        CpuCase{"V2QuotaOnParentGroup",
                {{"proc/self/cgroup", "0::/app/worker"},
                 {"sys/fs/cgroup/app/worker/cpu.max", "max 100000"},
                 {"sys/fs/cgroup/app/cpu.max", "300000 100000"}},
                15,
                3},
        CpuCase{"V1Quota",
                {{"proc/self/cgroup", "4:memory:/x\n3:cpu,cpuacct:/job"},
                 {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "400000"},
                 {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000"}},
                15,
                4},
        CpuCase{"V1NoQuota",
                {{"proc/self/cgroup", "1:cpu:/"},
                 {"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1"},
                 {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000"}},
                15,
                15},
        CpuCase{"GarbledQuotaIgnored", {{"proc/self/cgroup", "0::/"}, {"sys/fs/cgroup/cpu.max", "lots 0"}}, 6, 6}),
    [](const auto& info) { return std::string(info.param.name); });

// This process: never 0, never more than the machine has.
TEST(UsableCpusHere, WithinTheMachine)
{
    const unsigned n = dbase::usableCpus();
    EXPECT_GE(n, 1u);
    // hardware_concurrency may return 0 when the count is not known, and then there is no upper
    // bound to compare with.
    if (std::thread::hardware_concurrency() != 0) {
        EXPECT_LE(n, std::thread::hardware_concurrency());
    }
}

} // namespace
} // namespace dbase::test
