/*
 * Turns the text of an index expression into a typed tree and computes the tree's value for a
 * record. The text is cut into tokens first, then read by recursive descent, one method per
 * precedence level from .OR. down to single values. Types, character lengths and numeric widths
 * are settled while the tree is built, and whatever does not fit is refused there with an error
 * that quotes the expression. Evaluation therefore has no error path: it walks the tree trusting
 * those checks, and reads bad field bytes as zero, blank or false. Field nodes hold a position in
 * the field list, so a record must be evaluated with the same list, in the same order, as the one
 * given to the parser.
 */
#include "Expression.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "IndexKey.h"
#include "dbase/Try.h"

namespace dbase::mdx {

namespace {

// In bytes. A chain such as 1+1+1 makes a tree that deepens to the left without raising the
// parser's depth, so this limit is also what bounds eval()'s recursion there: 1024 bytes hold at
// most 511 one-character operators between operands.
constexpr std::size_t kMaxExpressionText = 1024;
// Parentheses, call arguments, signs and .NOT. each add one level. Level 64 is still accepted and
// 65 is refused, which bounds the recursion of the parser.
constexpr int kMaxNesting = 64;
// The longest static length that call() accepts for a function's result.
constexpr std::size_t kMaxStringLength = 65535;

enum class Fn { Upper, Dtos, Str, Substr, Left, Right, Trim, Iif, Deleted };

struct FnName {
    const char* name;
    Fn fn;
};
// No two names share their first four letters, so a shortened name fits one function at most. A
// name added here has to keep that, or the earlier entry wins in functionNamed().
constexpr FnName kFunctions[] = {
    {"UPPER", Fn::Upper}, {"DTOS", Fn::Dtos}, {"STR", Fn::Str},    {"SUBSTR", Fn::Substr}, {"LEFT", Fn::Left},
    {"RIGHT", Fn::Right}, {"TRIM", Fn::Trim}, {"RTRIM", Fn::Trim}, {"IIF", Fn::Iif},       {"DELETED", Fn::Deleted},
};

// For names and keywords; the text given to UPPER() goes through the record context's case map
// instead. The cast matters because toupper() is undefined for negative char values.
std::string upperAscii(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// A function by its name, cut to no fewer than four letters as dBASE allows.
std::optional<Fn> functionNamed(std::string_view name)
{
    const std::string n = upperAscii(name);
    // Whole names go first, since STR and IIF are shorter than the four letters that the prefix
    // search asks for. DELE gives DELETED, while SUB gives nothing.
    for (const auto& f : kFunctions)
        if (n == f.name)
            return f.fn;
    if (n.size() >= 4)
        for (const auto& f : kFunctions)
            if (std::string_view(f.name).starts_with(n))
                return f.fn;
    return std::nullopt;
}

// The six comparisons share one kind and are told apart by the token's text; Logical carries its
// value in the token's flag.
enum class Tok { End, Ident, Number, String, Logical, LParen, RParen, Comma, Plus, Minus, Compare, Not, And, Or };

struct Token {
    Tok kind = Tok::End;
    std::string text; // identifier, number text, string bytes, comparison operator
    bool logical = false;
    std::size_t at = 0;
};

} // namespace

// The second argument completes the sentence "The index expression ... uses ...", so callers pass
// a noun phrase, such as "a stray \".\"". Both parts are also handed over separately beside the
// finished message.
Error expressionError(std::string_view expression, const std::string& what)
{
    return makeError(ErrorCode::ReadOnly, ReasonId::IndexExpression,
                     "The index expression \"" + std::string(expression) + "\" uses " + what +
                         ", which this program does not evaluate.",
                     {std::string(expression), what});
}

// One operation or value of the tree. The kind decides which members mean something: field for
// Field, literal for Literal, op for Compare, fn for Call. Operands stand in args in the order
// they were written.
struct Expression::Node {
    enum class Kind { Field, Literal, Concat, ConcatTrim, Add, Sub, Neg, Not, And, Or, Compare, Call };
    Kind kind = Kind::Literal;
    ValueType type = ValueType::Character;
    // TRIM() keeps its argument's length and IIF() takes the longer of its two, so the evaluated
    // text may be shorter than this.
    std::size_t length = 0; // static length of a character result
    int width = 10;         // numeric width
    // Position in the field list given to the parser; fieldValue() uses it on the context's list
    // without a check.
    std::size_t field = 0;
    Value literal;
    std::string op;
    Fn fn = Fn::Upper;
    std::vector<std::unique_ptr<Node>> args;
};

namespace {

using Node = Expression::Node;
using NodePtr = std::unique_ptr<Node>;

// Serves one expression: parseAll() is called once, as the tokens and the position are not reset.
// Precedence from loosest to tightest is .OR., .AND., .NOT., comparison, + and -, sign, single
// value.
class Parser {
public:
    Parser(std::string_view text, const std::vector<Field>& fields)
        : m_text(text)
        , m_fields(fields)
    {
    }

