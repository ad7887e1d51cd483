/*
 * Pairs a layout key and a control class with the function that applies the stored value.
 * findControlSetting picks the row that fits both, and that row's apply casts without a check, so
 * it may be called only on the control it was found for. isControlSetting looks at the key alone,
 * which lets a caller tell an unknown key from one given to the wrong kind of control.
 */
#include "ControlKinds.h"

#include <iterator>

#include "LayoutValues.h"
#include "ui/TButton.h"
#include "ui/TDBGrid.h"
#include "ui/TForm.h"
#include "ui/TPanel.h"

namespace ui {

namespace {

template <class Control> Control& as(QWidget& control)
{
    return static_cast<Control&>(control); // the table matched the control's class first
}

const ControlSetting settings[] = {
    {u"Caption", &TButton::staticMetaObject,
     [](QWidget& control, const QJsonValue& value, const FormHandlers&) {
         as<TButton>(control).setCaption(value.toString());
     }},
    {u"Caption", &TPanel::staticMetaObject,
     [](QWidget& control, const QJsonValue& value, const FormHandlers&) {
         as<TPanel>(control).setCaption(value.toString());
     }},
    {u"TitleFont", &TDBGrid::staticMetaObject,
     [](QWidget& control, const QJsonValue& value, const FormHandlers&) {
         as<TDBGrid>(control).setTitleFont(layoutFont(value));
     }},
    {u"OnClick", &TButton::staticMetaObject,
     [](QWidget& control, const QJsonValue& value, const FormHandlers& handlers) {
         const auto handler = handlers.notify.find(value.toString());
         // The iterator is dereferenced right after this, so layoutError must not return.
         if (handler == handlers.notify.end())
             layoutError(QStringLiteral("cannot bind %1 to %2").arg(value.toString(), control.objectName()));
         as<TButton>(control).OnClick = handler->second;
     }},
};

} // namespace

const ControlSetting* findControlSetting(const QWidget& control, QStringView key)
{
    // The key alone does not decide, as "Caption" has two rows: a TPanel that is no TButton passes
    // over the first and gets the second.
    for (const ControlSetting& setting : settings)
        if (key == QStringView(setting.key) && control.metaObject()->inherits(setting.kind))
            return &setting;
    return nullptr;
}

bool isControlSetting(QStringView key)
{
    for (const ControlSetting& setting : settings)
        if (key == QStringView(setting.key))
            return true;
    return false;
}

} // namespace ui
