#include "ui/TButton.h"

#include "ui/ErrorReport.h"

namespace ui {

TButton::TButton(QWidget* parent)
    : QPushButton(parent)
{
    setAutoDefault(false);
    // A click takes the focus, so a grid that had it hands over its editor's text first.
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QPushButton::clicked, this, [this] { Click(); });
}

void TButton::Click()
{
    guarded([this] {
        if (OnClick)
            OnClick(this);
    });
}

} // namespace ui
