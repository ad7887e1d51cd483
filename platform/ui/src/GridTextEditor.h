#pragma once
// The editor of a text field's cell: a line that stops at the field's size, counted in bytes
// of the table's code page (a kanji of cp932 takes two). A key that would pass the size puts
// nothing in and beeps; a paste, a drop or a word from the input method that would is refused
// whole and said (insertRefused). What is in the line is never cut: a text that starts longer
// than the size (as another program may have left it) can only be shortened.
#include <functional>

#include <QLineEdit>

namespace ui {

class GridTextEditor : public QLineEdit {
    Q_OBJECT
public:
    // The bytes a text takes in the field.
    using Measure = std::function<int(const QString& text)>;
    GridTextEditor(int size, Measure measure, QWidget* parent = nullptr);

    // The text the editor opens with.
    void setStartText(const QString& text);

signals:
    // More than a key's worth was to go in and the text would not fit: nothing of it went in.
    // `wouldBe` is the text it would have made.
    void insertRefused(const QString& wouldBe);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Limit;
    friend class Limit;

    int m_size;
    Measure m_measure;
    QString m_fits; // the last text that fitted, or the start text
    bool m_typing = false;
};

} // namespace ui
