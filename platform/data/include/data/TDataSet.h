#pragma once
// A dataset over an open dBASE table: the records not marked deleted, a current record,
// and the browse / edit / insert states through which a record is changed and posted.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "data/EDatabaseError.h"
#include "data/Reason.h"
#include "data/TField.h"
#include "data/WideString.h"

// The engine's types the dataset keeps behind its private parts; none of them is in its
// interface but the table its subclasses open.
namespace dbase {
struct Cell;
struct RecordEdit;
class Table;
} // namespace dbase

namespace data {

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// Whether a table is read-only because of how it was opened or who may write it (Access),
// or because of something about the file itself (File).
enum class ReadOnlyKind { Access, File };

// One reason why the data cannot be changed: its id, the values it names and the English
// sentence, and its kind.
struct ReadOnlyReason : Reason {
    ReadOnlyKind kind = ReadOnlyKind::File;
};

// The English sentences of the reasons (of one kind only, when given), joined by a space.
WideString joinReasons(const std::vector<ReadOnlyReason>& reasons, std::optional<ReadOnlyKind> only = std::nullopt);

// Something the user should know about the table's file as soon as it opens: a reason it
// cannot be changed, or a warning that leaves it writable.
struct FileNotice : Reason {
    bool makesReadOnly = true;
};

// What a data source forwards to its bound controls.
class DataSetObserver {
public:
    virtual ~DataSetObserver() = default;
    virtual void activeChanged() { }  // opened or closed
    virtual void dataSetChanged() { } // rows added, removed or reloaded
    // One row of those a grid shows (see displayRowCount) came, went or moved, told once the
    // dataset has changed: a new row while inserting, or a posted one, at displayRow; a row
    // deleted or a new row dropped, from displayRow; a posted new row taking its place in
    // file order. Each is a dataSetChanged for an observer that wants no more detail.
    virtual void rowInserted(int /*displayRow*/) { dataSetChanged(); }
    virtual void rowRemoved(int /*displayRow*/) { dataSetChanged(); }
    virtual void rowMoved(int /*from*/, int /*to*/) { dataSetChanged(); }
    // The rows after every row shown so far grew fewer (or more): the table's count, taken
    // at open from its size, settles as the background pass finds deleted records; or rows
    // shown empty because the pass had not found them yet are found now. No row found
    // before moves, the current one included.
    virtual void rowCountSettled() { dataSetChanged(); }
    virtual void dataSetScrolled(int /*distance*/) { }      // current record moved
    virtual void recordChanged(const TField* /*field*/) { } // a field of the current record changed
    virtual void stateChanged() { }
    // The background pass over the deletion flags failed (out of memory, say) and stopped: the
    // rows it found stand, and the others are read when a call needs them. The error is the
    // pass's, handed over on the owner thread to be reported.
    virtual void backgroundFailed(std::exception_ptr /*error*/) { }
    // Asked before a post or a check of browse mode: hand any text still in an editor to
    // its field.
    virtual void updateData() { }
    // The dataset (or, for a data source's links, the data source) is being destroyed: drop
    // every pointer to it; nothing of it may be called from here on.
    virtual void sourceDestroyed() { }
};

class TDataSet {
public:
    TDataSet();
    virtual ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    void Open();
    void Close();
    bool Active() const { return m_state != TDataSetState::dsInactive; }
    void setActive(bool active) { active ? Open() : Close(); }
    TDataSetState State() const { return m_state; }

    // Fields of the open dataset, in file order.
    int FieldCount() const { return static_cast<int>(m_fields.size()); }
    TField& Fields(int index);
    const TField& Fields(int index) const;
    TField* FindField(const WideString& name);
    TField& FieldByName(const WideString& name); // EDatabaseError(FieldNotFound)

    // Navigation. RecNo is 1-based; 0 when empty. Moving posts a pending edit first.
    // RecordCount is exact: it waits for the table's count when the pass has not finished
    // it. Row numbers are ints: live records past the 2^31-1st cannot be reached. A table
    // that counts more records than that presents 2^31-1 rows at most, says so in the file
    // notice "rows-past-limit", and refuses Insert and Append (ReadOnly, that id) while
    // 2^31-1 rows are presented.
    // When the table file cannot be read where a call needs it (the flags of the records
    // after those found so far), the call throws ReadFailed and nothing moves.
    int RecordCount() const;
    int RecNo() const;
    void setRecNo(int recNo);
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);
    bool Bof() const;
    bool Eof() const;
    bool IsEmpty() const { return RecordCount() == 0; }

