#pragma once
// The text of numbered chunks, made on several threads at once, written in chunk order.
//
// The thread on the oldest chunk not yet written (the turn) writes its text itself as it goes;
// a thread ahead of the turn keeps its chunk's pieces in the chunk's slot and, once the chunk
// is done, takes another. The thread that ends the turn's chunk writes the finished chunks
// after it and hands the turn on. A thread waits only while the chunks in flight fill the
// window of slots or the pieces kept hold windowBytes (the turn's chunk never waits), and each
// change wakes only a thread it lets go on, each waiter on its own condition: the thread whose
// chunk became the turn, one thread for a slot that came free, the waiters (oldest chunk
// first) whose pieces the freed bytes take. On a loaded machine a woken thread may wait long
// for a CPU, so waking the others too would only add their wake-ups to everybody's work.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "dbase/Error.h"
#include "dbase/TableScan.h"

namespace dbfdump {

class ChunkTurns {
public:
    // A sink takes text in order and says whether it was written.
    using Sink = bool (*)(void* context, std::string_view text);

    ChunkTurns(Sink sink, void* context, unsigned threads, std::uint32_t chunks, std::size_t windowBytes);

    // The next chunk for thread `thread` (waiting for a free slot), or nullopt when none is
    // left or the dump stopped.
    std::optional<std::uint32_t> take(unsigned thread);
    // Hands on a piece of chunk's text: written now when chunk is the turn, else kept. text is
    // left empty (with storage for the next piece). False when the dump stopped.
    bool put(unsigned thread, std::uint32_t chunk, dbase::ScanText& text);
    // The chunk is complete, or failed with error (reported once the turn reaches it, so the
    // error named is the first in the table's order).
    void finish(std::uint32_t chunk, std::optional<dbase::Error> error);

    // The first failure, once every thread is done.
    const std::optional<dbase::Error>& failure() const { return m_failure; }

    // Bytes kept for pieces that passed this, once written, are given back.
    static constexpr std::size_t kKeepCapacity = 2 << 20;

private:
    struct Slot {
        std::vector<dbase::ScanText> pieces;
        bool done = false;
        std::optional<dbase::Error> error;
    };
    enum class Wait { None, Slot, Room };
    struct Waiter {
        std::condition_variable wake;
        Wait what = Wait::None;
        std::uint32_t chunk = 0;
        std::size_t need = 0;
        bool woken = false;
    };
    // Waiters to notify once the lock is let go, so that they do not wake into a held lock.
    struct Wakes {
        std::vector<Waiter*> list;
        void notify();
    };
    using Lock = std::unique_lock<std::mutex>;

    void wait(unsigned thread, Wait what, std::uint32_t chunk, std::size_t need, Lock& lock);
    void wakeWaiter(Waiter& w, Wakes& wakes);
    void wakeForRoom(Wakes& wakes);
    void wakeForSlot(Wakes& wakes);
    void wakeTurn(Wakes& wakes);
    void failWith(dbase::Error error, Wakes& wakes);
    bool writeKept(Slot& slot, Lock& lock, Wakes& wakes);
    void passTurn(Lock& lock, Wakes& wakes);
    Slot& slotOf(std::uint32_t chunk) { return m_slots[chunk % m_slots.size()]; }

    Sink m_sink;
    void* m_context;
    const std::uint32_t m_chunks;
    const std::size_t m_windowBytes;
    std::mutex m_mutex;
    std::vector<Slot> m_slots;
    std::vector<Waiter> m_waiters; // one a thread
    std::uint32_t m_next = 0;      // next chunk to hand out
    std::uint32_t m_turn = 0;      // oldest chunk not yet written
    std::size_t m_kept = 0;        // bytes of the pieces in the slots
    unsigned m_waiting = 0;
    bool m_stop = false;
    std::optional<dbase::Error> m_failure;
    // Pieces written, for the next ones kept: fresh storage for every piece would cost the
    // pages' first touch again and again.
    std::vector<dbase::ScanText> m_spare;
};

} // namespace dbfdump
