#include "GridTextEditor.h"

#include <limits>

#include <QApplication>
#include <QKeyEvent>
#include <QValidator>

namespace ui {

// Every way text gets into a line edit (typing, pasting, dropping, the input method, undo)
// passes its validator, which can only take a change whole or not at all.
class GridTextEditor::Limit : public QValidator {
public:
    explicit Limit(GridTextEditor& editor)
        : QValidator(&editor)
        , m_editor(editor)
    {
    }

    State validate(QString& input, int&) const override
    {
        if (input == m_editor.m_fits || m_editor.m_measure(input) <= m_editor.m_size) {
            m_editor.m_fits = input;
            return Acceptable;
        }
        if (m_editor.m_typing) {
            QApplication::beep();
        } else {
            // Said once the change is turned down, not from inside the line edit's own work.
            QMetaObject::invokeMethod(
                &m_editor, [editor = &m_editor, wouldBe = input] { emit editor->insertRefused(wouldBe); },
                Qt::QueuedConnection);
        }
        return Invalid;
    }

private:
    GridTextEditor& m_editor;
};

GridTextEditor::GridTextEditor(int size, Measure measure, QWidget* parent)
    : QLineEdit(parent)
    , m_size(size)
    , m_measure(std::move(measure))
{
    // QLineEdit's own limit counts UTF-16 units; this one counts the field's bytes.
    setMaxLength(std::numeric_limits<int>::max());
    setValidator(new Limit(*this));
}

void GridTextEditor::setStartText(const QString& text)
{
    m_fits = text;
    setText(text);
}

void GridTextEditor::keyPressEvent(QKeyEvent* event)
{
    // A key that types one character; a paste by key is refused as any other paste.
    m_typing = !event->text().isEmpty() && !event->matches(QKeySequence::Paste);
    QLineEdit::keyPressEvent(event);
    m_typing = false;
}

} // namespace ui