    Result<NodePtr> parseAll()
    {
        HV_TRY_VOID(lex());
        HV_TRY(root, orExpr(0));
        // A complete expression followed by more tokens, such as "A B", is refused here instead of
        // being cut short without notice.
        if (peek().kind != Tok::End)
            return error("\"" + peek().text + "\" where the expression should end");
        return root;
    }

private:
    // Gives the unexpected side alone, so that it converts to whichever Result the calling method
    // returns.
    tl::unexpected<Error> error(const std::string& what) const { return tl::unexpected(expressionError(m_text, what)); }

    // .T. .F. .Y. .N. .NOT. .AND. .OR.: the token from the '.' at i; the index past it.
    Result<std::size_t> dotWord(std::string_view s, std::size_t i, Token& t) const
    {
        const auto end = s.find('.', i + 1);
        if (end == std::string_view::npos)
            return error("a stray \".\"");
        // The word without its two dots, in capitals: for ".not." at 0 the closing dot is at 4,
        // the word is NOT and the index returned is 5.
        const std::string word = upperAscii(s.substr(i + 1, end - i - 1));
        if (word == "T" || word == "Y" || word == "F" || word == "N") {
            t.kind = Tok::Logical;
            t.logical = word == "T" || word == "Y";
        } else if (word == "NOT") {
            t.kind = Tok::Not;
        } else if (word == "AND") {
            t.kind = Tok::And;
        } else if (word == "OR") {
            t.kind = Tok::Or;
        } else {
            return error("the operator ." + word + ".");
        }
        t.text = std::string(s.substr(i, end - i + 1));
        return end + 1;
    }

    // = == < <= <> > >= # != and ! (not): the token from i; the index past it.
    static std::size_t comparison(std::string_view s, std::size_t i, Token& t)
    {
        const char c = s[i];
        std::string op(1, c);
        if (i + 1 < s.size()) {
            const char next = s[i + 1];
            if ((c == '=' && next == '=') || (c == '<' && (next == '=' || next == '>')) || (c == '>' && next == '=') ||
                (c == '!' && next == '='))
                op += next;
        }
        // Taken before the operator is respelled: "#" is one character in the text but becomes
        // "<>", and counting the new spelling would skip a character of the expression.
        const std::size_t past = i + op.size();
        if (op == "!") {
            t.kind = Tok::Not;
        } else {
            t.kind = Tok::Compare;
            // One spelling for "not equal", so that the type check in the parser and
            // compareHolds() need to know just "<>".
            if (op == "#" || op == "!=")
                op = "<>";
        }
        t.text = op;
        return past;
    }

    // Fills m_tokens from the whole text. The order of the tests matters for a point: ".5" has to
    // be tried as a number before "." is taken as the start of a word like .AND.
    Result<void> lex()
    {
        const std::string_view s = m_text;
        std::size_t i = 0;
        while (i < s.size()) {
            const char c = s[i];
            Token t;
            t.at = i;
            if (c == ' ' || c == '\t') {
                ++i;
                continue;
            }
            if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                std::size_t j = i;
                while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_'))
                    ++j;
                t.kind = Tok::Ident;
                t.text = std::string(s.substr(i, j - i));
                i = j;
            } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                       (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
                // Digits and points are collected without regard to their form, so "1.2.3" is one
                // token. Whether it is a number is decided by Decimal::parse() in primary().
                std::size_t j = i;
                while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.'))
                    ++j;
                t.kind = Tok::Number;
                t.text = std::string(s.substr(i, j - i));
                i = j;
            } else if (c == '\'' || c == '"' || c == '[') {
                // There is no escape character: a string ends at the first closing mark, and a
                // quote inside it needs another kind of delimiter, as in [a'b].
                const char close = c == '[' ? ']' : c;
                const auto end = s.find(close, i + 1);
                if (end == std::string_view::npos)
                    return error("a string that is not closed");
                t.kind = Tok::String;
                t.text = std::string(s.substr(i + 1, end - i - 1));
                i = end + 1;
            } else if (c == '.') {
                HV_TRY(past, dotWord(s, i, t));
                i = past;
            } else if (c == '(' || c == ')' || c == ',' || c == '+' || c == '-') {
                t.kind = c == '('   ? Tok::LParen
                         : c == ')' ? Tok::RParen
                         : c == ',' ? Tok::Comma
                         : c == '+' ? Tok::Plus
                                    : Tok::Minus;
                t.text = std::string(1, c);
                ++i;
            } else if (c == '=' || c == '<' || c == '>' || c == '#' || c == '!') {
                i = comparison(s, i, t);
            } else {
                return error("the character \"" + std::string(1, c) + "\"");
            }
            m_tokens.push_back(std::move(t));
        }
        // The End token lets peek() look at the current token without a bounds check.
        m_tokens.push_back(Token{Tok::End, "", false, s.size()});
        return {};
    }

