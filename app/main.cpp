/*
 * Creates the application and its form, then returns Run's result as exit code.
 */
#include "Unit1.h"
#include "ui/TApplication.h"

int main(int argc, char** argv)
{
    ui::TApplication Application(argc, argv);
    Application.Initialize();
    Application.setMainFormOnTaskBar(true);
    Application.CreateForm(Form1);
    return Application.Run();
}
