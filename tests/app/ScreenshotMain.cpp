// screenshot FILE: shows the main window, presses Button1 as the user would, and saves the
// window as FILE once the rows are painted; when the load fails, saves the error box
// instead and exits with 3. Used to refresh docs/screenshot.png:
//   CommonProgramFiles=<folder with Merivane Shared/Data/holdings.dbf>
//       xvfb-run -s "-screen 0 1024x768x24" screenshot docs/screenshot.png
#include <cstdio>

#include <QTimer>
#include <QtTest/QTest>

#include "Unit1.h"
#include "ui/TApplication.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: screenshot FILE\n");
        return 2;
    }
    ui::TApplication Application(argc, argv);
    Application.Initialize();
    Application.setMainFormOnTaskBar(true);
    Application.CreateForm(Form1);
    if (Form1 == nullptr)
        return 1;
    Form1->show();
    if (!QTest::qWaitForWindowExposed(Form1))
        return 1;
    int result = 1;
    const QString file = QString::fromLocal8Bit(argv[1]);
    bool reported = false;
    QTimer::singleShot(100, [&] {
        // Fires inside the error box's own loop, if there is one.
        QTimer::singleShot(300, [&] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                reported = box->grab().save(file);
                box->close();
            }
        });
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        if (reported) {
            result = 3;
            QApplication::quit();
            return;
        }
        auto* grid = Form1->DBGrid1;
        grid->setFocus();
        if (grid->model() != nullptr && grid->model()->rowCount() > 1)
            grid->setCurrentIndex(grid->model()->index(1, 1));
        QTimer::singleShot(300, [&] {
            result = Form1->grab().save(file) ? 0 : 1;
            QApplication::quit();
        });
    });
    Application.exec();
    return result;
}
