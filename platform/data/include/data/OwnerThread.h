#pragma once
// The thread that owns the datasets and their observers (the window thread) and the one way
// other threads hand work to it. A dataset's background pass runs on a thread of its own,
// yet every notice it gives is delivered here: the pass posts, and the owner runs the work
// later in its event loop. The UI layer installs the post (a queued call); without one a
// dataset starts no pass and finds its records only as they are asked for.
#include <functional>
#include <thread>

namespace data {

using OwnerPost = std::function<void(std::function<void()> work)>;

// Installed on the owner thread before any dataset opens; work may then be posted from any
// thread. An empty post removes it.
void setOwnerPost(OwnerPost post);
OwnerPost ownerPost();

// How a dataset starts its background thread: std::thread's own way, unless a test puts
// another in its place (one that fails, as a system that cannot start a thread does). Throws
// std::system_error when no thread could be started; an empty start restores std::thread's.
using ThreadStart = std::function<std::thread(std::function<void()> work)>;
void setThreadStart(ThreadStart start);
std::thread startThread(std::function<void()> work);

} // namespace data
