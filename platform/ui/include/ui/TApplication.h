#pragma once
// The application object: owns the forms, runs the message loop, and is the boundary where
// an exception that leaves any event handler is reported and the loop carries on.
#include <exception>
#include <memory>
#include <vector>

#include <QApplication>

class QSessionManager;

namespace ui {

class TForm;

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // Prepares the platform for the components. On Windows builds this initialises COM as a
    // single-threaded apartment for the window thread; elsewhere there is nothing to do.
    void Initialize();

    // Whether the main form owns its taskbar button. Every top-level window on the desktops
    // Qt runs on has its own, so the setting is kept and has no further effect.
    bool MainFormOnTaskBar() const { return m_mainFormOnTaskBar; }
    void setMainFormOnTaskBar(bool value) { m_mainFormOnTaskBar = value; }

    // The title the error report carries: the executable's file name without extension.
    QString Title() const;

    // Creates a form of class T, runs its OnCreate, and stores it in `reference`; the first
    // form created becomes the main form. A failure is reported and ends the program: Run
    // then returns at once without showing a window.
    template <class T> void CreateForm(T*& reference)
    {
        reference = nullptr;
        if (m_terminated)
            return;
        try {
            auto form = std::make_unique<T>();
            T* created = form.get();
            adoptForm(std::move(form));
            reference = created;
        } catch (...) {
            failCreation(std::current_exception());
        }
    }

    TForm* MainForm() const { return m_mainForm; }
    bool Terminated() const { return m_terminated; }

    // Shows the main form and runs the message loop until it closes. Returns the exit code.
    int Run();

    bool notify(QObject* receiver, QEvent* event) override;

    static TApplication* instance();

private:
    void adoptForm(std::unique_ptr<TForm> form);
    void failCreation(std::exception_ptr error) noexcept;
    void commitData(QSessionManager& manager);

    std::vector<std::unique_ptr<TForm>> m_forms;
    TForm* m_mainForm = nullptr;
    bool m_mainFormOnTaskBar = false;
    bool m_terminated = false;
    [[maybe_unused]] bool m_comInitialized = false; // Windows builds only
};

// Loads the platform's texts in the program's language (always Japanese in this build) and
// Qt's own Japanese texts into the application. The platform's catalogue is the installed
// <prefix>/share/<application name>/translations/holdings_ja.qm when the program runs from
// <prefix>/bin, else the copy compiled in. Safe to call more than once.
void installTranslations();

} // namespace ui
