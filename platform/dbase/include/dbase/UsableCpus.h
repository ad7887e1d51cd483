#pragma once
// How many CPUs this process may keep busy: the ones its affinity mask allows, capped by a
// cgroup CPU quota where one is set (a container given two CPUs' worth of time on a large
// machine). A thread pool sized from the machine's core count instead runs many threads on
// few CPUs, each one waiting its turn.
#include <filesystem>

namespace dbase {

// At least 1.
unsigned usableCpus();

// The same from the files under root (normally "/": root/proc/self/cgroup and the cgroup
// file system at root/sys/fs/cgroup, v2 or v1) and the count the affinity mask allows.
unsigned usableCpus(const std::filesystem::path& root, unsigned affinityCpus);

// Moves the calling thread onto the index-th CPU it may run on (wrapping), leaving it free to
// move on later. For threads that seldom wait, started together: such a thread keeps the CPU
// it starts on, and a new thread often starts on its maker's CPU while another CPU stays
// idle. Does nothing where the platform has no such placement.
void startOnCpu(unsigned index);

} // namespace dbase
