#pragma once
// How a child control follows its parent's client area, kept on the widget itself so any
// container can arrange its children the same way.
class QWidget;

namespace ui {

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

void setAlign(QWidget* control, TAlign align);
TAlign align(const QWidget* control);

// Places the aligned children of `parent` in its client area: top, bottom, left and right
// strips in child order keep their thickness, and the client-aligned child takes the rest.
void alignControls(QWidget* parent);

} // namespace ui