    const Token& peek() const { return m_tokens[m_pos]; }
    // Taking the End token moves the position past the last token, so a caller that may have done
    // so must fail without another peek(). The loops below test left before they peek for this
    // reason.
    Token take() { return m_tokens[m_pos++]; }

    // Does not fail; it returns a Result so that the value can be assigned to the callers' left
    // operand. Length, width and operator are left at their defaults for the caller to set.
    Result<NodePtr> binary(Node::Kind kind, NodePtr a, NodePtr b, ValueType type)
    {
        auto n = std::make_unique<Node>();
        n->kind = kind;
        n->type = type;
        n->args.push_back(std::move(a));
        n->args.push_back(std::move(b));
        return n;
    }

    Result<NodePtr> orExpr(int depth)
    {
        // Parentheses and call arguments come back in through this method one level deeper, so one
        // test here covers both.
        if (depth > kMaxNesting)
            return error("nesting deeper than this program follows");
        auto left = andExpr(depth);
        // Each further operand takes the tree so far as its left side, so "a .OR. b .OR. c" groups
        // as (a .OR. b) .OR. c. The levels for .AND. and for + and - work the same way.
        while (left && peek().kind == Tok::Or) {
            take();
            HV_TRY(right, andExpr(depth));
            if ((*left)->type != ValueType::Logical || right->type != ValueType::Logical)
                return error(".OR. between values that are not logical");
            left = binary(Node::Kind::Or, std::move(*left), std::move(right), ValueType::Logical);
        }
        return left;
    }

    Result<NodePtr> andExpr(int depth)
    {
        auto left = notExpr(depth);
        while (left && peek().kind == Tok::And) {
            take();
            HV_TRY(right, notExpr(depth));
            if ((*left)->type != ValueType::Logical || right->type != ValueType::Logical)
                return error(".AND. between values that are not logical");
            left = binary(Node::Kind::And, std::move(*left), std::move(right), ValueType::Logical);
        }
        return left;
    }

    // Stands above comparison(), so ".NOT. A = B" negates the whole comparison rather than A.
    Result<NodePtr> notExpr(int depth)
    {
        if (peek().kind == Tok::Not) {
            take();
            // Repeated .NOT. recurses here without passing through orExpr(), so it needs its own
            // depth test.
            if (depth > kMaxNesting)
                return error("nesting deeper than this program follows");
            HV_TRY(inner, notExpr(depth + 1));
            if (inner->type != ValueType::Logical)
                return error(".NOT. of a value that is not logical");
            auto n = std::make_unique<Node>();
            n->kind = Node::Kind::Not;
            n->type = ValueType::Logical;
            n->args.push_back(std::move(inner));
            return n;
        }
        return comparison(depth);
    }

    // Takes one comparison and does not loop: in "A = B = C" the second "=" is left over, and
    // parseAll() reports it.
    Result<NodePtr> comparison(int depth)
    {
        auto left = additive(depth);
        if (!left || peek().kind != Tok::Compare)
            return left;
        const std::string op = take().text;
        HV_TRY(right, additive(depth));
        const ValueType a = (*left)->type, b = right->type;
        if (a != b)
            return error("a comparison between values of different types");
        // Logical values have no order; comparisonHolds() can tell equal from unequal and nothing
        // more.
        if (a == ValueType::Logical && op != "=" && op != "==" && op != "<>")
            return error("the comparison " + op + " of logical values");
        auto n = binary(Node::Kind::Compare, std::move(*left), std::move(right), ValueType::Logical);
        (*n)->op = op;
        return n;
    }

    // Two texts or two numbers are accepted. Dates are not, so a date plus a number of days is
    // refused.
    Result<NodePtr> additive(int depth)
    {
        auto left = unary(depth);
        while (left && (peek().kind == Tok::Plus || peek().kind == Tok::Minus)) {
            const bool plus = take().kind == Tok::Plus;
            HV_TRY(right, unary(depth));
            const ValueType a = (*left)->type, b = right->type;
            if (a == ValueType::Character && b == ValueType::Character) {
                // Read before binary() takes ownership, since both operand pointers are null
                // afterwards. Fields of 10 and 5 characters give 15, for "+" and "-" alike, as "-"
                // moves spaces and drops none.
                const std::size_t len = (*left)->length + right->length;
                left = binary(plus ? Node::Kind::Concat : Node::Kind::ConcatTrim, std::move(*left), std::move(right),
                              ValueType::Character);
                (*left)->length = len;
            } else if (a == ValueType::Numeric && b == ValueType::Numeric) {
                // The result takes the wider operand's width, so widths 5 and 3 give 5; the number
                // itself is not cut to it.
                const int width = std::max((*left)->width, right->width);
                left = binary(plus ? Node::Kind::Add : Node::Kind::Sub, std::move(*left), std::move(right),
                              ValueType::Numeric);
                (*left)->width = width;
            } else {
                return error(std::string(plus ? "+" : "-") + " between values of these types");
            }
        }
        return left;
    }

