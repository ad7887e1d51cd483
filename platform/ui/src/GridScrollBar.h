#pragma once
// The grid's vertical scroll bar: the current record's place among the dataset's rows. Its
// range follows every row inserted or removed, and on a long table most such changes move
// nothing it shows; it repaints only when its slider or its ends look different.
#include <QRect>
#include <QScrollBar>

namespace ui {

class GridScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit GridScrollBar(QWidget* parent = nullptr);

    // While held, changes repaint nothing; at the end one repaint follows when the bar looks
    // different from before (the view sets the bar for its own rows, then the grid sets it
    // back to the dataset's).
    class Hold {
    public:
        explicit Hold(GridScrollBar& bar)
            : m_bar(bar)
        {
            ++m_bar.m_held;
        }
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        GridScrollBar& m_bar;
    };

    // Whether a mouse button holds the bar: a drag of its slider, or a press on an arrow or
    // the groove, which repeats its step while held.
    bool pressed() const { return m_pressed; }

signals:
    // A press on the bar starts: one gesture, however many steps it takes.
    void pressStarted();

protected:
    void sliderChange(SliderChange change) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Look {
        QRect slider;
        bool atStart = false;
        bool atEnd = false;
        bool operator==(const Look&) const = default;
    };
    Look look() const;

    Look m_look;
    int m_held = 0;
    bool m_pressed = false;
};

} // namespace ui
