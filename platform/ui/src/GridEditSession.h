#pragma once
// The grid's cell edit and the phase it is in, kept in one place instead of loose flags.
//
//   Idle     no refusal stands: the open editor's text (if any) may be handed to its field.
//   Refused  the field refused the text now in the editor, which stays open with it for the
//            user to correct; every attempt to leave the cell tries the text again and says
//            the refusal again, one report per gesture.
// Beside the phase: a close of the editor held back because the hand-over just before it
// failed (the refused text stays in its editor); a refusal met when the focus left for another
// control of the window, said once that gesture is over unless what it was for said it first
// (owed); and an error box or question being up, whose taking the focus is not the user
// leaving the cell.
#include <exception>
#include <utility>

#include <QPointer>
#include <QWidget>

namespace ui {

class GridEditSession {
public:
    enum class Phase { Idle, Refused };

    Phase phase() const { return m_editor != nullptr ? Phase::Refused : Phase::Idle; }

    // The field refused the editor's text; the close that follows keeps the editor open.
    void refused(QWidget* editor)
    {
        m_editor = editor;
        m_holdClose = true;
    }
    // The hand-over is not tried now (an error box is up); the close that follows keeps the
    // editor open all the same.
    void holdClose() { m_holdClose = true; }
    // The editor's text went to its field, or the editor closed, or the rows were reloaded.
    void settled(QWidget* editor = nullptr)
    {
        if (editor == nullptr || editor == m_editor) {
            m_editor = nullptr;
            m_owed = nullptr;
        }
    }
    void reset()
    {
        m_editor = nullptr;
        m_holdClose = false;
        m_owed = nullptr;
    }

    // Whether a close of the editor is to be held back; asking clears it.
    bool takeHeldClose() { return std::exchange(m_holdClose, false); }
    void startHandOver() { m_holdClose = false; }

    // A refusal that is still to be said, and the one report or question that says it.
    void owe(std::exception_ptr error) { m_owed = std::move(error); }
    std::exception_ptr takeOwed() { return std::exchange(m_owed, nullptr); }
    void told() { m_owed = nullptr; }

    bool reporting() const { return m_reporting > 0; }
    // While an error box or a question is up.
    class ReportScope {
    public:
        explicit ReportScope(GridEditSession& session)
            : m_session(session)
        {
            ++m_session.m_reporting;
        }
        ~ReportScope() { --m_session.m_reporting; }
        ReportScope(const ReportScope&) = delete;
        ReportScope& operator=(const ReportScope&) = delete;

    private:
        GridEditSession& m_session;
    };

private:
    QPointer<QWidget> m_editor; // the editor whose text was refused (phase Refused)
    std::exception_ptr m_owed;
    bool m_holdClose = false;
    int m_reporting = 0;
};

} // namespace ui
