#include "dbase/UsableCpus.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <bitset>

#include <windows.h>
#else
#include <sched.h>
#endif

namespace dbase {

namespace {

std::optional<std::string> firstLine(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    return line;
}

std::optional<double> number(const std::string& s)
{
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// CPUs' worth of time a quota gives: quota / period, or nullopt for none ("max", -1) or
// text that is not a quota.
std::optional<double> share(std::optional<double> quota, std::optional<double> period)
{
    if (!quota || !period || *quota <= 0 || *period <= 0)
        return std::nullopt;
    return *quota / *period;
}

// cgroup v2: "QUOTA PERIOD" or "max PERIOD".
std::optional<double> v2Share(const std::filesystem::path& dir)
{
    const auto line = firstLine(dir / "cpu.max");
    if (!line)
        return std::nullopt;
    std::istringstream in(*line);
    std::string quota, period;
    in >> quota >> period;
    if (quota == "max")
        return std::nullopt;
    return share(number(quota), number(period));
}

// cgroup v1: cpu.cfs_quota_us (-1 for none) over cpu.cfs_period_us.
std::optional<double> v1Share(const std::filesystem::path& dir)
{
    const auto quota = firstLine(dir / "cpu.cfs_quota_us");
    const auto period = firstLine(dir / "cpu.cfs_period_us");
    if (!quota || !period)
        return std::nullopt;
    return share(number(*quota), number(*period));
}

// The smallest share set on the cgroup or any group above it: each level caps the ones
// below. A container sees its own group as "/", so the mount's root is tried as well.
template <class Read>
std::optional<double> smallestShare(const std::filesystem::path& mount, const std::string& group, Read read)
{
    std::optional<double> best;
    auto take = [&](std::optional<double> s) {
        if (s && (!best || *s < *best))
            best = s;
    };
    std::filesystem::path rel = std::filesystem::path(group).relative_path();
    for (;;) {
        take(read(mount / rel));
        if (rel.empty())
            break;
        rel = rel.parent_path();
    }
    return best;
}

std::optional<double> cgroupShare(const std::filesystem::path& root)
{
    std::ifstream in(root / "proc/self/cgroup");
    const auto mount = root / "sys/fs/cgroup";
    std::string line;
    std::optional<double> best;
    while (std::getline(in, line)) {
        // "ID:CONTROLLERS:PATH"; v2 has ID 0 and no controllers.
        const auto a = line.find(':');
        const auto b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos)
            continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        const std::string group = line.substr(b + 1);
        std::optional<double> s;
        if (line.compare(0, a, "0") == 0 && controllers.empty()) {
            s = smallestShare(mount, group, v2Share);
        } else {
            std::vector<std::string> names;
            std::stringstream list(controllers);
            for (std::string n; std::getline(list, n, ',');)
                names.push_back(n);
            if (std::find(names.begin(), names.end(), "cpu") == names.end())
                continue;
            // Mounted under the joined name ("cpu,cpuacct") or under "cpu" alone.
            for (const auto& dir : {controllers, std::string("cpu")}) {
                if (std::filesystem::exists(mount / dir)) {
                    s = smallestShare(mount / dir, group, v1Share);
                    break;
                }
            }
        }
        if (s && (!best || *s < *best))
            best = s;
    }
    return best;
}

unsigned affinityCpus()
{
#ifdef _WIN32
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
        return unsigned(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
    return std::max(1u, std::thread::hardware_concurrency());
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return unsigned(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
#endif
}

} // namespace

unsigned usableCpus(const std::filesystem::path& root, unsigned affinity)
{
    unsigned n = std::max(1u, affinity);
    if (const auto s = cgroupShare(root)) {
        // A quota of 1.5 CPUs keeps two threads busy part of the time; round up.
        const double cpus = std::ceil(*s - 1e-9);
        if (cpus < double(n))
            n = std::max(1u, unsigned(cpus));
    }
    return n;
}

unsigned usableCpus()
{
    static const unsigned n = usableCpus("/", affinityCpus());
    return n;
}

void startOnCpu(unsigned index)
{
#if defined(__linux__)
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) != 0 || CPU_COUNT(&mask) < 2)
        return;
    index %= unsigned(CPU_COUNT(&mask));
    for (std::size_t cpu = 0; cpu < std::size_t(CPU_SETSIZE); ++cpu) {
        if (!CPU_ISSET(cpu, &mask) || index-- != 0)
            continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        // Onto that CPU, then free again: the thread stays there until the scheduler moves it.
        if (sched_setaffinity(0, sizeof one, &one) == 0)
            sched_setaffinity(0, sizeof mask, &mask);
        return;
    }
#else
    (void)index;
#endif
}

} // namespace dbase
