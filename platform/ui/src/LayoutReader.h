#pragma once
// Reads a form's stored layout (the format is described at TForm::readLayout): applies the
// settings of the form and of each named control, binds handlers by name, parents the
// controls as the layout nests them and chains their tab order. What only the form can use
// (its placement, handlers) comes back as a FormLayout. The settings only some kinds of control have come from
// ControlKinds.
#include <map>
#include <vector>

#include <QJsonObject>
#include <QString>

#include "ui/TForm.h"

class QWidget;

namespace ui {

struct FormLayout {
    FormPlacement placement;
    TNotifyEvent onCreate;         // empty when the layout names none
    TCloseQueryEvent onCloseQuery; // empty when the layout names none
    std::vector<QWidget*> placed;  // the controls whose stored geometry was set, in order
    QWidget* firstTabStop = nullptr;
};

class LayoutReader {
public:
    LayoutReader(const std::map<QString, FormComponent>& components, const FormHandlers& handlers);

    // The layout stored at a resource path; throws std::runtime_error when there is none.
    static QJsonObject load(const QString& resourcePath);
    // Applies `root` to `form` and its components, starting from the form's `layout`.
    // Throws std::runtime_error when the layout does not fit the form.
    void read(const QJsonObject& root, QWidget& form, FormLayout& layout) const;

private:
    void readForm(const QJsonObject& object, QWidget& form, FormLayout& layout) const;
    void readChild(const QJsonObject& object, QWidget* parent, FormLayout& layout) const;
    void chainTabOrder(QWidget& form, FormLayout& layout) const;

    const std::map<QString, FormComponent>& m_components;
    const FormHandlers& m_handlers;
};

} // namespace ui
