#pragma once
// The grid's cell edit and the phase it is in, kept in one place instead of loose flags.
//
//   Idle     no refusal stands: the open editor's text (if any) may be handed to its field.
//   Refused  the field refused the text now in the editor: leaving the cell with that same
//            text is refused again without a second report; a changed text is tried afresh.
// Beside the phase: a close of the editor held back because the hand-over just before it
// failed (the refused text stays in its editor), and an error box being up, whose taking the
// focus is not the user leaving the cell.
#include <QPointer>
#include <QString>
#include <QWidget>

#include "GridDelegate.h"

namespace ui {

class GridEditSession {
public:
    enum class Phase { Idle, Refused };

    Phase phase() const { return m_editor != nullptr ? Phase::Refused : Phase::Idle; }

    // The field refused the editor's text; the close that follows keeps the editor open.
    void refused(QWidget* editor)
    {
        m_editor = editor;
        m_text = GridDelegate::editorText(editor);
        m_holdClose = true;
    }
    // The hand-over is not tried now (an error box is up, or the text was refused already);
    // the close that follows keeps the editor open all the same.
    void holdClose() { m_holdClose = true; }
    // The editor's text went to its field, or the editor closed, or the rows were reloaded.
    void settled(QWidget* editor = nullptr)
    {
        if (editor == nullptr || editor == m_editor)
            m_editor = nullptr;
    }
    void reset()
    {
        m_editor = nullptr;
        m_holdClose = false;
    }

    // Whether the text now in this editor is the one its field refused last.
    bool stillRefused(const QWidget* editor) const
    {
        return editor != nullptr && editor == m_editor && GridDelegate::editorText(editor) == m_text;
    }
    // Whether a close of the editor is to be held back; asking clears it.
    bool takeHeldClose() { return std::exchange(m_holdClose, false); }
    void startHandOver() { m_holdClose = false; }

    bool reporting() const { return m_reporting > 0; }
    // While an error box is up.
    class ReportScope {
    public:
        explicit ReportScope(GridEditSession& session) : m_session(session) { ++m_session.m_reporting; }
        ~ReportScope() { --m_session.m_reporting; }
        ReportScope(const ReportScope&) = delete;
        ReportScope& operator=(const ReportScope&) = delete;

    private:
        GridEditSession& m_session;
    };

private:
    QPointer<QWidget> m_editor; // the editor whose text was refused (phase Refused)
    QString m_text;             // that text
    bool m_holdClose = false;
    int m_reporting = 0;
};

} // namespace ui