    Result<NodePtr> unary(int depth)
    {
        if (peek().kind == Tok::Minus || peek().kind == Tok::Plus) {
            const bool minus = take().kind == Tok::Minus;
            // Signs recurse into this method directly, so a row of them is bounded here and not by
            // orExpr().
            if (depth > kMaxNesting)
                return error("nesting deeper than this program follows");
            HV_TRY(inner, unary(depth + 1));
            if (inner->type != ValueType::Numeric)
                return error("a sign before a value that is not a number");
            // A plus sign leaves no node behind, so "+5" is still a literal and can serve as a
            // count, while "-5" becomes a Neg node and cannot.
            if (!minus)
                return inner;
            auto n = std::make_unique<Node>();
            n->kind = Node::Kind::Neg;
            n->type = ValueType::Numeric;
            n->width = inner->width;
            n->args.push_back(std::move(inner));
            return n;
        }
        return primary(depth);
    }

    // A numeric literal argument (the lengths of STR, SUBSTR, LEFT, RIGHT).
    static std::optional<int> literalCount(const Node& n)
    {
        // Also turns away counts with a minus sign, which are Neg nodes, and counts read from
        // fields, because the length of the result has to be known before there is a record.
        if (n.kind != Node::Kind::Literal || n.type != ValueType::Numeric)
            return std::nullopt;
        const Decimal& d = n.literal.number;
        // The value is 0.digits times ten to the exponent, so it is whole when there are no more
        // digits than the exponent says: 1.5 is "15" with exponent 1 and fails, 120 is "12" with
        // exponent 3 and passes.
        if (d.negative || d.exponent > 5 || int(d.digits.size()) > d.exponent)
            return std::nullopt; // not a whole number below 100000
        int v = 0;
        // Puts back the trailing zeros that a Decimal does not keep: "12" with exponent 3 runs
        // through 1, 12 and 120.
        for (int i = 0; i < d.exponent; ++i)
            v = v * 10 + (i < int(d.digits.size()) ? d.digits[std::size_t(i)] - '0' : 0);
        return v;
    }

    Result<NodePtr> primary(int depth)
    {
        const Token t = take();
        auto n = std::make_unique<Node>();
        switch (t.kind) {
        case Tok::Number: {
            auto d = Decimal::parse(t.text);
            if (!d)
                return error("the number " + t.text);
            n->kind = Node::Kind::Literal;
            n->type = ValueType::Numeric;
            n->literal.type = ValueType::Numeric;
            n->literal.number = *d;
            // Counted from the text as written, since the Decimal drops trailing zeros: 12.50 has
            // width 5.
            n->width = int(t.text.size());
            n->literal.width = n->width;
            return n;
        }
        case Tok::String:
            n->kind = Node::Kind::Literal;
            n->type = ValueType::Character;
            // The literal's type is not set here, though comparisonHolds() switches on it, so this
            // depends on a new Value starting out as Character.
            n->literal.text = t.text;
            n->length = t.text.size();
            return n;
        case Tok::Logical:
            n->kind = Node::Kind::Literal;
            n->type = ValueType::Logical;
            n->literal.type = ValueType::Logical;
            n->literal.logical = t.logical;
            return n;
        case Tok::LParen: {
            HV_TRY(inner, orExpr(depth + 1));
            if (take().kind != Tok::RParen)
                return error("a \"(\" that is not closed");
            // Parentheses shape the tree but leave no node, so "(NAME)" parses to the same node as
            // "NAME".
            return inner;
        }
        case Tok::Ident:
            // The parenthesis alone makes a name a function, so a field called LEFT can still be
            // used by its bare name.
            if (peek().kind == Tok::LParen)
                return call(t, depth);
            return field(t);
        case Tok::End:
            return error("an expression that ends too soon");
        default:
            return error("\"" + t.text + "\" where a value should be");
        }
    }

