/*
 * Keeps one shared callable behind a mutex; readers receive a copy, so they can call it without
 * holding the lock.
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
    const std::lock_guard lock(postLock());
    return installed();
}

} // namespace data
