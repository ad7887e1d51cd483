#include "ColumnTexts.h"

#include <algorithm>

#include "data/TField.h"

namespace ui {

namespace {

// About a third of the default window: a wide text column leaves room for the next ones.
constexpr int kCapCharacters = 24;

// The widest of some characters at `metrics`.
QChar widestOf(QStringView candidates, const QFontMetrics& metrics)
{
    QChar widest = candidates.front();
    for (QChar c : candidates)
        if (metrics.horizontalAdvance(c) > metrics.horizontalAdvance(widest))
            widest = c;
    return widest;
}

QChar widestDigit(const QFontMetrics& metrics) { return widestOf(u"0123456789", metrics); }

} // namespace

QStringList longestCellTexts(const data::TField& field, const QFontMetrics& metrics)
{
    // Longer than the cap is as long as the cap: no need to lay out 254 characters.
    const int width = std::clamp(field.Size(), 1, kCapCharacters + 1);
    switch (field.DataType()) {
    case data::TFieldType::ftString:
        return {QString(width, widestOf(u"WM@", metrics))};
    case data::TFieldType::ftBCD:
    case data::TFieldType::ftFloat:
        // A sign and a decimal point are narrower than a digit in any font worth the name.
        return {QString(width, widestDigit(metrics))};
    case data::TFieldType::ftDate: {
        const QString digits4(4, widestDigit(metrics));
        const QString digits2(2, widestDigit(metrics));
        return {digits4 + u'/' + digits2 + u'/' + digits2}; // as the grid shows it
    }
    case data::TFieldType::ftBoolean:
        return {QStringLiteral("true"), QStringLiteral("false")};
    default:
        return {};
    }
}

QString columnCapText(const QFontMetrics& metrics) { return QString(kCapCharacters, widestDigit(metrics)); }

} // namespace ui
