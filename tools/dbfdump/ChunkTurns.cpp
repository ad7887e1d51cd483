#include "ChunkTurns.h"

#include <algorithm>

namespace dbfdump {

namespace {

dbase::Error writeFailed()
{
    return dbase::makeError(dbase::ErrorCode::Io, dbase::ReasonId::OsIoError, "Writing the output failed.",
                            {"(output)"});
}

} // namespace

ChunkTurns::ChunkTurns(Sink sink, void* context, unsigned threads, std::uint32_t chunks, std::size_t windowBytes)
    : m_sink(sink)
    , m_context(context)
    , m_chunks(chunks)
    , m_windowBytes(windowBytes)
    , m_slots(std::max(threads * 2, 32u))
    , m_waiters(threads)
{
}

void ChunkTurns::Wakes::notify()
{
    for (Waiter* w : list)
        w->wake.notify_one();
    list.clear();
}

void ChunkTurns::wait(unsigned thread, Wait what, std::uint32_t chunk, std::size_t need, Lock& lock)
{
    Waiter& w = m_waiters[thread];
    w.what = what;
    w.chunk = chunk;
    w.need = need;
    w.woken = false;
    ++m_waiting;
    while (!w.woken)
        w.wake.wait(lock);
    --m_waiting;
    w.what = Wait::None;
}

void ChunkTurns::wakeWaiter(Waiter& w, Wakes& wakes)
{
    w.woken = true;
    w.what = Wait::None; // woken once: not a candidate for another wake before it runs
    wakes.list.push_back(&w);
}

// The waiters for room, oldest chunk first, while the pieces they hold fit.
void ChunkTurns::wakeForRoom(Wakes& wakes)
{
    if (m_waiting == 0)
        return;
    std::size_t room = m_kept < m_windowBytes ? m_windowBytes - m_kept : 0;
    for (;;) {
        Waiter* oldest = nullptr;
        for (Waiter& w : m_waiters)
            if (w.what == Wait::Room && (!oldest || w.chunk < oldest->chunk))
                oldest = &w;
        if (!oldest || oldest->need > room)
            return;
        room -= oldest->need;
        wakeWaiter(*oldest, wakes);
    }
}

// One waiter for a slot, when a chunk may be handed out.
void ChunkTurns::wakeForSlot(Wakes& wakes)
{
    if (m_waiting == 0 || m_next >= m_chunks || m_next >= m_turn + m_slots.size())
        return;
    for (Waiter& w : m_waiters)
        if (w.what == Wait::Slot) {
            wakeWaiter(w, wakes);
            return;
        }
}

// The thread of the turn's chunk, when it waits for room: it writes now instead.
void ChunkTurns::wakeTurn(Wakes& wakes)
{
    if (m_waiting == 0)
        return;
    for (Waiter& w : m_waiters)
        if (w.what == Wait::Room && w.chunk == m_turn) {
            wakeWaiter(w, wakes);
            return;
        }
}

void ChunkTurns::failWith(dbase::Error error, Wakes& wakes)
{
    if (!m_failure)
        m_failure = std::move(error);
    m_stop = true;
    for (Waiter& w : m_waiters)
        if (w.what != Wait::None)
            wakeWaiter(w, wakes);
}

std::optional<std::uint32_t> ChunkTurns::take(unsigned thread)
{
    Lock lock(m_mutex);
    while (!m_stop && m_next < m_chunks && m_next >= m_turn + m_slots.size())
        wait(thread, Wait::Slot, 0, 0, lock);
    if (m_stop || m_next >= m_chunks)
        return std::nullopt;
    const std::uint32_t chunk = m_next++;
    Wakes wakes;
    if (m_next == m_chunks) {
        // The last chunk is out: threads still waiting for one (another took the slot they
        // were woken for) end now.
        for (Waiter& w : m_waiters)
            if (w.what == Wait::Slot)
                wakeWaiter(w, wakes);
    } else {
        // Another thread waiting for a slot may take the next one, if it is free too.
        wakeForSlot(wakes);
    }
    lock.unlock();
    wakes.notify();
    return chunk;
}

// Writes the pieces kept in slot, outside the lock; only the turn's holder calls it.
bool ChunkTurns::writeKept(Slot& slot, Lock& lock, Wakes& wakes)
{
    std::vector<dbase::ScanText> pieces = std::move(slot.pieces);
    slot.pieces.clear();
    for (const auto& p : pieces)
        m_kept -= p.size();
    wakeForRoom(wakes);
    lock.unlock();
    wakes.notify();
    bool ok = true;
    for (auto& p : pieces)
        if (ok && !m_sink(m_context, p.view()))
            ok = false;
    lock.lock();
    for (auto& p : pieces) {
        p.clear();
        if (p.capacity() <= kKeepCapacity && m_spare.size() < m_slots.size())
            m_spare.push_back(std::move(p));
    }
    if (!ok)
        failWith(writeFailed(), wakes);
    return ok && !m_stop;
}

// The turn's chunk is written: hands the turn on, writing the finished chunks after it.
void ChunkTurns::passTurn(Lock& lock, Wakes& wakes)
{
    for (;;) {
        slotOf(m_turn) = Slot{};
        ++m_turn;
        wakeForSlot(wakes);
        if (m_turn >= m_chunks || m_stop)
            return;
        Slot& s = slotOf(m_turn);
        if (!s.done) {
            wakeTurn(wakes); // its thread writes it
            return;
        }
        if (!s.pieces.empty() && !writeKept(s, lock, wakes))
            return;
        if (s.error) {
            failWith(*s.error, wakes);
            return;
        }
    }
}

bool ChunkTurns::put(unsigned thread, std::uint32_t chunk, dbase::ScanText& text)
{
    if (text.empty())
        return true;
    Lock lock(m_mutex);
    Wakes wakes;
    Slot& s = slotOf(chunk);
    for (;;) {
        if (m_stop)
            break;
        if (chunk == m_turn) {
            if (!s.pieces.empty() && !writeKept(s, lock, wakes))
                break;
            lock.unlock();
            wakes.notify();
            const bool ok = m_sink(m_context, text.view());
            if (text.capacity() > kKeepCapacity)
                text.release(); // after a memo at its limit
            else
                text.clear();
            if (ok)
                return true;
            lock.lock();
            failWith(writeFailed(), wakes);
            break;
        }
        if (m_kept + text.size() <= m_windowBytes) {
            m_kept += text.size();
            s.pieces.push_back(std::move(text));
            text = dbase::ScanText();
            if (!m_spare.empty()) {
                text = std::move(m_spare.back());
                m_spare.pop_back();
            }
            return true;
        }
        wait(thread, Wait::Room, chunk, text.size(), lock);
    }
    lock.unlock();
    wakes.notify();
    return false;
}

void ChunkTurns::finish(std::uint32_t chunk, std::optional<dbase::Error> error)
{
    Lock lock(m_mutex);
    Wakes wakes;
    Slot& s = slotOf(chunk);
    if (m_stop) {
        // nothing more is written
    } else if (chunk != m_turn) {
        s.error = std::move(error);
        s.done = true;
    } else if (s.pieces.empty() || writeKept(s, lock, wakes)) {
        if (error)
            failWith(std::move(*error), wakes);
        else
            passTurn(lock, wakes);
    }
    lock.unlock();
    wakes.notify();
}

} // namespace dbfdump
