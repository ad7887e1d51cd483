#include "data/TDataSet.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "DisplayForm.h"
#include "EngineError.h"
#include "EngineReason.h"
#include "RowCache.h"
#include "TextCompare.h"
#include "data/EDatabaseError.h"
#include "data/OwnerThread.h"
#include "dbase/Table.h"

namespace data {

namespace {

// Row numbers are the platform's int. A table can count up to 2^32-1 records; the rows a
// dataset presents stop at INT_MAX (the live records after the INT_MAX-th cannot be reached),
// the file notice "rows-past-limit" says so when the table counts more records than that,
// and no row is added while INT_MAX are presented (its number would not fit).
int clampedCount(std::uint32_t count) { return static_cast<int>(std::min<std::uint32_t>(count, INT_MAX)); }

// The records whose flags one read of the engine's live set takes.
constexpr std::uint32_t kOneBlock = 4096;

// The table counts more records than row numbers reach.
Reason rowsPastLimit(std::uint32_t records)
{
    const std::vector<std::string> details{std::to_string(records), std::to_string(INT_MAX)};
    return reasonOf(dbase::ReasonId::RowsPastLimit, details,
                    dbase::englishText(dbase::ReasonId::RowsPastLimit, details));
}

// Work for a cursor's dataset on the owner thread, done only if that cursor still lives.
template <class F> void postToDataSet(const OwnerPost& post, const std::weak_ptr<TDataSet*>& owner, F work)
{
    post([owner, work = std::move(work)] {
        if (auto dataSet = owner.lock())
            work(**dataSet);
    });
}

} // namespace

struct TDataSet::Cursor {
    ~Cursor() { stopPass(); }

    std::unique_ptr<dbase::Table> table;
    int current = -1; // live index of the current record; -1 when there is none
    // The current record is the first live one, not found yet: the background pass is still
    // reading the flags of a table whose first records are deleted. Every call that needs it
    // to exist finds it first (confirmCurrent); painting and the pass's notices do not.
    bool currentPending = false;
    // A paint asked for a row not found yet: the next notice of the pass repaints.
    mutable bool missed = false;
    // Rows of the table the dataset presents: its count once known, else the estimate as
    // last told to the observers. Changed on the owner thread only.
    int shown = 0;

    // The background pass over the records' flags, and what its notices need to reach the
    // dataset on the owner thread: posted work finds the dataset only while the cursor lives.
    OwnerPost post;
    std::shared_ptr<TDataSet*> owner;
    std::atomic<bool> stop{false};
    std::thread pass;
    bool passStarted = false;

    void stopPass()
    {
        stop.store(true);
        if (pass.joinable())
            pass.join();
    }

    // While editing or inserting.
    std::optional<dbase::RecordEdit> edit;
    std::uint32_t editPhysical = 0;
    bool modified = false;
    int insertRow = -1; // the new row's place among the rows a grid shows

    mutable RowCache cache;
    mutable dbase::Cell scratch; // the edit buffer's cell last asked for

    int liveCount() const { return shown; }

    // The record as last read (reading it when it is not cached); nullptr when unreadable,
    // or past the last record. Without wait, for a paint: only among the rows found so far,
    // reading no flag.
    CachedRow* row(int liveIndex, bool wait = true) const
    {
        std::optional<std::uint32_t> found;
        if (wait) {
            found = table->findLive(static_cast<std::uint32_t>(liveIndex));
        } else {
            bool pending = false;
            found = table->findLiveKnown(static_cast<std::uint32_t>(liveIndex), pending);
            missed = missed || pending;
        }
        if (!found)
            return nullptr;
        const std::uint32_t physical = *found;
        if (CachedRow* cached = cache.find(physical))
            return cached;
        auto bytes = table->readRecord(physical);
        if (!bytes)
            return nullptr;
        return &cache.put(physical, std::move(*bytes), table->fields().size());
    }

    // After a refusal that says the file moved on: show the record as it is now.
    void refresh(std::uint32_t physical)
    {
        cache.drop(physical);
        if (auto bytes = table->readRecordNow(physical))
            cache.put(physical, std::move(*bytes), table->fields().size());
    }

