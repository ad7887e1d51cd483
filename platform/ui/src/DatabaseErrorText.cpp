#include "DatabaseErrorText.h"

#include <QCoreApplication>

#include "data/EDatabaseError.h"

namespace ui {

namespace {

// The wording of both tables is their English template, translated in these contexts
// (resources/translations/holdings_ja.ts words every entry).
const char* const errorContext = "ui::DatabaseError";
const char* const reasonContext = "dbase::Reason";

// %1 ... %9 replaced by the values in one pass, so a placeholder inside a value is never
// substituted again; a placeholder without a value becomes empty.
QString substitute(const QString& text, const QStringList& values)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('%') && i + 1 < text.size() && text[i + 1] >= QLatin1Char('1') &&
            text[i + 1] <= QLatin1Char('9')) {
            const qsizetype n = text[i + 1].unicode() - '1';
            if (n < values.size())
                out += values[n];
            ++i;
            continue;
        }
        out += c;
    }
    return out;
}

QStringList textsOf(const std::vector<data::WideString>& values)
{
    QStringList out;
    for (const auto& v : values)
        out << QString::fromStdU16String(v);
    return out;
}

// Sentences that end in an ideographic full stop follow each other without a space.
void appendSentence(QString& text, const QString& sentence)
{
    if (!text.isEmpty() && !text.endsWith(QChar(0x3002)))
        text += QLatin1Char(' ');
    text += sentence;
}

QString reasonsText(const std::vector<data::Reason>& reasons)
{
    QString text;
    for (const data::Reason& r : reasons)
        appendSentence(text, reasonText(r.id, textsOf(r.details)));
    return text;
}

} // namespace

QString reasonText(data::ReasonId id, const QStringList& details)
{
    const data::ReasonInfo& info = data::reasonInfo(id);
    if (info.english.empty())
        return QCoreApplication::translate(reasonContext, QT_TRANSLATE_NOOP("dbase::Reason", "No reason was given."));
    QStringList values = details;
    // A damaged index names the rule its structure breaks: that rule's own sentence.
    if (id == data::ReasonId::IndexDamaged && values.size() >= 2) {
        const auto rule = data::reasonOfKey(values[1].toStdString());
        values[1] = rule ? reasonText(*rule, {values[0]}) : QString();
    }
    const std::string english(info.english);
    return substitute(QCoreApplication::translate(reasonContext, english.c_str()), values);
}

QString databaseErrorText(const data::EDatabaseError& error)
{
    if (static_cast<std::size_t>(error.code()) >= data::allDataErrors().size())
        return QString::fromUtf8(error.what()); // a code this build does not know
    const data::DataErrorInfo& info = data::dataErrorInfo(error.code());
    QStringList values = textsOf(error.values());
    while (values.size() < info.valueCount)
        values << QString();
    values = values.mid(0, info.valueCount);
    values << reasonsText(error.reasons());
    return substitute(QCoreApplication::translate(errorContext, info.english), values);
}

} // namespace ui
