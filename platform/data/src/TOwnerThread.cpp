/*
 * Holds two process-wide hooks, one for posting to an owner and one for starting threads, each in
 * a function-local static built on first use.
 */
#include "data/TOwnerThread.h"

#include <mutex>

namespace data {

namespace {

std::mutex& postLock()
{
    static std::mutex lock;
    return lock;
}

TOwnerPost& installed()
{
    static TOwnerPost post;
    return post;
}

} // namespace

void setOwnerPost(TOwnerPost post)
{
    const std::lock_guard lock(postLock());
    installed() = std::move(post);
}

TOwnerPost ownerPost()
{
    // The return value is copied under the lock, so a later setOwnerPost() does not change what
    // the caller holds.
    const std::lock_guard lock(postLock());
    return installed();
}

namespace {

TThreadStart& threadStart()
{
    static TThreadStart start;
    return start;
}

} // namespace

void setThreadStart(TThreadStart start)
{
    threadStart() = std::move(start);
}

std::thread startThread(std::function<void()> work)
{
    if (threadStart())
        return threadStart()(std::move(work));
    return std::thread(std::move(work));
}

} // namespace data
