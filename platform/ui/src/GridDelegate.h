#pragma once
// The grid's one delegate: picks the cell editor by field type and hands the editor's text
// to the field's buffer (never to the file).
#include <QFont>
#include <QHash>
#include <QPointer>
#include <QStaticText>
#include <QStyledItemDelegate>

namespace ui {

class GridModel;

class GridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit GridDelegate(GridModel& model, QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    // Qt's path to the buffer cannot report a refusal; the grid calls commit() instead.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    // A cell of one line of text (every cell of the grid) is drawn as the style draws it, its
    // text laid out once and kept: a repaint of the same texts (the rows moved by an insert
    // or a delete, the window scrolled by a row) shapes none of them again.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Puts the editor's text into its field's buffer. Throws the field's refusal.
    void commit(QWidget* editor) const;
    // The editor now open, if any, and the cell it edits.
    QWidget* openEditor() const;
    QModelIndex editorIndex(QWidget* editor) const;
    void forgetEditor() { m_editor = nullptr; }

    static QString editorText(const QWidget* editor);

signals:
    // Ctrl+Delete in an editor is the grid's command, not the editor's word deletion.
    void deleteRequested();
    // The editor lost the focus. The grid decides what becomes of its text; Qt's own way
    // (hand it over and close, wherever the focus went) would refuse a text every time the
    // user clicked another cell, switched programs or an error box came up.
    void editorFocusLost(QWidget* editor);
    // A paste (or a drop, or the input method's word) into a text editor would not have fitted
    // the field and was refused whole; the grid says why.
    void textRefused(QWidget* editor, const QString& wouldBe);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    // The text laid out in the font, cut to the width with an ellipsis when it is wider.
    const QStaticText& laidOut(const QString& text, const QFont& font, const QFontMetrics& metrics, int width) const;

    GridModel& m_model;
    mutable QPointer<QWidget> m_editor;
    // Texts laid out for the font they were laid out in; a few screens' worth, then afresh.
    mutable QHash<QString, QStaticText> m_laidOut;
    mutable QHash<QString, QString> m_elided; // by width and text
    mutable QFont m_laidOutFont;
};

} // namespace ui
