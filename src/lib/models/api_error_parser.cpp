/*
 * Pulls the readable message out of a provider's error text by trying looser and looser readings
 * of it. A span in braces is cut from one line and read as a Python literal, then as JSON with its
 * quotes swapped; if neither gives a message, regular expressions search the whole text. The first
 * reading that finds a message wins, and a text that none can read is returned whole behind a
 * fixed prefix. A reader reports failure with an empty optional, which is what sends control on to
 * the next.
 */
#include "models/api_error_parser.h"

#include <QRegularExpression>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace zev {

namespace {

using nlohmann::json;

// A reader of Python literal values: strings in single or double quotes, numbers, lists, dicts, True,
// False and None. Anything else (names, calls, operators) fails the read.
class LiteralReader {
public:
    explicit LiteralReader(const QString& text)
        : m_text(text)
    {
    }

    // Succeeds only if one value and trailing blanks use up the whole text. A span such as "{'a':
    // 1} or {'b': 2}" therefore fails after its first dict instead of yielding a part.
    std::optional<json> readAll()
    {
        auto value = readValue(0);
        skipBlanks();
        if (!value || m_pos != m_text.size())
            return std::nullopt;
        return value;
    }

private:
    // Bounds the recursion between readValue, readDict and readList, so deeply nested brackets in
    // the input cannot exhaust the stack. The outermost value has depth 0; depth 64 is still read
    // and depth 65 fails the whole read.
    static constexpr int kMaxDepth = 64;

    void skipBlanks()
    {
        while (m_pos < m_text.size() && m_text[m_pos].isSpace())
            ++m_pos;
    }