    // Editing.
    void Edit();
    void Insert(); // a new row before the current one
    void Append(); // a new row after the last one
    void Post();
    void Cancel();
    void Delete();
    bool Modified() const;
    bool CanModify() const;
    // Why the data cannot be changed, one by one with their ids and kinds (joinReasons gives
    // them as one English text); empty when it can, or when the dataset is closed.
    std::vector<ReadOnlyReason> readOnlyReasons() const;
    // What the user should be told about the table's file, in the order found: every
    // problem of the file itself that keeps it read-only, and warnings. Never a mere lack of
    // write permission. Empty when the dataset is closed or the file is sound.
    std::vector<FileNotice> fileNotices() const;
    // Asks the observers to hand over editor text (updateData).
    void UpdateRecord();
    // UpdateRecord; then in edit or insert state: Post when modified, else Cancel. Does
    // nothing on a closed dataset, so a caller may use it before every Close.
    void CheckBrowseMode();

    // For a grid that shows many rows at once: the display text of any row (0-based, in the
    // rows a grid shows: while inserting, the new row is among them) without moving the
    // current record, as TField::DisplayText gives it (a date as yyyy/MM/dd). These read no
    // deletion flag and raise no EDatabaseError: an unreadable record gives empty text.
    // displayRowCount never waits: while the background pass runs it is the table's count
    // as known so far (every record not looked at yet counted as a row), and it settles
    // with rowCountSettled; a row past the records there are shows empty, and so does one
    // the pass has not found yet (these cells read no flag of the table; rowCountSettled
    // follows once the pass finds more).
    int displayRowCount() const;
    int currentDisplayRow() const; // -1 when there is none
    WideString displayTextAt(int displayRow, int field) const;
    // The same cut to its first maxBytes bytes of UTF-8 (at a character's start) and ended
    // with U+2026 when cut, for a cell that shows one line: a memo of megabytes is then not
    // converted and laid out whole for every paint. With problem, also problemAt's reason
    // from the same look-up.
    WideString displayTextAt(int displayRow, int field, std::size_t maxBytes, ReasonId* problem = nullptr) const;
    bool isValidAt(int displayRow, int field) const;
    // Why a cell cannot show its value, a reason of kind Cell a grid can word; None when it
    // shows its value. displayTextAt then gives the English marker or what could be read.
    ReasonId problemAt(int displayRow, int field) const;

    void addObserver(DataSetObserver* observer);
    void removeObserver(DataSetObserver* observer);

protected:
    // Opens the table for this dataset (the query resolves its connection and command).
    virtual std::unique_ptr<dbase::Table> openTable() = 0;

private:
    friend class TField;
    struct Cursor;

    void checkActive() const;
    void checkWritable() const;
    // Throws the refusal any assignment to the field of the current record would meet: the
    // table's read-only reason, a field that cannot be edited, a value not read in full.
    void checkAssignable(int field) const;
    void setState(TDataSetState state);
    void moveTo(int liveIndex, bool bof, bool eof);
    // The rows the dataset presents follow the table's count as now known (telling the
    // observers when it changed).
    void settleCount();
    // A current record that is the first live one not found yet is looked for now (it may
    // turn out that there is none); throws ReadFailed when its flags cannot be read.
    void confirmCurrent() const;
    // Throws ReadFailed when the flags after those found so far could not be read.
    void checkLiveScan() const;
    // The background pass: started from the owner thread's event loop once the open has
    // been shown, cancelled and waited for by Close and the destructor.
    void startPass();
    // The pass without a thread of its own: a few blocks at a time on the owner thread, each
    // step posted after the last, so that the window keeps answering.
    void passStep();
    // The pass stopped on an exception: said to the observers, the rows found so far shown.
    void passFailed(std::exception_ptr error);
    // Insert and Append: a blank new row shown before the current one, or after the last.
    void startInsert(bool atEnd);
    // A cell of the row a grid shows (the edit buffer for the row being edited). The
    // reference holds until the next call: cached cells are not copied for every paint.
    // Without wait, only among the rows found so far (for a paint).
    const dbase::Cell& cellAt(int displayRow, int field, bool wait = false) const;
    const dbase::Cell& currentCell(int field) const;
    // The field's type; ftUnknown for a number that is no field.
    TFieldType typeOf(int field) const;
    void assignField(int field, const WideString& value);
    // The record as it would be with the value in the field (the edit buffer's, or a blank
    // one outside an edit); throws the field's refusal.
    dbase::RecordEdit withValue(int field, const WideString& value) const;
    void checkValue(int field, const WideString& value) const;
    int textBytes(const WideString& text) const;
    template <class F> void notify(F&& call);

    std::unique_ptr<Cursor> m_cursor;
    std::vector<std::unique_ptr<TField>> m_fields;
    std::vector<DataSetObserver*> m_observers;
    TDataSetState m_state = TDataSetState::dsInactive;
    bool m_bof = true;
    bool m_eof = true;
};

} // namespace data
