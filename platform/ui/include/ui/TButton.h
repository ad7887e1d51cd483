#pragma once
#include <QPushButton>

#include "ui/TForm.h"

namespace ui {

// A push button whose click runs OnClick through the error report's guard.
class TButton : public QPushButton {
    Q_OBJECT
public:
    explicit TButton(QWidget* parent = nullptr);

    QString Caption() const { return text(); }
    void setCaption(const QString& caption) { setText(caption); }

    TNotifyEvent OnClick;
    // Runs OnClick as a click does.
    void Click();
};

} // namespace ui
