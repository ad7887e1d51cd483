#pragma once
#include <QApplication>

namespace ui {

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
};

} // namespace ui
