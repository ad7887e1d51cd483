#pragma once
// The program's icon, compiled in as a Qt resource by linking hv_resources:
//   :/icons/holdings-viewer-256.png   (also -48, -32, -24 and -16; 32-bit RGBA PNGs)
#include <QIcon>

namespace resources {

// All five sizes in one icon, for QWidget::setWindowIcon or QApplication::setWindowIcon. An
// installed program takes each size from <prefix>/share/icons/hicolor/<size>x<size>/apps
// when it is there, else from the resource.
QIcon applicationIcon();

} // namespace resources
