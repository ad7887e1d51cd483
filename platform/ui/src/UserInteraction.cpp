#include "ui/UserInteraction.h"

namespace ui {

namespace {

// The window thread's alone, as everything that shows a box.
int withheld = 0;

} // namespace

bool userInteractionAllowed() { return withheld == 0; }

WithoutUserInteraction::WithoutUserInteraction() { ++withheld; }

WithoutUserInteraction::~WithoutUserInteraction() { --withheld; }

} // namespace ui
