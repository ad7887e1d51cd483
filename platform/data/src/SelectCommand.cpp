/*
 * Reads the one statement supported, select * from a table, and finds that table's file in a
 * folder. parse moves a Scanner over the text, where take and takeWord consume input only on a
 * match, and refuses whatever is left over at the end. locate turns the name into a file name,
 * tries it as written, and only then searches the folder with case ignored. Both check that the
 * name is plain before using it.
 */
#include "data/SelectCommand.h"

#include <optional>
#include <system_error>
#include <vector>

#include "data/EDatabaseError.h"
#include "PathText.h"
#include "TextCompare.h"

namespace data {

namespace {

bool isWordChar(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

class Scanner {
public:
    explicit Scanner(const WideString& text)
        : m_text(text)
    {
    }

    void skipSpace()
    {
        while (m_pos < m_text.size() && isSpace(m_text[m_pos]))
            ++m_pos;
    }
    bool atEnd() const { return m_pos == m_text.size(); }
    bool take(char16_t c)
    {
        if (atEnd() || m_text[m_pos] != c)
            return false;
        ++m_pos;
        return true;
    }
    // A keyword, whole (not the start of a longer word).
    bool takeWord(std::u16string_view word)
    {
        // m_pos never passes the end, so the subtraction cannot wrap.
        if (m_text.size() - m_pos < word.size())
            return false;
        if (!equalsIgnoringCase(std::u16string_view(m_text).substr(m_pos, word.size()), word))
            return false;
        // A letter, digit or '_' right after makes it a longer word: "selected" is no match for
        // select, "select*" is.
        const std::size_t end = m_pos + word.size();
        if (end < m_text.size() && isWordChar(m_text[end]))
            return false;
        m_pos = end;
        return true;
    }
    // [my table] gives a name with a space in it; without brackets the name ends at white space or
    // ';'. An empty [] gives an empty name, which checkPlainName refuses later.
    std::optional<WideString> takeName()
    {
        if (take(u'[')) {
            const std::size_t close = m_text.find(u']', m_pos);
            if (close == WideString::npos)
                return std::nullopt;
            WideString name = m_text.substr(m_pos, close - m_pos);
            m_pos = close + 1;
            return name;
        }
        const std::size_t start = m_pos;
        while (!atEnd() && !isSpace(m_text[m_pos]) && m_text[m_pos] != u';')
            ++m_pos;
        if (m_pos == start)
            return std::nullopt;
        return m_text.substr(start, m_pos - start);
    }

private:
    // A reference, not a copy: the text must outlive the scanner.
    const WideString& m_text;
    std::size_t m_pos = 0;
};

[[noreturn]] void unsupported(const WideString& commandText)
{
    const WideString statement = trimmed(commandText);
    throw EDatabaseError(DataError::UnsupportedStatement, {statement},
                         "The statement is not supported: " + narrow(statement) +
                             " (only \"select * from TABLE\" is).");
}

[[noreturn]] void badName(const WideString& name)
{
    throw EDatabaseError(DataError::BadTableName, {name},
                         "The table name \"" + narrow(name) + "\" is not a plain file name in the data folder.");
}

// Two dots are refused anywhere in the name, so a..b fails too, and a name of white space alone
// counts as empty.
void checkPlainName(const WideString& name)
{
    if (trimmed(name).empty() || name.find(u'/') != WideString::npos || name.find(u'\\') != WideString::npos ||
        name.find(u"..") != WideString::npos || name.find(u'\0') != WideString::npos)
        badName(name);
}

bool isRegularFile(const std::filesystem::path& path)
{
    // With an error code the test does not throw: a path that cannot be examined counts as no
    // regular file.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec); // follows a symbolic link
}

} // namespace

SelectCommand SelectCommand::parse(const WideString& commandText)
{
    Scanner s(commandText);
    s.skipSpace();
    if (!s.takeWord(u"select"))
        unsupported(commandText);
    s.skipSpace();
    if (!s.take(u'*'))
        unsupported(commandText);
    s.skipSpace();
    if (!s.takeWord(u"from"))
        unsupported(commandText);
    s.skipSpace();
    std::optional<WideString> name = s.takeName();
    if (!name)
        unsupported(commandText);
    s.skipSpace();
    // One ';' may end the statement; a second one is left over and fails the check below.
    s.take(u';');
    s.skipSpace();
    if (!s.atEnd())
        unsupported(commandText);
    checkPlainName(*name);
    return SelectCommand{std::move(*name)};
}

WideString tableFileName(const WideString& tableName)
{
    const std::u16string_view ext = u".dbf";
    // The name must be longer than the extension itself: T.DBF stays as it is, T becomes T.dbf,
    // and .dbf alone becomes .dbf.dbf.
    if (tableName.size() > ext.size() &&
        equalsIgnoringCase(std::u16string_view(tableName).substr(tableName.size() - ext.size()), ext))
        return tableName;
    return tableName + WideString(ext);
}

std::filesystem::path SelectCommand::locate(const std::filesystem::path& folder) const
{
    checkPlainName(tableName);
    const WideString fileName = tableFileName(tableName);
    const std::filesystem::path exact = folder / pathOf(fileName);
    if (isRegularFile(exact))
        return exact;

    std::vector<std::filesystem::path> matches;
    std::error_code ec;
    // An error opening or reading the folder ends the loop without throwing, so with no match so
    // far it is reported as a table not found.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& entry = it->path();
        if (equalsIgnoringCase(textOf(entry.filename()), fileName) && isRegularFile(entry))
            matches.push_back(entry);
    }
    if (matches.size() == 1)
        return matches.front();
    const WideString folderText = textOf(folder);
    if (matches.empty())
        throw EDatabaseError(DataError::TableNotFound, {tableName, folderText},
                             "The table \"" + narrow(tableName) + "\" was not found in the folder " +
                                 narrow(folderText) + ".");
    throw EDatabaseError(DataError::AmbiguousTable, {tableName, folderText},
                         "More than one file in the folder " + narrow(folderText) + " has the name \"" +
                             narrow(fileName) + "\" when case is ignored; rename all but one.");
}

} // namespace data
