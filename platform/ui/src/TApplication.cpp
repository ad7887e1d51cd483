#include "ui/TApplication.h"

#ifdef _WIN32
#include <objbase.h>
#endif

#include <QDir>
#include <QLibraryInfo>
#include <QSessionManager>
#include <QTranslator>

#include "ui/ErrorReport.h"
#include "ui/TForm.h"

namespace ui {

namespace {

// An installed program keeps its data in <prefix>/share/<name> beside <prefix>/bin. Found
// from the executable, never from a fixed prefix, so a program run from a build tree does
// not pick up an older installed copy.
QString installedTranslationsFolder()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../share/%1/translations").arg(QCoreApplication::applicationName()));
}

} // namespace

void installTranslations()
{
    auto* app = QCoreApplication::instance();
    if (app == nullptr || app->property("hvTranslationsInstalled").toBool())
        return;
    app->setProperty("hvTranslationsInstalled", true);
    auto* own = new QTranslator(app);
    // The installed catalogue first; the compiled-in copy serves a build tree, or an
    // installed file that is missing or does not load.
    if (own->load(QDir(installedTranslationsFolder()).filePath(QStringLiteral("holdings_ja.qm"))) ||
        own->load(QStringLiteral(":/i18n/holdings_ja.qm")))
        QCoreApplication::installTranslator(own);
    // Qt's own texts: the system's catalogue where Qt is installed (Linux), else the copy
    // compiled into a program that carries its Qt with it (Windows).
    auto* qt = new QTranslator(app);
    if (qt->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        qt->load(QStringLiteral(":/i18n/qtbase_ja.qm")))
        QCoreApplication::installTranslator(qt);
}

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    installTranslations();
    connect(this, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) { commitData(manager); });
}

TApplication::~TApplication()
{
    // Forms go first, newest first, while the application they use still exists.
    while (!m_forms.empty())
        m_forms.pop_back();
#ifdef _WIN32
    if (m_comInitialized)
        CoUninitialize();
#endif
}

TApplication* TApplication::instance() { return qobject_cast<TApplication*>(QCoreApplication::instance()); }

void TApplication::Initialize()
{
#ifdef _WIN32
    // The window thread is a single-threaded apartment for COM components it hosts.
    if (!m_comInitialized)
        m_comInitialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
#endif
}

QString TApplication::Title() const { return applicationTitle(); }

void TApplication::adoptForm(std::unique_ptr<TForm> form)
{
    form->AfterConstruction();
    if (m_mainForm == nullptr)
        m_mainForm = form.get();
    m_forms.push_back(std::move(form));
}

void TApplication::failCreation(std::exception_ptr error) noexcept
{
    showException(error);
    m_terminated = true;
}

int TApplication::Run()
{
    if (m_terminated || m_mainForm == nullptr)
        return 1;
    m_mainForm->show();
    return exec();
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showException(std::current_exception());
        return false;
    }
}

void TApplication::commitData(QSessionManager& manager)
{
    if (m_mainForm == nullptr)
        return;
    const bool interactive = manager.allowsInteraction();
    const bool mayEnd = m_mainForm->sessionCloseQuery(interactive);
    if (interactive)
        manager.release();
    if (!mayEnd)
        manager.cancel();
}

} // namespace ui