    // Compares names without regard to ASCII case and takes the first that matches. The field's
    // declared length becomes the text length or the numeric width; date and logical nodes keep
    // the defaults.
    Result<NodePtr> field(const Token& t)
    {
        const std::string name = upperAscii(t.text);
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            if (upperAscii(m_fields[i].name) != name)
                continue;
            const Field& f = m_fields[i];
            auto n = std::make_unique<Node>();
            n->kind = Node::Kind::Field;
            n->field = i;
            switch (f.type) {
            case FieldType::Character:
                n->type = ValueType::Character;
                n->length = f.length;
                break;
            case FieldType::Numeric:
            case FieldType::Float:
                n->type = ValueType::Numeric;
                n->width = int(f.length);
                break;
            case FieldType::Date:
                n->type = ValueType::Date;
                break;
            case FieldType::Logical:
                n->type = ValueType::Logical;
                break;
            default:
                return error("the field " + f.name + " of a type an index cannot hold");
            }
            return n;
        }
        return error("\"" + t.text + "\", which is not a field of the table");
    }

    // The arguments of a call, up to its closing parenthesis.
    Result<std::vector<NodePtr>> arguments(const Token& name, int depth)
    {
        // The opening parenthesis has been taken by call(). An empty list is allowed, as DELETED()
        // needs; after a comma another argument must follow, so "LEFT(A,)" fails in primary().
        std::vector<NodePtr> args;
        if (peek().kind != Tok::RParen) {
            while (true) {
                HV_TRY(arg, orExpr(depth + 1));
                args.push_back(std::move(arg));
                if (peek().kind != Tok::Comma)
                    break;
                take();
            }
        }
        if (take().kind != Tok::RParen)
            return error("a call of " + upperAscii(name.text) + "() that is not closed");
        return args;
    }

    // STR()'s length: its second argument, 1 to 255, or 10; its decimals, if given, a count
    // up to 255.
    static std::optional<std::size_t> strLength(const std::vector<NodePtr>& args)
    {
        // The decimals are checked but add nothing to the length: STR(N,8,2) is 8 characters,
        // point and decimals included.
        int length = 10;
        if (args.size() >= 2) {
            const auto given = literalCount(*args[1]);
            if (!given || *given < 1 || *given > 255)
                return std::nullopt;
            length = *given;
        }
        if (args.size() == 3) {
            const auto decimals = literalCount(*args[2]);
            if (!decimals || *decimals > 255)
                return std::nullopt;
        }
        return std::size_t(length);
    }

    // SUBSTR()'s length: what is left of its text from the start given, at most the count.
    static std::optional<std::size_t> substrLength(const std::vector<NodePtr>& args)
    {
        const auto start = literalCount(*args[1]);
        if (!start)
            return std::nullopt;
        // Positions count from 1, and a start of 0 is read as 1.
        const std::size_t from = std::size_t(std::max(*start, 1));
        // For a text of 10 and a start of 4 this is 7, and a count of 20 leaves it at 7. The test
        // keeps the unsigned subtraction from wrapping when the start lies past the end: a start
        // of 12 gives 0.
        std::size_t length = args[0]->length >= from ? args[0]->length - from + 1 : 0;
        if (args.size() == 3) {
            const auto count = literalCount(*args[2]);
            if (!count)
                return std::nullopt;
            length = std::min(length, std::size_t(*count));
        }
        return length;
    }

    // The call's type and length from its arguments; false when they do not fit the function.
    static bool typeCall(Fn fn, const std::vector<NodePtr>& args, Node& call)
    {
        // Every case tests the number of arguments before it looks at one, which is also what lets
        // strLength() and substrLength() index them freely.
        const auto argType = [&](std::size_t i) { return args[i]->type; };
        switch (fn) {
        case Fn::Upper:
        case Fn::Trim:
            if (args.size() != 1 || argType(0) != ValueType::Character)
                return false;
            call.type = ValueType::Character;
            call.length = args[0]->length;
            return true;
        case Fn::Dtos:
            if (args.size() != 1 || argType(0) != ValueType::Date)
                return false;
            call.type = ValueType::Character;
            call.length = 8;
            return true;
        case Fn::Str: {
            if (args.empty() || args.size() > 3 || argType(0) != ValueType::Numeric)
                return false;
            const auto length = strLength(args);
            call.type = ValueType::Character;
            // The 0 is a filler for a refused call; the false returned next makes call() discard
            // the node.
            call.length = length.value_or(0);
            return length.has_value();
        }
        case Fn::Substr: {
            if (args.size() < 2 || args.size() > 3 || argType(0) != ValueType::Character)
                return false;
            const auto length = substrLength(args);
            call.type = ValueType::Character;
            call.length = length.value_or(0);
            return length.has_value();
        }
        case Fn::Left:
        case Fn::Right: {
            if (args.size() != 2 || argType(0) != ValueType::Character)
                return false;
            const auto count = literalCount(*args[1]);
            call.type = ValueType::Character;
            call.length = count ? std::min(args[0]->length, std::size_t(*count)) : 0;
            return count.has_value();
        }
        case Fn::Iif:
            // Both results must be of one type, because the node's type is fixed before it is
            // known which of them a record will choose.
            if (args.size() != 3 || argType(0) != ValueType::Logical || argType(1) != argType(2))
                return false;
            call.type = argType(1);
            call.length = std::max(args[1]->length, args[2]->length);
            call.width = std::max(args[1]->width, args[2]->width);
            return true;
        case Fn::Deleted:
            call.type = ValueType::Logical;
            return args.empty();
        }
        return true;
    }

