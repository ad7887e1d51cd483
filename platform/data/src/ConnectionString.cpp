/*
 * Turns a connection string of keyword=value pieces into an ordered list of pairs, and back into
 * text. parse fills m_pairs in the order read and keeps duplicates; value and set both search that
 * list from the end, so the last pair of a keyword is the one read and changed. compose writes the
 * pairs in their stored order and passes each value through quoteValue, which applies the quoting
 * that parse undoes.
 */
#include "data/ConnectionString.h"

#include <string>

#include "data/EDatabaseError.h"
#include "TextCompare.h"

namespace data {

namespace {

// index counts UTF-16 units from 0; the message and the error's value give it from 1, so index 4
// is reported as position 5.
[[noreturn]] void malformed(std::size_t index, ReasonId reason, const char* english)
{
    const std::string position = std::to_string(index + 1);
    throw EDatabaseError(DataError::MalformedConnectionString, {widen(position)},
                         "The connection string is malformed at position " + position + ": " + english + ".",
                         {Reason{reason, {}, widen(english)}});
}

} // namespace

ConnectionString ConnectionString::parse(const WideString& text)
{
    ConnectionString result;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        while (i < n && isSpace(text[i]))
            ++i;
        if (i == n)
            break;
        if (text[i] == u';') { // an empty piece, as in ";;" or a lone trailing ';'
            ++i;
            continue;
        }
        // Kept for the errors below, which point at the start of the piece and not at where the
        // scan stopped.
        const std::size_t pieceStart = i;
        WideString keyword;
        for (;;) {
            if (i == n || text[i] == u';')
                malformed(pieceStart, ReasonId::MissingEquals, "a keyword has no '=' and no value");
            if (text[i] == u'=') {
                if (i + 1 < n && text[i + 1] == u'=') { // "==" inside a keyword is one '='
                    keyword += u'=';
                    i += 2;
                    continue;
                }
                break;
            }
            keyword += text[i++];
        }
        keyword = trimmed(keyword);
        if (keyword.empty())
            malformed(pieceStart, ReasonId::EmptyKeyword, "a value has no keyword");
        ++i; // the '='
        while (i < n && isSpace(text[i]) && text[i] != u';')
            ++i;
        WideString value;
        // A quote counts only as the value's first character; in a=b"c" the quotes are plain text
        // and stay in the value.
        if (i < n && (text[i] == u'"' || text[i] == u'\'')) {
            const char16_t quote = text[i];
            const std::size_t open = i++;
            for (;;) {
                if (i == n)
                    malformed(open, ReasonId::UnterminatedQuote, "a quoted value has no closing quote");
                if (text[i] == quote) {
                    // A doubled quote is one literal quote: 'it''s' gives it's. The other kind of
                    // quote needs no doubling here.
                    if (i + 1 < n && text[i + 1] == quote) {
                        value += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text[i++];
            }
            while (i < n && isSpace(text[i]))
                ++i;
            if (i < n && text[i] != u';')
                malformed(i, ReasonId::TextAfterQuote, "text follows a closing quote");
        } else {
            const std::size_t start = i;
            while (i < n && text[i] != u';')
                ++i;
            value = trimmed(text.substr(start, i - start));
        }
        if (i < n)
            ++i; // the ';'
        result.m_pairs.emplace_back(std::move(keyword), std::move(value));
    }
    return result;
}

// No value means the keyword is absent; a keyword with nothing after its '=' gives an empty text
// instead.
std::optional<WideString> ConnectionString::value(const WideString& keyword) const
{
    const WideString wanted = trimmed(keyword);
    for (auto it = m_pairs.rbegin(); it != m_pairs.rend(); ++it)
        if (equalsIgnoringCase(it->first, wanted))
            return it->second;
    return std::nullopt;
}

// Changes the value in place, so the pair keeps its position and its keyword's spelling; an
// unknown keyword is added at the end.
void ConnectionString::set(const WideString& keyword, const WideString& value)
{
    const WideString key = trimmed(keyword);
    for (auto it = m_pairs.rbegin(); it != m_pairs.rend(); ++it)
        if (equalsIgnoringCase(it->first, key)) {
            it->second = value;
            return;
        }
    m_pairs.emplace_back(key, value);
}

// The text a"b becomes 'a"b', while one with both kinds of quote, a"b'c, becomes "a""b'c".
WideString ConnectionString::quoteValue(const WideString& value)
{
    const bool hasDouble = value.find(u'"') != WideString::npos;
    const bool hasSingle = value.find(u'\'') != WideString::npos;
    // A leading '=' would join the keyword's own '=' and read as a doubled one.
    const bool mustQuote =
        hasDouble || hasSingle || value.find(u';') != WideString::npos ||
        (!value.empty() && (isSpace(value.front()) || isSpace(value.back()) || value.front() == u'='));
    if (!mustQuote)
        return value;
    // Prefer the quote that needs no doubling, so the text stays as readable as it can.
    const char16_t quote = (hasDouble && !hasSingle) ? u'\'' : u'"';
    WideString out(1, quote);
    for (char16_t c : value) {
        out += c;
        if (c == quote)
            out += quote;
    }
    out += quote;
    return out;
}

WideString ConnectionString::compose() const
{
    WideString out;
    for (const auto& [keyword, value] : m_pairs) {
        // An '=' in a keyword is doubled so that parse does not take it for the separator: keyword
        // a=b with value c gives a==b=c;
        for (char16_t c : keyword) {
            out += c;
            if (c == u'=')
                out += u'=';
        }
        out += u'=';
        out += quoteValue(value);
        out += u';';
    }
    return out;
}

} // namespace data
