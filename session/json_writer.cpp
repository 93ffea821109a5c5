#include "session/json_writer.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <charconv>

namespace session {

void append_json_number(std::string& out, double x)
{
    // Qt writes no negative zero, and reads "-0" as plus zero.
    if (x == 0.0) {
        out.push_back('0');
        return;
    }
    // The shortest round-trip digits come from to_chars; the choice between the fixed and the
    // exponent form, and zeros rather than further exact digits before the point, are Qt's.
    char scientific[32];
    const char* const sci_end =
        std::to_chars(scientific, scientific + sizeof scientific, x, std::chars_format::scientific).ptr;
    const qsizetype sci_size = sci_end - scientific;

    const char* p = scientific;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    char digits[20];
    int count = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.')
            digits[count++] = *p;
    int exponent = 0;
    std::from_chars(p + (p[1] == '+' ? 2 : 1), sci_end, exponent);

    // The fixed form's length: sign, digits or zeros up to the point, a point and the rest.
    const qsizetype fixed_size =
        (negative ? 1 : 0)
        + (exponent >= 0 ? std::max(count, exponent + 1) + (count > exponent + 1 ? 1 : 0)
                         : 2 + (-exponent - 1) + count);
    if (sci_size < fixed_size) {
        out.append(scientific, std::size_t(sci_size));
        return;
    }
    if (negative)
        out.push_back('-');
    if (exponent >= 0) {
        const int whole = exponent + 1;
        if (count <= whole) {
            out.append(digits, std::size_t(count));
            out.append(std::size_t(whole - count), '0');
        } else {
            out.append(digits, std::size_t(whole));
            out.push_back('.');
            out.append(digits + whole, std::size_t(count - whole));
        }
    } else {
        out.append("0.");
        out.append(std::size_t(-exponent - 1), '0');
        out.append(digits, std::size_t(count));
    }
}

JsonWriter::JsonWriter(qsizetype reserve)
{
    out_.reserve(std::size_t(reserve));
}

void JsonWriter::start_value(std::string_view key)
{
    if (depth_ > 0) {
        out_.append(first_in_container_ ? "\n" : ",\n");
        out_.append(std::size_t(4 * depth_), ' ');
    }
    first_in_container_ = false;
    if (!key.empty()) {
        // Keys are this program's own names: plain ASCII, nothing to escape.
        out_.push_back('"');
        out_.append(key);
        out_.append("\": ");
    }
}

void JsonWriter::begin_object(std::string_view key)
{
    start_value(key);
    out_.push_back('{');
    ++depth_;
    first_in_container_ = true;
}

void JsonWriter::begin_array(std::string_view key)
{
    start_value(key);
    out_.push_back('[');
    ++depth_;
    first_in_container_ = true;
}

void JsonWriter::close(char bracket)
{
    --depth_;
    out_.push_back('\n');
    out_.append(std::size_t(4 * depth_), ' ');
    out_.push_back(bracket);
    first_in_container_ = false;
}

void JsonWriter::end_object()
{
    close('}');
}

void JsonWriter::end_array()
{
    close(']');
}

void JsonWriter::number(std::string_view key, double x)
{
    start_value(key);
    append_json_number(out_, x);
}

void JsonWriter::integer(std::string_view key, long long n)
{
    start_value(key);
    out_.append(std::to_string(n));
}

void JsonWriter::boolean(std::string_view key, bool b)
{
    start_value(key);
    out_.append(b ? "true" : "false");
}

void JsonWriter::text(std::string_view key, const QString& s)
{
    start_value(key);
    // Qt escapes the text (quotes, backslashes, control characters, lone surrogates) as its own
    // writer does; a one-element list written compactly is that text between brackets.
    const QByteArray list = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    out_.append(list.constData() + 1, std::size_t(list.size() - 2));
}

QByteArray JsonWriter::finish()
{
    out_.push_back('\n');
    return QByteArray(out_.data(), qsizetype(out_.size()));
}

} // namespace session
