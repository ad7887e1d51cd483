// Every reason the engine names and every code of the data-access error is worded in
// Japanese, and no wording leaves an English word for the user to read.
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QTranslator>
#include <gtest/gtest.h>

#include "CellProblemText.h"
#include "DatabaseErrorText.h"
#include "data/EDatabaseError.h"
#include "data/Reason.h"

namespace ui::test {
namespace {

class ReasonWording : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_japanese.load(QStringLiteral(":/i18n/holdings_ja.qm")));
        QCoreApplication::installTranslator(&m_japanese);
    }
    void TearDown() override { QCoreApplication::removeTranslator(&m_japanese); }

    QTranslator m_japanese;
};

// Sample values, set apart so that they can be taken out again: the values (field and file
// names, numbers, what the user typed) are the user's, not the program's words.
QString sample(int i) { return QStringLiteral("\u300Ev%1\u300F").arg(i); }

QStringList samples(int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << sample(i);
    return out;
}

// The names of formats, tools and notations a Japanese text names as they are.
const char* const kAllowed[] = {"dbfindex --rebuild", "dBASE", "MDX", "UTF-8", "U+001A", "OLE", "FOR", "MiB",
                                "FF FF 08 00", "III", "IV", "(true)", "(false)",
                                // keys, as the keyboard names them
                                "Ctrl+Enter", "Enter", "F2", "Tab", "Esc"};

// What is left of a text once the values and the allowed names are taken out: any word of
// two Latin letters or more is English the user would read.
QString englishLeftIn(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("\u300Ev\\d+\u300F")));
    for (const char* allowed : kAllowed)
        text.remove(QString::fromLatin1(allowed));
    const auto word = QRegularExpression(QStringLiteral("[A-Za-z]{2,}")).match(text);
    return word.hasMatch() ? word.captured() : QString();
}

TEST_F(ReasonWording, TheCatalogueWordsEveryReasonAndEveryCode)
{
    for (const data::ReasonInfo& r : data::allReasons()) {
        const std::string english(r.english);
        EXPECT_FALSE(m_japanese.translate("dbase::Reason", english.c_str()).isEmpty()) << r.key << ": " << english;
    }
    EXPECT_FALSE(m_japanese.translate("dbase::Reason", "No reason was given.").isEmpty());
    for (const data::DataErrorInfo& e : data::allDataErrors())
        EXPECT_FALSE(m_japanese.translate("ui::DatabaseError", e.english).isEmpty()) << e.english;
}

TEST_F(ReasonWording, NoReasonIsWordedInEnglish)
{
    for (const data::ReasonInfo& r : data::allReasons()) {
        // An index's damage and staleness name the rule it breaks as their second detail:
        // worded as that rule, or left to the English sentence.
        const bool namesRule = r.id == data::ReasonId::IndexDamaged || r.id == data::ReasonId::IndexStale;
        QStringList details = samples(r.detailCount);
        if (namesRule)
            details[1] = QStringLiteral("mdx-key-order");
        const QString text = reasonText(r.id, details);
        EXPECT_EQ(englishLeftIn(text), QString()) << r.key << ": " << text.toStdString();
        // Sentences follow an ideographic full stop without a space, the named rule's too.
        EXPECT_FALSE(text.contains(QStringLiteral("\u3002 "))) << r.key << ": " << text.toStdString();
        for (int i = 0; i < r.detailCount; ++i) {
            if (!namesRule || i != 1) {
                EXPECT_TRUE(text.contains(sample(i))) << r.key << " leaves out detail " << i;
            }
        }
        if (r.kind == data::ReasonKind::Cell) {
            const QString described = cellProblemDescription(r.id);
            EXPECT_EQ(englishLeftIn(described + cellProblemMarker(r.id)), QString()) << r.key;
        }
    }
    EXPECT_EQ(englishLeftIn(reasonText(data::ReasonId::None, {})), QString());
}

TEST_F(ReasonWording, NoCodeIsWordedInEnglish)
{
    for (const data::DataErrorInfo& e : data::allDataErrors()) {
        std::vector<data::WideString> values;
        for (int i = 0; i < e.valueCount; ++i)
            values.push_back(sample(i).toStdU16String());
        // With a reason of each kind: the one the code carries is worded in its place.
        for (const data::ReasonId reason :
             {data::ReasonId::HeaderLength, data::ReasonId::BadDate, data::ReasonId::NoWritePermission,
              data::ReasonId::OsDiskFull, data::ReasonId::UnterminatedQuote}) {
            const data::ReasonInfo& info = data::reasonInfo(reason);
            data::Reason r{reason, {}, u"english sentence"};
            for (int i = 0; i < info.detailCount; ++i)
                r.details.push_back(sample(10 + i).toStdU16String());
            const data::EDatabaseError error(e.code, values, "english message", {r});
            const QString text = databaseErrorText(error);
            EXPECT_EQ(englishLeftIn(text), QString()) << e.english << ": " << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("english")));
        }
    }
}

// Every message of the catalogue, whatever its context: translated, with no English left, one
// form of the long-vowel mark (as current Japanese software writes these words), and no
// half-width space after a sentence's ideographic full stop.
TEST(Catalogue, EveryMessageIsNaturalJapanese)
{
    QFile file(QStringLiteral(HV_SOURCE_DIR "/resources/translations/holdings_ja.ts"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    int messages = 0;
    QString source;
    const QRegularExpression placeholder(QStringLiteral("%(\\d)"));
    const QRegularExpression shortVowel(
        QStringLiteral("(フォルダ|プロバイダ|ドライバ|ヘッダ|ユーザ|サーバ|コンピュータ)(?!ー)"));
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"source") {
            source = xml.readElementText();
        } else if (xml.name() == u"translation") {
            EXPECT_NE(xml.attributes().value(QStringLiteral("type")), QStringLiteral("unfinished"))
                << source.toStdString();
            QString text = xml.readElementText();
            ++messages;
            EXPECT_FALSE(text.isEmpty()) << source.toStdString();
            EXPECT_EQ(englishLeftIn(QString(text).replace(placeholder, QStringLiteral("\u300Ev\\1\u300F"))), QString())
                << source.toStdString() << " -> " << text.toStdString();
            EXPECT_FALSE(shortVowel.match(text).hasMatch()) << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("\u3002 "))) << text.toStdString();
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_GT(messages, 150);
}

// A binary or OLE memo shows its size, which the engine gives in English.
TEST_F(ReasonWording, ABinaryMemoShowsItsSizeInJapanese)
{
    EXPECT_EQ(binarySizeText(QStringLiteral("5 bytes")), QStringLiteral("5 バイト"));
    EXPECT_EQ(binarySizeText(QStringLiteral("more than 16777216 bytes")), QStringLiteral("16777216 バイト超"));
    EXPECT_EQ(binarySizeText(QStringLiteral("1 byte or so")), QStringLiteral("1 byte or so"));
}

} // namespace
} // namespace ui::test