    dbase::Cell editCell(int field) const
    {
        for (const auto& [index, text] : edit->memos)
            if (index == static_cast<std::size_t>(field)) {
                dbase::Cell cell;
                cell.state = text.empty() ? dbase::CellState::Null : dbase::CellState::Value;
                cell.text = text;
                return cell;
            }
        return table->decode(edit->bytes, static_cast<std::size_t>(field));
    }
};

namespace {

TFieldType fieldTypeOf(dbase::FieldType type)
{
    switch (type) {
    case dbase::FieldType::Character:
        return TFieldType::ftString;
    case dbase::FieldType::Numeric:
        return TFieldType::ftBCD;
    case dbase::FieldType::Float:
        return TFieldType::ftFloat;
    case dbase::FieldType::Date:
        return TFieldType::ftDate;
    case dbase::FieldType::Logical:
        return TFieldType::ftBoolean;
    case dbase::FieldType::Memo:
        return TFieldType::ftMemo;
    case dbase::FieldType::Binary:
    case dbase::FieldType::General:
        return TFieldType::ftBlob;
    case dbase::FieldType::Unknown:
        break;
    }
    return TFieldType::ftUnknown;
}

bool hasSize(TFieldType type)
{
    return type == TFieldType::ftString || type == TFieldType::ftBCD || type == TFieldType::ftFloat ||
           type == TFieldType::ftUnknown;
}

} // namespace

TDataSet::TDataSet() = default;

TDataSet::~TDataSet()
{
    const std::vector<DataSetObserver*> observers = m_observers;
    m_observers.clear();
    for (DataSetObserver* observer : observers)
        observer->sourceDestroyed();
}

template <class F> void TDataSet::notify(F&& call)
{
    // An observer may add or remove observers while it is told.
    const std::vector<DataSetObserver*> observers = m_observers;
    for (DataSetObserver* observer : observers)
        if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end())
            call(*observer);
}

