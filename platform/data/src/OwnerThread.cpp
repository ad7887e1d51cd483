/*
 * Holds two process-wide hooks: the post that hands work to the owner thread, and an optional
 * replacement for starting a thread.
 */
#include "data/OwnerThread.h"

#include <mutex>

namespace data {

namespace {

std::mutex& postLock()
{
    static std::mutex lock;
    return lock;
}

OwnerPost& installed()
{
    static OwnerPost post;
    return post;
}

} // namespace

void setOwnerPost(OwnerPost post)
{
    const std::lock_guard lock(postLock());
    installed() = std::move(post);
}

// Returns a copy taken under the lock, so the caller runs it with the lock already released.
OwnerPost ownerPost()
{
    const std::lock_guard lock(postLock());
    return installed();
}

namespace {

ThreadStart& threadStart()
{
    static ThreadStart start;
    return start;
}

} // namespace

void setThreadStart(ThreadStart start) { threadStart() = std::move(start); }

std::thread startThread(std::function<void()> work)
{
    if (threadStart())
        return threadStart()(std::move(work));
    return std::thread(std::move(work));
}

} // namespace data