    // Moves past blanks even when the character is not there, which does no harm because blanks
    // may stand between any two tokens.
    bool take(QChar c)
    {
        skipBlanks();
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    // Chooses the reader from the first character alone and never backs up: once a branch is
    // taken, its failure is the failure of the whole read.
    std::optional<json> readValue(int depth)
    {
        if (depth > kMaxDepth)
            return std::nullopt;
        skipBlanks();
        if (m_pos >= m_text.size())
            return std::nullopt;
        const QChar c = m_text[m_pos];
        if (c == QLatin1Char('{'))
            return readDict(depth);
        if (c == QLatin1Char('['))
            return readList(depth);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"'))
            return readString();
        if (c == QLatin1Char('-') || c == QLatin1Char('+') || c.isDigit() || c == QLatin1Char('.'))
            return readNumber();
        for (const auto& [word, value] : { std::pair { "True", json(true) }, std::pair { "False", json(false) },
                 std::pair { "None", json(nullptr) } }) {
            const QString w = QString::fromLatin1(word);
            if (QStringView(m_text).mid(m_pos).startsWith(w)) {
                const qsizetype end = m_pos + w.size();
                // The word must end here, so "Nonesuch" or "True_1" fails instead of being read as
                // a constant with text left over.
                if (end < m_text.size() && (m_text[end].isLetterOrNumber() || m_text[end] == QLatin1Char('_')))
                    return std::nullopt;
                m_pos = end;
                return value;
            }
        }
        return std::nullopt;
    }

    std::optional<json> readDict(int depth)
    {
        ++m_pos; // '{'
        json object = json::object();
        if (take(QLatin1Char('}')))
            return object;
        while (true) {
            auto key = readValue(depth + 1);
            if (!key || !take(QLatin1Char(':')))
                return std::nullopt;
            auto value = readValue(depth + 1);
            if (!value)
                return std::nullopt;
            // JSON keys are strings, so another kind of key is stored as its JSON text: {1: 'a'}
            // gets the key "1". A repeated key keeps its last value.
            object[key->is_string() ? key->get<std::string>() : key->dump()] = std::move(*value);
            if (take(QLatin1Char('}')))
                return object;
            if (!take(QLatin1Char(',')))
                return std::nullopt;
            if (take(QLatin1Char('}'))) // trailing comma
                return object;
        }
    }

    std::optional<json> readList(int depth)
    {
        ++m_pos; // '['
        json array = json::array();
        if (take(QLatin1Char(']')))
            return array;
        while (true) {
            auto value = readValue(depth + 1);
            if (!value)
                return std::nullopt;
            array.push_back(std::move(*value));
            if (take(QLatin1Char(']')))
                return array;
            if (!take(QLatin1Char(',')))
                return std::nullopt;
            // A comma may also end a list: "[1, 2,]" has two entries, while "[,]" fails because
            // readValue rejects the comma.
            if (take(QLatin1Char(']')))
                return array;
        }
    }

    // Only the kind of quote that opened the string closes it, so "can't" in double quotes is read
    // whole. A raw line break or a missing closing quote fails the read.
    std::optional<json> readString()
    {
        const QChar quote = m_text[m_pos++];
        QString out;
        while (m_pos < m_text.size()) {
            const QChar c = m_text[m_pos++];
            if (c == quote)
                return json(out.toStdString());
            if (c == QLatin1Char('\n'))
                return std::nullopt;
            if (c != QLatin1Char('\\')) {
                out += c;
                continue;
            }
            if (m_pos >= m_text.size())
                return std::nullopt;
            const QChar e = m_text[m_pos++];
            switch (e.unicode()) {
            case 'n': out += QLatin1Char('\n'); break;
            case 't': out += QLatin1Char('\t'); break;
            case 'r': out += QLatin1Char('\r'); break;
            case '\\': out += QLatin1Char('\\'); break;
            case '\'': out += QLatin1Char('\''); break;
            case '"': out += QLatin1Char('"'); break;
            case 'x':
            case 'u': {
                const int digits = e == QLatin1Char('x') ? 2 : 4;
                bool ok = false;
                const uint code = m_text.mid(m_pos, digits).toUInt(&ok, 16);
                if (!ok || m_pos + digits > m_text.size())
                    return std::nullopt;
                out += QChar(static_cast<char16_t>(code));
                m_pos += digits;
                break;
            }
            default: // Python keeps an unknown escape as written
                out += QLatin1Char('\\');
                out += e;
            }
        }
        return std::nullopt;
    }

    std::optional<json> readNumber()
    {
        // The match must begin exactly at m_pos, so digits further on are not picked up. A lone
        // sign or dot does not match and fails the read.
        static const QRegularExpression number(
            QStringLiteral(R"re(\G[+-]?(?:\d[\d_]*(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?)re"));
        const auto match = number.match(m_text, m_pos, QRegularExpression::NormalMatch,
            QRegularExpression::AnchorAtOffsetMatchOption);
        if (!match.hasMatch() || match.capturedLength() == 0)
            return std::nullopt;
        QString digits = match.captured();
        m_pos += match.capturedLength();
        digits.remove(QLatin1Char('_'));
        bool ok = false;
        // Whole numbers stay integers, so 429 is not turned into 429.0, and "1_000" becomes 1000
        // once its underscores are gone. One too large for 64 bits falls through to the double
        // below.
        if (!digits.contains(QLatin1Char('.')) && !digits.contains(QLatin1Char('e'), Qt::CaseInsensitive)) {
            const qlonglong whole = digits.toLongLong(&ok);
            if (ok)
                return json(whole);
        }
        const double real = digits.toDouble(&ok);
        return ok ? std::optional<json>(json(real)) : std::nullopt;
    }

    // A reference, so the text must outlive the reader; the values returned own their data and do
    // not depend on it.
    const QString& m_text;
    qsizetype m_pos = 0;
};

// The span from the first "{" that has a "}" after it on its line to the last "}" of that line.
std::optional<QString> bracedSpan(const QString& text)
{
    // "Error code: 401 - {'error': {'message': 'bad key'}}" gives the part from the first brace
    // on. Lines are taken singly, so a mapping spread over several lines may give no span and is
    // left to the patterns.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const qsizetype open = line.indexOf(QLatin1Char('{'));
        const qsizetype close = line.lastIndexOf(QLatin1Char('}'));
        if (open >= 0 && close > open)
            return line.mid(open, close - open + 1);
    }
    return std::nullopt;
}

std::optional<QString> errorMessageOf(const json& value)
{
    // The key must be known to exist before it is indexed, since operator[] on a const json does
    // not handle a missing key; the same holds for "message" below.
    if (!value.is_object() || !value.contains("error"))
        return std::nullopt;
    const json& error = value["error"];
    if (!error.is_object() || !error.contains("message"))
        return std::nullopt;
    const json& message = error["message"];
    if (message.is_string())
        return QString::fromStdString(message.get<std::string>());
    // A message that is not a string still counts as found and is shown as its JSON text, for
    // example "null" for None.
    return QString::fromStdString(message.dump());
}

std::optional<QString> messageFromMapping(const QString& text)
{
    const auto span = bracedSpan(text);
    if (!span)
        return std::nullopt;
    if (auto literal = LiteralReader(*span).readAll()) {
        if (auto message = errorMessageOf(*literal))
            return message;
    }
    // Reached for JSON words such as true or null, which the literal reader rejects, and for
    // literals without an error message. Swapping the quotes spoils a text with an apostrophe in
    // it; the parse then fails and the patterns take over.
    QString asJson = *span;
    asJson.replace(QLatin1Char('\''), QLatin1Char('"'));
    // With false as the last argument a syntax error gives a discarded value instead of an
    // exception.
    const json parsed = json::parse(asJson.toStdString(), nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return errorMessageOf(parsed);
}

std::optional<QString> messageByPattern(const QString& text)
{
    // Tried in order over the whole text, line breaks included. The first two skip escaped quotes;
    // the last two serve texts where that leaves no closing quote, as in 'message': 'C:\'}, and
    // accept a quote that a comma or closing brace follows.
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral(R"re('message':\s*'((?:[^'\\]|\\.)*)')re"),
            QRegularExpression::DotMatchesEverythingOption),
        QRegularExpression(QStringLiteral(R"re("message":\s*"((?:[^"\\]|\\.)*)")re"),
            QRegularExpression::DotMatchesEverythingOption),
        QRegularExpression(QStringLiteral(R"re('message':\s*'(.*?)'(?=,|\s*\}))re"),
            QRegularExpression::DotMatchesEverythingOption),
        QRegularExpression(QStringLiteral(R"re("message":\s*"(.*?)"(?=,|\s*\}))re"),
            QRegularExpression::DotMatchesEverythingOption),
    };
    for (const QRegularExpression& pattern : patterns) {
        const auto match = pattern.match(text);
        if (match.hasMatch())
            return match.captured(1);
    }
    return std::nullopt;
}

} // namespace

QString parse_api_error(const QString& error_text)
{
    try {
        // An empty message counts as found and is returned as an empty string, without the prefix.
        if (auto message = messageFromMapping(error_text))
            return *message;
        if (auto message = messageByPattern(error_text))
            return *message;
    } catch (...) {
        // fall through to the whole text
    }
    return QStringLiteral("测试过程中出错：") + error_text;
}

} // namespace zev