void TDataSet::addObserver(DataSetObserver* observer)
{
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void TDataSet::removeObserver(DataSetObserver* observer)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

void TDataSet::Open()
{
    if (Active())
        return;
    std::unique_ptr<dbase::Table> table = openTable();
    auto cursor = std::make_unique<Cursor>();
    cursor->table = std::move(table);
    std::vector<std::unique_ptr<TField>> fields;
    const auto& defs = cursor->table->fields();
    for (std::size_t i = 0; i < defs.size(); ++i) {
        const dbase::Field& def = defs[i];
        const TFieldType type = fieldTypeOf(def.type);
        const bool readOnly = cursor->table->readOnly() || type == TFieldType::ftBlob || type == TFieldType::ftUnknown;
        fields.push_back(std::make_unique<TField>(*this, static_cast<int>(i), widen(def.name), type,
                                                  hasSize(type) ? static_cast<int>(def.length) : 0, def.decimals,
                                                  readOnly));
    }
    cursor->post = ownerPost();
    if (!cursor->post) {
        cursor->table->liveCount(); // no pass to count the rest: counted now
        if (auto error = cursor->table->liveScanError())
            throwReadError(*error);
    } else if (cursor->table->recordCount() <= kOneBlock) {
        cursor->table->liveCount(); // a small table: its rows exact from the start
    }
    // On a larger table nothing more is read: the first records' flags came with the
    // header. When they are all deleted, the rows appear as the pass finds them, the first
    // one current.
    bool pending = false;
    const bool first = cursor->table->findLiveKnown(0, pending).has_value();
    cursor->current = first || pending ? 0 : -1;
    cursor->currentPending = pending;
    cursor->shown =
        clampedCount(cursor->table->liveCountKnown() ? cursor->table->liveCount() : cursor->table->liveCountEstimate());
    cursor->owner = std::make_shared<TDataSet*>(this);
    m_cursor = std::move(cursor);
    m_fields = std::move(fields);
    m_state = TDataSetState::dsBrowse;
    m_bof = true;
    m_eof = m_cursor->current < 0;
    notify([](DataSetObserver& o) { o.activeChanged(); });
    if (m_cursor && m_cursor->post && !m_cursor->table->liveCountKnown()) {
        // After what the open shows has been painted: the pass does not compete with it.
        postToDataSet(m_cursor->post, m_cursor->owner, [](TDataSet& dataSet) {
            try {
                dataSet.startPass();
            } catch (...) {
                dataSet.passFailed(std::current_exception());
            }
        });
    }
}

void TDataSet::startPass()
{
    Cursor& c = *m_cursor;
    if (c.passStarted)
        return;
    c.passStarted = true;
    const dbase::Table* table = c.table.get();
    std::weak_ptr<TDataSet*> owner = c.owner;
    const OwnerPost post = c.post;
    const auto tell = [post, owner] { postToDataSet(post, owner, [](TDataSet& dataSet) { dataSet.settleCount(); }); };
    const auto work = [table, tell, post, owner, &stop = c.stop] {
        // Nothing may leave this thread: what it throws goes to the owner thread's report.
        try {
            using Clock = std::chrono::steady_clock;
            auto told = Clock::now();
            bool pending = false;
            // A table whose first records are deleted shows its first rows as soon as found.
            bool firstFound = table->findLiveKnown(0, pending) || !pending;
            while (!stop.load(std::memory_order_relaxed) && table->scanLive()) {
                if (!firstFound && (table->findLiveKnown(0, pending) || !pending)) {
                    firstFound = true;
                    told = Clock::now();
                    tell();
                } else if (Clock::now() - told > std::chrono::milliseconds(100)) {
                    told = Clock::now();
                    tell();
                }
            }
            if (!stop.load())
                tell();
        } catch (...) {
            try {
                postToDataSet(post, owner,
                              [error = std::current_exception()](TDataSet& dataSet) { dataSet.passFailed(error); });
            } catch (...) {
                // Not even that could be handed over: the pass ends, and the rows it did not
                // reach are read when a call needs them.
            }
        }
    };
    try {
        c.pass = startThread(work);
    } catch (const std::system_error&) {
        // No thread to be had: the same pass on this thread, a step at a time.
        passStep();
    }
}

void TDataSet::passStep()
{
    if (!Active())
        return;
    Cursor& c = *m_cursor;
    constexpr int kBlocksAStep = 4; // 16,384 records: a millisecond or so
    bool more = true;
    try {
        for (int i = 0; i < kBlocksAStep && more; ++i)
            more = c.table->scanLive();
    } catch (...) {
        passFailed(std::current_exception());
        return;
    }
    settleCount();
    if (!more || !Active())
        return;
    postToDataSet(m_cursor->post, m_cursor->owner, [](TDataSet& dataSet) { dataSet.passStep(); });
}

void TDataSet::passFailed(std::exception_ptr error)
{
    if (!Active())
        return;
    settleCount();
    notify([&error](DataSetObserver& o) { o.backgroundFailed(error); });
}

void TDataSet::settleCount()
{
    if (!Active())
        return;
    Cursor& c = *m_cursor;
    const dbase::Table& t = *c.table;
    const int count = clampedCount(t.liveCountKnown() ? t.liveCount() : t.liveCountEstimate());
    bool emptied = false;
    if (c.currentPending) {
        bool pending = false;
        const bool found = t.findLiveKnown(static_cast<std::uint32_t>(c.current), pending).has_value();
        if (!pending) {
            c.currentPending = false;
            if (!found) { // every record is deleted: there is no current one
                c.current = -1;
                emptied = true;
                if (m_state == TDataSetState::dsBrowse)
                    m_bof = m_eof = true;
            }
        }
    }
    const bool missed = std::exchange(c.missed, false);
    if (count == c.shown && !missed && !emptied)
        return;
    c.shown = count;
    // Also when only rows shown empty were found: they are painted afresh.
    notify([](DataSetObserver& o) { o.rowCountSettled(); });
    if (emptied)
        notify([](DataSetObserver& o) { o.dataSetScrolled(-1); });
}

void TDataSet::confirmCurrent() const
{
    if (!Active() || !m_cursor->currentPending)
        return;
    Cursor& c = *m_cursor;
    if (c.table->findLive(static_cast<std::uint32_t>(c.current))) {
        c.currentPending = false;
        return;
    }
    if (auto error = c.table->liveScanError())
        throwReadError(*error);
    // Looking for it has counted every record: there is none.
    const_cast<TDataSet*>(this)->settleCount();
}

void TDataSet::checkLiveScan() const
{
    if (auto error = m_cursor->table->liveScanError())
        throwReadError(*error);
}

void TDataSet::Close()
{
    if (!Active())
        return;
    // Closing never posts: a pending edit is dropped, as the caller asked.
    m_state = TDataSetState::dsInactive;
    m_cursor.reset();
    m_fields.clear();
    m_bof = m_eof = true;
    notify([](DataSetObserver& o) { o.activeChanged(); });
}

TField& TDataSet::Fields(int index)
{
    checkActive();
    if (index < 0 || index >= FieldCount())
        throw EDatabaseError(DataError::FieldNotFound, {widen(std::to_string(index))},
                             "There is no field number " + std::to_string(index) + ".");
    return *m_fields[static_cast<std::size_t>(index)];
}

const TField& TDataSet::Fields(int index) const { return const_cast<TDataSet*>(this)->Fields(index); }

TField* TDataSet::FindField(const WideString& name)
{
    for (const auto& field : m_fields)
        if (equalsIgnoringCase(field->FieldName(), name))
            return field.get();
    return nullptr;
}

TField& TDataSet::FieldByName(const WideString& name)
{
    if (TField* field = FindField(name))
        return *field;
    throw EDatabaseError(DataError::FieldNotFound, {name}, "The field \"" + narrow(name) + "\" does not exist.");
}

void TDataSet::checkActive() const
{
    if (!Active())
        throw EDatabaseError(DataError::NotActive, {}, "The dataset is not open.");
}

void TDataSet::checkWritable() const
{
    if (m_cursor->table->readOnly()) {
        const auto& why = m_cursor->table->readOnlyReasons();
        std::vector<Reason> reasons;
        for (const auto& r : why)
            reasons.push_back(reasonOf(r));
        throw EDatabaseError(DataError::ReadOnly, {}, "The table is read-only: " + dbase::joinReasons(why),
                             std::move(reasons));
    }
}

void TDataSet::setState(TDataSetState state)
{
    if (state == m_state)
        return;
    m_state = state;
    notify([](DataSetObserver& o) { o.stateChanged(); });
}

// ---- navigation -------------------------------------------------------------------------

int TDataSet::RecordCount() const
{
    if (!Active())
        return 0;
    const std::uint32_t count = m_cursor->table->liveCount();
    checkLiveScan(); // not a count that stops short of the records it could not read
    return clampedCount(count);
}

int TDataSet::RecNo() const
{
    confirmCurrent();
    return currentDisplayRow() + 1;
}

bool TDataSet::Bof() const
{
    confirmCurrent();
    return m_bof;
}

bool TDataSet::Eof() const
{
    confirmCurrent();
    return m_eof;
}

// The caller has checked that the dataset is open and left edit or insert state.
void TDataSet::moveTo(int liveIndex, bool bof, bool eof)
{
    int count = m_cursor->liveCount();
    const int from = m_cursor->current;
    int to = count == 0 ? -1 : std::clamp(liveIndex, 0, count - 1);
    if (to >= 0 && !m_cursor->table->findLive(static_cast<std::uint32_t>(to))) {
        // The flags on the way could not be read: the cursor stays where it is.
        checkLiveScan();
        // Past the last record: looking for it has counted them all.
        settleCount();
        count = m_cursor->liveCount();
        to = count == 0 ? -1 : std::min(to, count - 1);
        eof = eof || to > from;
    }
    m_cursor->current = to;
    m_cursor->currentPending = false; // found, or none
    m_bof = bof || count == 0;
    m_eof = eof || count == 0;
    if (to != from)
        notify([distance = to - from](DataSetObserver& o) { o.dataSetScrolled(distance); });
}

void TDataSet::setRecNo(int recNo)
{
    checkActive();
    CheckBrowseMode();
    moveTo(recNo - 1, false, false);
}

void TDataSet::First()
{
    checkActive();
    CheckBrowseMode();
    moveTo(0, true, false);
}

void TDataSet::Last()
{
    checkActive();
    CheckBrowseMode();
    moveTo(INT_MAX, false, true);
}

void TDataSet::Next() { MoveBy(1); }

void TDataSet::Prior() { MoveBy(-1); }

int TDataSet::MoveBy(int distance)
{
    checkActive();
    const bool inserting = m_state == TDataSetState::dsInsert;
    const int insertRow = m_cursor->insertRow;
    const int countBefore = m_cursor->liveCount();
    CheckBrowseMode();
    const int count = m_cursor->liveCount();
    int from = m_cursor->current;
    long long wanted = static_cast<long long>(from) + distance;
    if (inserting && count == countBefore) {
        // An untouched new row was dropped: the move counts from where it stood among the
        // rows, so moving down from it lands on the row that was shown below it.
        from = insertRow;
        wanted = static_cast<long long>(insertRow) + distance - (distance > 0 ? 1 : 0);
    }
    const bool before = count == 0 || wanted < 0;
    const bool after = count == 0 || wanted > count - 1;
    const int to = count == 0 ? -1 : static_cast<int>(std::clamp<long long>(wanted, 0, count - 1));
    moveTo(to, distance < 0 && before, distance > 0 && after);
    return to - from;
}

// ---- editing ----------------------------------------------------------------------------

bool TDataSet::Modified() const
{
    return (m_state == TDataSetState::dsEdit || m_state == TDataSetState::dsInsert) && m_cursor->modified;
}

bool TDataSet::CanModify() const { return Active() && !m_cursor->table->readOnly(); }

WideString joinReasons(const std::vector<ReadOnlyReason>& reasons, std::optional<ReadOnlyKind> only)
{
    WideString text;
    for (const auto& r : reasons) {
        if (only && r.kind != *only)
            continue;
        if (!text.empty())
            text += u' ';
        text += r.text;
    }
    return text;
}

namespace {

// Each of the engine's items as the data layer's: its reason, and what else fill copies.
template <class Out, class In, class Fill> std::vector<Out> reasonsOf(const std::vector<In>& items, Fill fill)
{
    std::vector<Out> out;
    out.reserve(items.size());
    for (const In& item : items) {
        Out o;
        static_cast<Reason&>(o) = reasonOf(item.id, item.details, item.text);
        fill(item, o);
        out.push_back(std::move(o));
    }
    return out;
}

} // namespace

std::vector<ReadOnlyReason> TDataSet::readOnlyReasons() const
{
    if (!Active())
        return {};
    return reasonsOf<ReadOnlyReason>(m_cursor->table->readOnlyReasons(), [](const auto& why, ReadOnlyReason& r) {
        r.kind = why.kind() == dbase::ReadOnlyKind::Access ? ReadOnlyKind::Access : ReadOnlyKind::File;
    });
}

std::vector<FileNotice> TDataSet::fileNotices() const
{
    if (!Active())
        return {};
    auto notices = reasonsOf<FileNotice>(m_cursor->table->fileNotices(), [](const auto& found, FileNotice& n) {
        n.makesReadOnly = found.makesReadOnly;
    });
    if (const std::uint32_t records = m_cursor->table->recordCount(); records > std::uint32_t(INT_MAX))
        notices.push_back({rowsPastLimit(records), false});
    return notices;
}

void TDataSet::Edit()
{
    checkActive();
    if (m_state != TDataSetState::dsBrowse)
        return;
    confirmCurrent();
    if (m_cursor->current < 0)
        throw EDatabaseError(DataError::EmptyDataSet, {}, "There is no record to edit.");
    checkWritable();
    Cursor& c = *m_cursor;
    // The edit starts from the record as the file holds it now, so a change another program
    // made since it was shown is neither hidden nor overwritten by this edit.
    const std::uint32_t physical = c.table->physicalOf(static_cast<std::uint32_t>(c.current));
    // The record as the file holds it this moment: another program may have changed it since
    // it was shown.
    auto bytes = c.table->readRecordNow(physical);
    if (!bytes)
        throwRecordError(bytes.error());
    // Another program deleted it since it was read: a post would write the user's change
    // into a record no reader shows and report it saved.
    if (!bytes->empty() && (*bytes)[0] == '*')
        throw EDatabaseError(DataError::RecordUnavailable, {},
                             "The record was deleted by another user since it was read.");
    const CachedRow* shown = c.cache.find(physical);
    const bool changedUnder = !shown || shown->bytes != *bytes;
    if (changedUnder)
        c.cache.put(physical, *bytes, m_fields.size());
    c.edit = c.table->editOf(std::move(*bytes));
    c.editPhysical = physical;
    c.modified = false;
    setState(TDataSetState::dsEdit);
    if (changedUnder)
        notify([](DataSetObserver& o) { o.recordChanged(nullptr); });
}

void TDataSet::Insert() { startInsert(false); }

void TDataSet::Append() { startInsert(true); }

void TDataSet::startInsert(bool atEnd)
{
    checkActive();
    checkWritable();
    CheckBrowseMode();
    Cursor& c = *m_cursor;
    if (atEnd) {
        c.table->liveCount(); // after the last record: all of them counted first
        checkLiveScan();
        settleCount();
    }
    if (c.liveCount() == INT_MAX) {
        // The new row's number, or the rows with it, would not fit.
        Reason reason = rowsPastLimit(c.table->recordCount());
        const std::string text = narrow(reason.text);
        throw EDatabaseError(DataError::ReadOnly, {}, "The table is read-only: " + text, {std::move(reason)});
    }
    c.edit = c.table->blankEdit();
    c.modified = false;
    c.insertRow = atEnd ? c.liveCount() : std::max(c.current, 0);
    m_bof = m_eof = false;
    m_state = TDataSetState::dsInsert; // before telling: observers count the new row
    notify([row = c.insertRow](DataSetObserver& o) { o.rowInserted(row); });
    notify([](DataSetObserver& o) { o.stateChanged(); });
}

void TDataSet::Post()
{
    checkActive();
    UpdateRecord();
    if (m_state == TDataSetState::dsBrowse)
        throw EDatabaseError(DataError::NotEditing, {}, "The dataset is not being edited.");
    Cursor& c = *m_cursor;
    if (m_state == TDataSetState::dsEdit) {
        if (c.modified) {
            // The engine works on a copy: a refused post leaves the buffer exactly as it was,
            // to be posted again or cancelled.
            dbase::RecordEdit attempt = *c.edit;
            if (auto written = c.table->update(c.editPhysical, attempt); !written) {
                c.refresh(c.editPhysical); // shown once the user cancels
                throwRecordError(written.error());
            }
        }
        c.cache.drop(c.editPhysical);
        c.edit.reset();
        c.modified = false;
        setState(TDataSetState::dsBrowse);
        notify([](DataSetObserver& o) { o.recordChanged(nullptr); });
        return;
    }
    // The new record joins the result set at its end, in file order: every record is
    // counted first, so that the end is where it lands.
    c.table->liveCount();
    checkLiveScan(); // the end is not known: nothing is written, the new row stays
    settleCount();
    dbase::RecordEdit attempt = *c.edit;
    auto physical = c.table->append(attempt);
    if (!physical)
        throwRecordError(physical.error());
    c.table->addLive(*physical);
    ++c.shown; // the new row was already among the rows shown
    const int from = c.insertRow;
    c.edit.reset();
    c.modified = false;
    c.insertRow = -1;
    c.current = c.liveCount() - 1;
    m_bof = m_eof = false;
    m_state = TDataSetState::dsBrowse;
    if (c.current != from)
        notify([from, to = c.current](DataSetObserver& o) { o.rowMoved(from, to); });
    notify([](DataSetObserver& o) { o.stateChanged(); });
    if (c.current != from)
        notify([distance = c.current - from](DataSetObserver& o) { o.dataSetScrolled(distance); });
}

void TDataSet::Cancel()
{
    if (m_state == TDataSetState::dsEdit) {
        m_cursor->edit.reset();
        m_cursor->modified = false;
        setState(TDataSetState::dsBrowse);
        notify([](DataSetObserver& o) { o.recordChanged(nullptr); });
    } else if (m_state == TDataSetState::dsInsert) {
        Cursor& c = *m_cursor;
        const int dropped = std::exchange(c.insertRow, -1);
        c.edit.reset();
        c.modified = false;
        m_bof = m_eof = c.current < 0;
        m_state = TDataSetState::dsBrowse;
        notify([dropped](DataSetObserver& o) { o.rowRemoved(dropped); });
        notify([](DataSetObserver& o) { o.stateChanged(); });
    }
}

void TDataSet::Delete()
{
    checkActive();
    if (m_state == TDataSetState::dsInsert) { // the new row is not in the file yet
        Cancel();
        return;
    }
    confirmCurrent();
    if (m_cursor->current < 0)
        throw EDatabaseError(DataError::EmptyDataSet, {}, "There is no record to delete.");
    checkWritable();
    Cancel();
    Cursor& c = *m_cursor;
    const std::uint32_t physical = c.table->physicalOf(static_cast<std::uint32_t>(c.current));
    const CachedRow* shown = c.row(c.current);
    if (!shown)
        throw EDatabaseError(DataError::RecordUnavailable, {}, "The record is no longer in the table file.");
    // Compared with the record as the user saw it: a record another program changed since is
    // not deleted unseen.
    if (auto marked = c.table->markDeleted(physical, shown->bytes); !marked) {
        c.refresh(physical);
        notify([](DataSetObserver& o) { o.recordChanged(nullptr); });
        throwRecordError(marked.error());
    }
    c.cache.drop(physical);
    const int removed = c.current;
    c.table->forgetLive(static_cast<std::uint32_t>(c.current));
    --c.shown;
    const int count = c.liveCount();
    if (c.current >= count)
        c.current = count - 1;
    m_bof = count == 0 || c.current == 0;
    m_eof = count == 0;
    notify([removed](DataSetObserver& o) { o.rowRemoved(removed); });
}

void TDataSet::UpdateRecord()
{
    if (Active())
        notify([](DataSetObserver& o) { o.updateData(); });
}

void TDataSet::CheckBrowseMode()
{
    if (m_state != TDataSetState::dsEdit && m_state != TDataSetState::dsInsert)
        return;
    UpdateRecord();
    if (m_state == TDataSetState::dsEdit || m_state == TDataSetState::dsInsert) {
        if (m_cursor->modified)
            Post();
        else
            Cancel();
    }
}

// ---- cells ------------------------------------------------------------------------------

int TDataSet::displayRowCount() const
{
    if (!Active())
        return 0;
    return m_cursor->liveCount() + (m_state == TDataSetState::dsInsert ? 1 : 0);
}

int TDataSet::currentDisplayRow() const
{
    if (!Active())
        return -1;
    return m_state == TDataSetState::dsInsert ? m_cursor->insertRow : m_cursor->current;
}

const dbase::Cell& TDataSet::cellAt(int displayRow, int field, bool wait) const
{
    static const dbase::Cell none;
    if (!Active() || field < 0 || field >= FieldCount() || displayRow < 0 || displayRow >= displayRowCount())
        return none;
    const Cursor& c = *m_cursor;
    if (m_state != TDataSetState::dsBrowse && displayRow == currentDisplayRow()) {
        c.scratch = c.editCell(field);
        return c.scratch;
    }
    int live = displayRow;
    if (m_state == TDataSetState::dsInsert && displayRow > c.insertRow)
        --live;
    CachedRow* row = c.row(live, wait);
    if (!row)
        return none;
    auto& cell = row->cells[static_cast<std::size_t>(field)];
    if (!cell)
        cell = c.table->decode(row->bytes, static_cast<std::size_t>(field));
    return *cell;
}

const dbase::Cell& TDataSet::currentCell(int field) const { return cellAt(currentDisplayRow(), field, true); }

TFieldType TDataSet::typeOf(int field) const
{
    return field >= 0 && field < FieldCount() ? m_fields[static_cast<std::size_t>(field)]->DataType()
                                              : TFieldType::ftUnknown;
}

WideString TDataSet::displayTextAt(int displayRow, int field) const
{
    return displayForm(typeOf(field), cellAt(displayRow, field));
}

WideString TDataSet::displayTextAt(int displayRow, int field, std::size_t maxBytes, ReasonId* problem) const
{
    const dbase::Cell& cell = cellAt(displayRow, field);
    if (problem != nullptr)
        *problem = reasonIdOf(cell.problem);
    std::string_view text = cell.text;
    if (text.size() <= maxBytes)
        return displayForm(typeOf(field), cell);
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end; // not inside a character
    WideString shown = widen(text.substr(0, end));
    shown += u'\u2026';
    return shown;
}

bool TDataSet::isValidAt(int displayRow, int field) const
{
    return cellAt(displayRow, field).state != dbase::CellState::Invalid;
}

ReasonId TDataSet::problemAt(int displayRow, int field) const { return reasonIdOf(cellAt(displayRow, field).problem); }

void TDataSet::checkAssignable(int field) const
{
    checkActive();
    const TField& f = *m_fields[static_cast<std::size_t>(field)];
    const auto refuse = [&f](ReasonId id, const std::string& reason) {
        throw EDatabaseError(DataError::ReadOnly, {}, "The field is read-only: " + reason,
                             {Reason{id, {f.FieldName()}, widen(reason)}}, f.FieldName());
    };
    if (f.ReadOnly()) {
        checkWritable();
        refuse(ReasonId::FieldNotEditable,
               "the field " + narrow(f.FieldName()) + " holds binary or unknown data and cannot be edited here");
    }
    // What an editor would start from is a marker or a cut-off text: posting it back would
    // replace the stored value with less than it holds.
    if (currentCell(field).problem != dbase::ReasonId::None)
        refuse(ReasonId::ValueNotReadInFull,
               "the field " + narrow(f.FieldName()) +
                   " of this record could not be read in full, so it cannot be changed here");
}

dbase::RecordEdit TDataSet::withValue(int field, const WideString& value) const
{
    const TField& f = *m_fields[static_cast<std::size_t>(field)];
    const Cursor& c = *m_cursor;
    const std::string text = narrow(value);
    dbase::RecordEdit changed = c.edit ? *c.edit : c.table->blankEdit();
    auto set = c.table->setCell(changed, static_cast<std::size_t>(field),
                                value.empty() ? std::nullopt : std::optional<std::string_view>(text));
    if (!set) {
        dbase::Error error = set.error();
        if (error.field.empty())
            error.field = narrow(f.FieldName());
        if (error.code != dbase::ErrorCode::ValueRefused && error.code != dbase::ErrorCode::ReadOnly)
            error.code = dbase::ErrorCode::ValueRefused;
        throwRecordError(error);
    }
    return changed;
}

void TDataSet::assignField(int field, const WideString& value)
{
    checkActive();
    if (m_state != TDataSetState::dsEdit && m_state != TDataSetState::dsInsert)
        throw EDatabaseError(DataError::NotEditing, {},
                             "The dataset is not being edited: put it in edit or insert state "
                             "before assigning a value.");
    checkAssignable(field);
    dbase::RecordEdit changed = withValue(field, value);
    Cursor& c = *m_cursor;
    c.edit = std::move(changed);
    c.modified = true;
    const TField& f = *m_fields[static_cast<std::size_t>(field)];
    notify([&f](DataSetObserver& o) { o.recordChanged(&f); });
}

void TDataSet::checkValue(int field, const WideString& value) const
{
    checkActive();
    checkAssignable(field);
    withValue(field, value);
}

int TDataSet::textBytes(const WideString& text) const
{
    if (!Active())
        return static_cast<int>(narrow(text).size());
    const dbase::CodePage& page = m_cursor->table->codePage();
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == u' ')
        --end;
    const std::u16string_view shown(text.data(), end);
    if (auto bytes = page.encode(narrow(shown)))
        return static_cast<int>(bytes->size());
    // Character by character, so that one the page cannot hold does not hide the others.
    std::size_t count = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const std::size_t length = (shown[i] >= 0xD800 && shown[i] < 0xDC00 && i + 1 < shown.size()) ? 2 : 1;
        auto bytes = page.encode(narrow(shown.substr(i, length)));
        count += bytes ? bytes->size() : 1;
        i += length - 1;
    }
    return static_cast<int>(count);
}

} // namespace data
