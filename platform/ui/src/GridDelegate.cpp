#include "GridDelegate.h"

#include <limits>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>

#include "GridModel.h"
#include "GridTextEditor.h"
#include "data/EDatabaseError.h"
#include "data/TField.h"

namespace ui {

namespace {

constexpr const char* kIndexProperty = "hvGridIndex";
constexpr int kMemoLines = 5;
constexpr qsizetype kLaidOutTexts = 4096;

// No validator and no length limit on a number's, a date's or a logical's editor: what the user
// types or pastes stays as typed, and the field refuses it with its reason when the cell is
// left (the edit kept). A validator would drop characters silently and so change the value:
// "1.5" in a whole-number field would become "15". A text's editor stops at the field's size
// instead, as the user types (GridTextEditor), and never cuts what is in it.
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
    : QStyledItemDelegate(parent)
    , m_model(model)
{
}

const QStaticText& GridDelegate::laidOut(const QString& text, const QFont& font, const QFontMetrics& metrics,
                                         int width) const
{
    if (font != m_laidOutFont || font.resolveMask() != m_laidOutFont.resolveMask()) {
        m_laidOut.clear();
        m_elided.clear();
        m_laidOutFont = font;
    }
    if (m_laidOut.size() > kLaidOutTexts)
        m_laidOut.clear();
    if (m_elided.size() > kLaidOutTexts)
        m_elided.clear();
    const auto prepare = [&](const QString& shown) -> const QStaticText& {
        auto it = m_laidOut.find(shown);
        if (it == m_laidOut.end()) {
            QStaticText laid(shown);
            laid.setTextFormat(Qt::PlainText);
            laid.setPerformanceHint(QStaticText::AggressiveCaching);
            laid.prepare(QTransform(), font);
            it = m_laidOut.insert(shown, laid);
        }
        return *it;
    };
    const QStaticText& whole = prepare(text);
    if (whole.size().width() <= width)
        return whole;
    const QString key = QString::number(width) + QChar(u'\0') + text;
    auto cut = m_elided.find(key);
    if (cut == m_elided.end())
        cut = m_elided.insert(key, metrics.elidedText(text, Qt::ElideRight, width));
    return prepare(*cut);
}

void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const bool oneLine = !(opt.features & (QStyleOptionViewItem::HasCheckIndicator |
                                           QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::WrapText)) &&
                         !(opt.state & QStyle::State_Editing) && opt.textElideMode == Qt::ElideRight &&
                         !opt.text.contains(QChar::LineSeparator) && !opt.text.contains(QLatin1Char('\n'));
    if (!oneLine) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // As the common style draws an item: its panel, its text one margin in, the focus frame.
    const QWidget* widget = opt.widget;
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    painter->save();
    painter->setClipRect(opt.rect, painter->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(opt.state & QStyle::State_Active))
        group = QPalette::Inactive;
    if (!opt.text.isEmpty()) {
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect area = opt.rect.adjusted(margin, 0, -margin, 0);
        painter->setPen(
            opt.palette.color(group, opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(opt.font);
        const QStaticText& text = laidOut(opt.text, opt.font, opt.fontMetrics, area.width());
        const QSizeF size = text.size();
        const Qt::Alignment align = QStyle::visualAlignment(opt.direction, opt.displayAlignment);
        qreal x = area.left();
        if (align & Qt::AlignRight)
            x = area.right() + 1 - size.width();
        else if (align & Qt::AlignHCenter)
            x = area.left() + (area.width() - size.width()) / 2;
        qreal y = area.top();
        if (align & Qt::AlignBottom)
            y = area.bottom() + 1 - size.height();
        else if (align & Qt::AlignVCenter)
            y = area.top() + (area.height() - size.height()) / 2;
        painter->drawStaticText(QPointF(x, y), text);
    }
    if (opt.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(opt);
        focus.rect = style->subElementRect(QStyle::SE_ItemViewItemFocusRect, &opt, widget);
        focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
        const QPalette::ColorGroup focusGroup =
            opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        focus.backgroundColor =
            opt.palette.color(focusGroup, opt.state & QStyle::State_Selected ? QPalette::Highlight : QPalette::Window);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
    painter->restore();
}

QWidget* GridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const data::TField* field = m_model.field(index.column());
    // The grid refuses first and says why; an editor would start from a marker or a cut-off
    // text and post it back as the value.
    if (field == nullptr || m_model.problemAt(index) != data::ReasonId::None)
        return nullptr;
    QWidget* editor = nullptr;
    switch (field->DataType()) {
    case data::TFieldType::ftString: {
        const int column = index.column();
        auto* text = new GridTextEditor(
            field->Size(),
            [&model = m_model, column](const QString& typed) {
                const data::TField* f = model.field(column);
                return f != nullptr ? f->textBytes(typed.toStdU16String()) : 0;
            },
            parent);
        text->setFrame(false);
        auto* self = const_cast<GridDelegate*>(this); // createEditor is const in Qt's interface
        connect(text, &GridTextEditor::insertRefused, self,
                [self, text](const QString& wouldBe) { emit self->textRefused(text, wouldBe); });
        editor = text;
        break;
    }
    case data::TFieldType::ftDate:    // yyyy/MM/dd as shown, or ISO, or YYYYMMDD; the field checks it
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
    if (auto* limited = qobject_cast<GridTextEditor*>(editor))
        limited->setStartText(text);
    else if (auto* line = qobject_cast<QLineEdit*>(editor))
        line->setText(text);
    else if (auto* memo = qobject_cast<QPlainTextEdit*>(editor))
        memo->setPlainText(text);
}

void GridDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex&) const
{
    try {
        commit(editor);
    } catch (const data::EDatabaseError&) {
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
    QRect area(option.rect.topLeft(), QSize(std::max(option.rect.width(), option.fontMetrics.averageCharWidth() * 40),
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
    if (editor != nullptr && event->type() == QEvent::FocusOut) {
        emit editorFocusLost(editor);
        return false;
    }
    if (editor != nullptr && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
            emit deleteRequested();
            return true;
        }
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter) {
            // In a memo Enter is a line break; Ctrl+Enter ends the cell like Enter elsewhere.
            if (qobject_cast<QPlainTextEdit*>(editor) != nullptr && !(key->modifiers() & Qt::ControlModifier))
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
