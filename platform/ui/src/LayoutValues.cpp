/*
 * Converts the JSON values of a stored layout into ints, colours, fonts and alignments. The
 * functions share no state beyond a constant name table, and they report failure through
 * layoutError, which throws. As it is declared noreturn, a function may end with that call and
 * needs no fallback value.
 */
#include "LayoutValues.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <QJsonArray>
#include <QPalette>

namespace ui {

void layoutError(const QString& what) { throw std::runtime_error(("Stored layout: " + what).toStdString()); }

// A missing key reads as an undefined value, which is not a number either, so it is refused rather
// than taken as 0.
int layoutInt(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        layoutError(QStringLiteral("%1 of %2 is not a number").arg(key, object.value(u"Object").toString()));
    return value.toInt();
}

// QPalette() is the application's default palette, so the result is the colour in force at the
// time of the call.
QColor layoutColor(const QString& name)
{
    if (name == u"clBtnFace")
        return QPalette().color(QPalette::Window);
    if (name == u"clWindowText")
        return QPalette().color(QPalette::WindowText);
    if (name == u"clWindow")
        return QPalette().color(QPalette::Base);
    layoutError(QStringLiteral("unknown colour %1").arg(name));
}

// A negative height is the character height in pixels, a positive one the cell height; both
// map to a pixel size, so device-pixel scaling stays Qt's alone.
QFont layoutFont(const QJsonValue& value)
{
    const QJsonObject object = value.toObject();
    QFont font(object.value(u"Name").toString());
    const int height = object.value(u"Height").toInt(-11);
    // Heights -13 and 13 both give 13 pixels. Zero becomes 1, since Qt requires a pixel size above
    // zero; a missing Height has already become -11.
    font.setPixelSize(std::max(1, height < 0 ? -height : height));
    const QString charset = object.value(u"Charset").toString(QStringLiteral("DEFAULT_CHARSET"));
    if (charset != u"DEFAULT_CHARSET")
        layoutError(QStringLiteral("unsupported charset %1").arg(charset));
    // Styles add up, so fsBold with fsItalic gives both; a missing list leaves the font without
    // any of them.
    for (const QJsonValue style : object.value(u"Style").toArray()) {
        const QString name = style.toString();
        if (name == u"fsBold")
            font.setBold(true);
        else if (name == u"fsItalic")
            font.setItalic(true);
        else if (name == u"fsUnderline")
            font.setUnderline(true);
        else if (name == u"fsStrikeOut")
            font.setStrikeOut(true);
        else
            layoutError(QStringLiteral("unknown font style %1").arg(name));
    }
    return font;
}

TAlign layoutAlign(const QString& name)
{
    // Names must match exactly, including case: "alTop" is found, while "altop" runs through the
    // table to the error.
    static const std::pair<const char16_t*, TAlign> names[] = {
        {u"alNone", TAlign::alNone}, {u"alTop", TAlign::alTop},     {u"alBottom", TAlign::alBottom},
        {u"alLeft", TAlign::alLeft}, {u"alRight", TAlign::alRight}, {u"alClient", TAlign::alClient},
    };
    for (const auto& [text, value] : names)
        if (name == QStringView(text))
            return value;
    layoutError(QStringLiteral("unknown alignment %1").arg(name));
}

} // namespace ui