    Result<NodePtr> call(const Token& name, int depth)
    {
        take(); // (
        const auto fn = functionNamed(name.text);
        if (!fn)
            return error("the function " + upperAscii(name.text) + "()");
        HV_TRY(args, arguments(name, depth));
        auto n = std::make_unique<Node>();
        n->kind = Node::Kind::Call;
        n->fn = *fn;
        // typeCall() reads the arguments, so they move into the node after it. The literal counts
        // it accepts here are what literalInt() relies on at evaluation.
        if (!typeCall(*fn, args, *n) || n->length > kMaxStringLength)
            return error(upperAscii(name.text) + "() with these arguments");
        n->args = std::move(args);
        return n;
    }

    // A view and a reference, not copies: the text and the field list must outlive the parser. The
    // finished tree refers to neither.
    std::string_view m_text;
    const std::vector<Field>& m_fields;
    std::vector<Token> m_tokens;
    std::size_t m_pos = 0;
};

// --- evaluation ------------------------------------------------------------------------

std::string rtrim(std::string s)
{
    // Strips spaces and nothing else; tabs and NUL bytes stay.
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// Lengthens, never cuts: a text already longer than n comes back whole.
std::string padRight(std::string s, std::size_t n)
{
    if (s.size() < n)
        s.append(n - s.size(), ' ');
    return s;
}

int compareText(const std::string& a, const std::string& b, const std::string& op)
{
    // The sides are not interchangeable: "ABC" = "AB" holds, but "AB" = "ABC" does not, as a
    // longer right side falls through to the padded comparison below. An empty right side equals
    // any text.
    if (op == "=") {
        // Without SET EXACT: the left side equals when it starts with the right side.
        if (b.size() <= a.size())
            return a.compare(0, b.size(), b) == 0 ? 0 : (a.compare(0, b.size(), b) < 0 ? -1 : 1);
    }
    // The shorter text is filled with spaces, so trailing spaces make no difference: "AB" == "AB
    // " holds. The order is by byte value, not by a language's collation.
    const std::size_t n = std::max(a.size(), b.size());
    const int c = padRight(a, n).compare(padRight(b, n));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool compareHolds(int c, const std::string& op)
{
    // Alike here, since the difference between the two for texts is already in the result of
    // compareText().
    if (op == "=" || op == "==")
        return c == 0;
    if (op == "<>")
        return c != 0;
    if (op == "<")
        return c < 0;
    if (op == "<=")
        return c <= 0;
    if (op == ">")
        return c > 0;
    return c >= 0; // ">="
}

// Reads YYYYMMDD from the first eight bytes: "20240315" gives 2024, 3 and 15. Blank, short or
// non-digit text gives 0, the value dtosOf() takes for a blank date.
std::int64_t dateOf(std::string_view text)
{
    if (text.size() < 8)
        return 0;
    int v[3] = {0, 0, 0};
    const int widths[3] = {4, 2, 2};
    std::size_t at = 0;
    for (int part = 0; part < 3; ++part) {
        for (int k = 0; k < widths[part]; ++k, ++at) {
            const char c = text[at];
            if (c < '0' || c > '9')
                return 0;
            v[part] = v[part] * 10 + (c - '0');
        }
    }
    if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31)
        return 0;
    return julianDay(v[0], v[1], v[2]);
}

std::string strOf(const Decimal& value, int len, int dec)
{
    // Gives up decimals until the text fits, starting again from the full value each time. 12.5
    // with 2 decimals is "12.50" in 5 places and "12.5" in 4; in 1 place even the whole part is
    // too long and the result is "*".
    for (int d = dec; d >= 0; --d) {
        const std::string text = value.fixed(d);
        if (int(text.size()) <= len)
            return std::string(std::size_t(len) - text.size(), ' ') + text;
    }
    return std::string(std::size_t(len), '*');
}

// Works out the number as literalCount() does, which has already accepted every count that reaches
// this, so the fallback and the limit of six digits are mere guards.
int literalInt(const Node& n, int fallback)
{
    if (n.kind != Node::Kind::Literal)
        return fallback;
    const Decimal& d = n.literal.number;
    int v = 0;
    for (int i = 0; i < d.exponent && i < 6; ++i)
        v = v * 10 + (i < int(d.digits.size()) ? d.digits[std::size_t(i)] - '0' : 0);
    return v;
}

// Declared ahead because fields, comparisons and calls are computed by helpers that eval() calls
// and two of those call it back.
Value eval(const Node& n, const RecordContext& ctx);

// A field's value in the record: its bytes as the field's type reads them.
Value fieldValue(const Node& n, const RecordContext& ctx)
{
    Value v;
    v.type = n.type;
    const Field& field = (*ctx.fields)[n.field];
    std::string_view raw;
    // A record shorter than the field list says is read as far as it goes, and a field wholly past
    // its end is treated as empty text.
    if (field.offset < ctx.record.size()) {
        const std::size_t length = std::min<std::size_t>(field.length, ctx.record.size() - field.offset);
        raw = std::string_view(reinterpret_cast<const char*>(ctx.record.data() + field.offset), length);
    }
    switch (n.type) {
    case ValueType::Character:
        // Padding keeps the value at the length promised by the node even when the record is cut
        // short.
        v.text = padRight(std::string(raw), field.length);
        break;
    case ValueType::Numeric:
        // Bytes that are not a number count as zero, as a blank field does.
        v.number = Decimal::parse(raw).value_or(Decimal{});
        v.width = int(field.length);
        break;
    case ValueType::Date:
        v.julian = dateOf(raw);
        break;
    case ValueType::Logical:
        // Anything else, a blank or "?" included, is false, so an unset logical field cannot be
        // told from a false one.
        v.logical = !raw.empty() && (raw[0] == 'T' || raw[0] == 't' || raw[0] == 'Y' || raw[0] == 'y');
        break;
    }
    return v;
}

// Whether the comparison n holds for its two operands, of one type.
bool comparisonHolds(const Node& n, const RecordContext& ctx)
{
    const Value a = eval(*n.args[0], ctx), b = eval(*n.args[1], ctx);
    int order = 0;
    // The left value's type is enough, since the parser refuses operands of different types.
    switch (a.type) {
    case ValueType::Character:
        order = compareText(a.text, b.text, n.op);
        break;
    case ValueType::Numeric:
        order = compare(a.number, b.number);
        break;
    case ValueType::Date:
        order = a.julian < b.julian ? -1 : (a.julian > b.julian ? 1 : 0);
        break;
    case ValueType::Logical:
        // The 1 means unequal, not greater; the parser lets no ordering operator through for
        // logical values.
        order = a.logical == b.logical ? 0 : 1;
        break;
    }
    return compareHolds(order, n.op);
}

// DTOS(): YYYYMMDD, or eight spaces for a blank date.
std::string dtosOf(std::int64_t julian)
{
    // The blank still takes eight characters, the length typeCall() gives to every DTOS() result.
    if (julian == 0)
        return std::string(8, ' ');
    int year = 0, month = 0, day = 0;
    civilFromJulian(julian, year, month, day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", year % 10000, month, day);
    return text;
}

// SUBSTR(), LEFT() and RIGHT(): their counts are literals (the parser takes no other).
std::string substrOf(const Node& n, const std::string& text)
{
    // From the 1-based start to a 0-based offset: start 3 and count 2 on "ABCDEF" give offset 2
    // and "CD".
    const std::size_t from = std::size_t(std::max(literalInt(*n.args[1], 1), 1)) - 1;
    const std::size_t length = n.args.size() == 3 ? std::size_t(literalInt(*n.args[2], 0)) : std::string::npos;
    // The test is needed because substr() throws for an offset past the end, and a trimmed text
    // may be shorter than the length the parser worked with.
    return from < text.size() ? text.substr(from, length) : std::string();
}

std::string rightOf(const std::string& text, int count)
{
    // Limited to the text's size so that the subtraction below cannot wrap; a count larger than
    // the text gives the whole text.
    const std::size_t kept = std::min(text.size(), std::size_t(count));
    return text.substr(text.size() - kept);
}

// A function's value.
Value callValue(const Node& n, const RecordContext& ctx)
{
    Value v;
    v.type = n.type;
    switch (n.fn) {
    case Fn::Upper: {
        const std::string text = eval(*n.args[0], ctx).text;
        // Without a case map the text stays as it is, lower-case letters included.
        v.text = ctx.caseMap ? ctx.caseMap->upper(text) : text;
        return v;
    }
    case Fn::Trim:
        v.text = rtrim(eval(*n.args[0], ctx).text);
        return v;
    case Fn::Dtos:
        v.text = dtosOf(eval(*n.args[0], ctx).julian);
        return v;
    case Fn::Str: {
        const int decimals = n.args.size() == 3 ? literalInt(*n.args[2], 0) : 0;
        // The length comes from the node, where typeCall() stored it, so the default of 10 is
        // applied in one place.
        v.text = strOf(eval(*n.args[0], ctx).number, int(n.length), decimals);
        return v;
    }
    case Fn::Substr:
        v.text = substrOf(n, eval(*n.args[0], ctx).text);
        return v;
    case Fn::Left:
        // A count beyond the end is harmless here, as substr() from offset 0 stops at the end of
        // the text.
        v.text = eval(*n.args[0], ctx).text.substr(0, std::size_t(literalInt(*n.args[1], 0)));
        return v;
    case Fn::Right:
        v.text = rightOf(eval(*n.args[0], ctx).text, literalInt(*n.args[1], 0));
        return v;
    case Fn::Iif:
        // Just the chosen branch is evaluated, and its value is returned as it is, not padded to
        // the longer branch's length.
        return eval(*n.args[0], ctx).logical ? eval(*n.args[1], ctx) : eval(*n.args[2], ctx);
    case Fn::Deleted:
        // The record's first byte is its deletion mark, ahead of the fields; an empty record
        // counts as not deleted.
        v.logical = !ctx.record.empty() && ctx.record[0] == '*';
        return v;
    }
    return v;
}

Value eval(const Node& n, const RecordContext& ctx)
{
    Value v;
    v.type = n.type;
    switch (n.kind) {
    case Node::Kind::Literal:
        return n.literal;
    case Node::Kind::Field:
        return fieldValue(n, ctx);
    case Node::Kind::Concat:
        v.text = eval(*n.args[0], ctx).text + eval(*n.args[1], ctx).text;
        return v;
    case Node::Kind::ConcatTrim: {
        // a - b: a's trailing spaces move to the end.
        const std::string first = eval(*n.args[0], ctx).text;
        const std::string kept = rtrim(first);
        // "AB  " - "CD" gives "ABCD  ": the two spaces are put back at the end, so the length
        // remains the sum of both sides.
        v.text = kept + eval(*n.args[1], ctx).text + std::string(first.size() - kept.size(), ' ');
        return v;
    }
    case Node::Kind::Add:
    case Node::Kind::Sub: {
        const Value a = eval(*n.args[0], ctx), b = eval(*n.args[1], ctx);
        v.number = n.kind == Node::Kind::Add ? a.number + b.number : a.number - b.number;
        v.width = n.width;
        return v;
    }
    case Node::Kind::Neg:
        // The operand's whole value is taken over so that its width stays with it, and then the
        // sign is turned.
        v = eval(*n.args[0], ctx);
        v.number = -v.number;
        return v;
    case Node::Kind::Not:
        v.logical = !eval(*n.args[0], ctx).logical;
        return v;
    case Node::Kind::And:
        v.logical = eval(*n.args[0], ctx).logical && eval(*n.args[1], ctx).logical;
        return v;
    case Node::Kind::Or:
        v.logical = eval(*n.args[0], ctx).logical || eval(*n.args[1], ctx).logical;
        return v;
    case Node::Kind::Compare:
        v.logical = comparisonHolds(n, ctx);
        return v;
    case Node::Kind::Call:
        return callValue(n, ctx);
    }
    return v;
}

} // namespace

Result<Expression> Expression::parse(std::string_view text, const std::vector<Field>& fields)
{
    // Refused before any parsing, quoting the first 60 bytes so that the message stays short.
    if (text.size() > kMaxExpressionText)
        return tl::unexpected(expressionError(text.substr(0, 60), "more text than an index expression holds"));
    Parser p(text, fields);
    HV_TRY(root, p.parseAll());
    Expression e;
    // Held as shared and const: copies of an Expression use one tree, which evaluation reads and
    // does not change.
    e.m_root = std::shared_ptr<const Node>(std::move(root));
    e.m_text = std::string(text);
    return e;
}

// This and the accessors below follow m_root without a check, so they need an Expression that
// parse() returned.
ValueType Expression::type() const { return m_root->type; }

std::size_t Expression::length() const { return m_root->length; }

// Also true for a field in parentheses or behind a plus sign, as neither leaves a node.
bool Expression::isField() const { return m_root->kind == Node::Kind::Field; }

// Meaningful when isField() is true; for other expressions it is the default 0, which looks like
// the first field.
std::size_t Expression::fieldIndex() const { return m_root->field; }

Value Expression::evaluate(const RecordContext& context) const { return eval(*m_root, context); }

} // namespace dbase::mdx
