#include <QMainWindow>

#include "ui/TApplication.h"

int main(int argc, char** argv)
{
    ui::TApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Form1"));
    window.resize(404, 266);
    window.show();
    return app.exec();
}
