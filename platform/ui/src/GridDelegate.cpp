#include "GridDelegate.h"

#include <limits>

#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "GridModel.h"
#include "data/TField.h"

namespace ui {

namespace {

constexpr const char* kIndexProperty = "hvGridIndex";
constexpr int kMemoLines = 5;

// No validator and no length limit on any editor: what the user types or pastes stays as
// typed, and the field refuses it with its reason when the cell is left (the edit kept).
// A validator or a maximum length would drop characters silently and so change the value:
// "1.5" in a whole-number field would become "15", a long text its first part.
QLineEdit* lineEditor(QWidget* parent)
{
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    // QLineEdit's own default is 32767 characters; a pasted text is never cut short.
    editor->setMaxLength(std::numeric_limits<int>::max());
    return editor;
}

} // namespace

GridDelegate::GridDelegate(GridModel& model, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model)
{
}

QWidget* GridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    const data::TField* field = m_model.field(index.column());
    // The grid refuses first and says why; an editor would start from a marker or a cut-off
    // text and post it back as the value.
    if (field == nullptr || m_model.problemAt(index) != dbase::ReasonId::None)
        return nullptr;
    QWidget* editor = nullptr;
    switch (field->DataType()) {
    case data::TFieldType::ftString:
    case data::TFieldType::ftDate:    // YYYY-MM-DD or YYYYMMDD, blank; the field checks it
    case data::TFieldType::ftBoolean: // true/false, yes/no, t/f, y/n, blank for not known
        editor = lineEditor(parent);
        break;
    case data::TFieldType::ftBCD:
    case data::TFieldType::ftFloat: {
        QLineEdit* line = lineEditor(parent);
        line->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        editor = line;
        break;
    }
    case data::TFieldType::ftMemo: {
        auto* memo = new QPlainTextEdit(parent);
        memo->setFrameShape(QFrame::Box);
        memo->setTabChangesFocus(true);
        editor = memo;
        break;
    }
    default:
        return nullptr;
    }
    editor->setFont(option.font);
    editor->setProperty(kIndexProperty, QVariant::fromValue(QPersistentModelIndex(index)));
    m_editor = editor;
    return editor;
}

void GridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    const QString text = index.data(Qt::EditRole).toString();
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        line->setText(text);
    else if (auto* memo = qobject_cast<QPlainTextEdit*>(editor))
        memo->setPlainText(text);
}

void GridDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex&) const
{
    try {
        commit(editor);
    } catch (...) {
        // Reached only if Qt commits on its own; the grid's own commit reports refusals.
    }
}

void GridDelegate::commit(QWidget* editor) const
{
    const QModelIndex index = editorIndex(editor);
    data::TField* field = m_model.field(index.column());
    if (field == nullptr)
        return;
    QString text = editorText(editor);
    const QString original = index.data(Qt::EditRole).toString();
    if (qobject_cast<QPlainTextEdit*>(editor) != nullptr) {
        // The memo editor breaks lines with LF alone; memos break them with CR LF. Compared
        // and stored in the memo's own style, an untouched memo stays byte for byte as it was.
        QString plain = original;
        plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        if (text == plain)
            return;
        const bool bareLineFeeds = original.contains(QLatin1Char('\n')) && !original.contains(QLatin1String("\r\n"));
        if (!bareLineFeeds)
            text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    }
    // An untouched editor leaves the buffer as it was, so opening and leaving a cell does
    // not count as a change.
    if (text == original)
        return;
    field->setAsString(text.toStdU16String());
}

QWidget* GridDelegate::openEditor() const
{
    return m_editor != nullptr && !m_editor->isHidden() ? m_editor.data() : nullptr;
}

QModelIndex GridDelegate::editorIndex(QWidget* editor) const
{
    if (editor == nullptr)
        return {};
    return editor->property(kIndexProperty).value<QPersistentModelIndex>();
}

QString GridDelegate::editorText(const QWidget* editor)
{
    if (auto* line = qobject_cast<const QLineEdit*>(editor))
        return line->text();
    if (auto* memo = qobject_cast<const QPlainTextEdit*>(editor))
        return memo->toPlainText();
    return {};
}

void GridDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const
{
    QStyledItemDelegate::updateEditorGeometry(editor, option, index);
    if (qobject_cast<QPlainTextEdit*>(editor) == nullptr)
        return;
    // A memo needs room for several lines; it opens over the rows below, kept inside the view.
    QRect area(option.rect.topLeft(),
               QSize(std::max(option.rect.width(), option.fontMetrics.averageCharWidth() * 40),
                     option.fontMetrics.lineSpacing() * kMemoLines + 8));
    if (const QWidget* parent = editor->parentWidget()) {
        const QRect bounds = parent->rect();
        if (area.bottom() > bounds.bottom())
            area.moveBottom(bounds.bottom());
        if (area.right() > bounds.right())
            area.moveRight(bounds.right());
        if (area.top() < bounds.top())
            area.moveTop(bounds.top());
        if (area.left() < bounds.left())
            area.moveLeft(bounds.left());
    }
    editor->setGeometry(area);
}

bool GridDelegate::eventFilter(QObject* object, QEvent* event)
{
    auto* editor = qobject_cast<QWidget*>(object);
    if (editor != nullptr && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
            emit deleteRequested();
            return true;
        }
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter) {
            // In a memo Enter is a line break; Ctrl+Enter ends the cell like Enter elsewhere.
            if (qobject_cast<QPlainTextEdit*>(editor) != nullptr
                && !(key->modifiers() & Qt::ControlModifier))
                return false;
            // Enter ends the cell edit at once; the row stays unposted.
            emit commitData(editor);
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

} // namespace ui
