#include "resources/ApplicationIcon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>

namespace resources {

QIcon applicationIcon()
{
    // The icons installed with the program (<prefix>/share/icons/hicolor beside <prefix>/bin),
    // the ones the desktop shows for it; each size that is not there comes from the copy
    // compiled in, as in a build tree.
    const QDir installed(
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/icons/hicolor")));
    QIcon icon;
    for (int size : {16, 24, 32, 48, 256}) {
        const QString file = installed.filePath(QStringLiteral("%1x%1/apps/holdings-viewer.png").arg(size));
        icon.addFile(QFileInfo::exists(file) ? file : QStringLiteral(":/icons/holdings-viewer-%1.png").arg(size),
                     QSize(size, size));
    }
    return icon;
}

} // namespace resources
