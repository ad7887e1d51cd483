#include "resources/ApplicationIcon.h"

#include <QString>

namespace resources {

QIcon applicationIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 256})
        icon.addFile(QStringLiteral(":/icons/holdings-viewer-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace resources
