#pragma once
// The values a stored layout spells as text or objects: numbers, colours, fonts, alignments.
// Each reader refuses what it does not know, with std::runtime_error.
#include <QColor>
#include <QFont>
#include <QJsonObject>
#include <QString>

#include "ui/TControlAlign.h"

namespace ui {

[[noreturn]] void layoutError(const QString& what);

// The number stored under `key` of `object`.
int layoutInt(const QJsonObject& object, const QString& key);
// clBtnFace, clWindowText, clWindow: the system colours, from the palette.
QColor layoutColor(const QString& name);
// {Name, Height (negative: pixels of the characters), Charset, Style: [fsBold, ...]}.
QFont layoutFont(const QJsonValue& value);
TAlign layoutAlign(const QString& name);

} // namespace ui
