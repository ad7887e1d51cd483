#pragma once
// The grid's one delegate: picks the cell editor by field type and hands the editor's text
// to the field's buffer (never to the file).
#include <QPointer>
#include <QStyledItemDelegate>

namespace ui {

class GridModel;

class GridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit GridDelegate(GridModel& model, QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    // Qt's path to the buffer cannot report a refusal; the grid calls commit() instead.
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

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

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    GridModel& m_model;
    mutable QPointer<QWidget> m_editor;
};

} // namespace ui
