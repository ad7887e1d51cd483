#pragma once
// The settings a stored layout may give only some kinds of control, each with its setter:
// the one place that knows the control classes a layout can name.
#include <QJsonValue>
#include <QStringView>

class QMetaObject;
class QWidget;

namespace ui {

struct FormHandlers;

struct ControlSetting {
    const char16_t* key;
    const QMetaObject* kind; // the class that has it; classes derived from it have it too
    void (*apply)(QWidget& control, const QJsonValue& value, const FormHandlers& handlers);
};

// The setter of `key` for the kind of `control`; null when that kind has no such setting.
const ControlSetting* findControlSetting(const QWidget& control, QStringView key);
// Whether any kind of control has the setting `key`.
bool isControlSetting(QStringView key);

} // namespace ui
