// The compact JSON writer's separators, nesting checks, string escapes and numbers.
#include "wire/JsonWriter.h"

#include "base/Json.h"

#include <QJsonArray>
#include <QLocale>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace tandro {

namespace {

// Counts containers open at the same time, so 1024 nested arrays can be written and opening one
// more fails.
constexpr size_t maxDepth = 1024;

} // namespace

// Runs before each value and each key to place commas. In {"a":1,"b":2} the key "a" marks the
// object as having a member, the 1 only clears m_afterKey, and the key "b" finds the mark and
// writes the comma.
void JsonWriter::beforeValue()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_hasMember.empty()) {
        if (m_hasMember.back())
            m_out.append(',');
        m_hasMember.back() = true;
    }
}

// The container counts as a value of its parent, so beforeValue() must run before the new level is
// pushed; afterwards it would mark the wrong level.
void JsonWriter::open(char bracket)
{
    beforeValue();
    if (m_hasMember.size() >= maxDepth)
        json::fail(QStringLiteral("JSON value nested too deeply to write"));
    m_out.append(bracket);
    m_hasMember.push_back(false);
}

// Needs an open container. The bracket is not compared with the one that opened it, so begin and
// end calls must be paired by the caller.
void JsonWriter::close(char bracket)
{
    m_hasMember.pop_back();
    m_out.append(bracket);
}

void JsonWriter::beginObject() { open('{'); }
void JsonWriter::endObject() { close('}'); }
void JsonWriter::beginArray() { open('['); }
void JsonWriter::endArray() { close(']'); }

// The key goes through string(), which writes the comma and escapes it. m_afterKey is set only
// afterwards, as string() would clear it, and keeps the value that follows from getting a comma of
// its own.
void JsonWriter::key(QStringView key)
{
    string(key);
    m_out.append(':');
    m_afterKey = true;
}

// The figure is the total capacity, counting what is already written, not extra room.
void JsonWriter::reserve(qsizetype bytes)
{
    if (m_out.capacity() < bytes)
        m_out.reserve(bytes);
}

// Each unit must be below 0x80, because the cast keeps only the low byte.
void JsonWriter::appendAscii(QStringView run)
{
    // Grows geometrically, then narrows UTF-16 to bytes in place: no temporary.
    const qsizetype old = m_out.size();
    const qsizetype needed = old + run.size();
    // With capacity 100, 90 bytes used and a run of 20, 110 are needed and 200 reserved, so many
    // small appends do not each reallocate.
    if (m_out.capacity() < needed)
        m_out.reserve(std::max(needed, 2 * m_out.capacity()));
    m_out.resize(needed);
    char *out = m_out.data() + old;
    const char16_t *in = run.utf16();
    for (qsizetype k = 0; k < run.size(); ++k)
        out[k] = static_cast<char>(in[k]);
}

// Plain characters are only counted, then copied as one run from start to i when something else
// turns up. For a"é the run a is copied, the quote is escaped, and é is encoded as two bytes;
// start moves past each part handled.
void JsonWriter::string(QStringView text)
{
    beforeValue();
    m_out.append('"');
    const char16_t *chars = text.utf16();
    const qsizetype n = text.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = chars[i];
        if (c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\') {
            ++i;
            continue;
        }
        appendAscii(text.mid(start, i - start));
        if (c >= 0x80) {
            // A run beyond ASCII (surrogate pairs stay whole) goes through the UTF-8 encoder.
            qsizetype end = i;
            while (end < n && chars[end] >= 0x80)
                ++end;
            m_out.append(text.mid(i, end - i).toUtf8());
            start = i = end;
            continue;
        }
        switch (c) {
        case u'"': m_out.append("\\\""); break;
        case u'\\': m_out.append("\\\\"); break;
        case u'\n': m_out.append("\\n"); break;
        case u'\r': m_out.append("\\r"); break;
        case u'\t': m_out.append("\\t"); break;
        case u'\b': m_out.append("\\b"); break;
        case u'\f': m_out.append("\\f"); break;
        default: {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            m_out.append(escaped);
        }
        }
        start = ++i;
    }
    appendAscii(text.mid(start));
    m_out.append('"');
}

void JsonWriter::boolean(bool value)
{
    beforeValue();
    m_out.append(value ? "true" : "false");
}

void JsonWriter::integer(qint64 value)
{
    beforeValue();
    m_out.append(QByteArray::number(value));
}

// Whole values are written as integers, so 3.0 gives 3 and not an exponent form; the others take
// the shortest text that reads back as the same double.
void JsonWriter::number(double value)
{
    if (!std::isfinite(value))
        json::fail(QStringLiteral("Cannot write a non-finite number to JSON"));
    constexpr double limit = 9223372036854775808.0; // 2^63
    // The upper bound is exclusive because 2^63 itself does not fit in qint64, while -2^63 does;
    // the cast is defined only within this range.
    if (std::trunc(value) == value && value >= -limit && value < limit)
        return integer(static_cast<qint64>(value));
    beforeValue();
    m_out.append(QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
}

void JsonWriter::null()
{
    beforeValue();
    m_out.append("null");
}

// Recurses through arrays and objects; the depth limit in open() also bounds this recursion.
void JsonWriter::value(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        null();
        break;
    case QJsonValue::Bool:
        boolean(value.toBool());
        break;
    case QJsonValue::Double: {
        const QVariant n = value.toVariant();
        if (n.typeId() == QMetaType::LongLong)
            integer(n.toLongLong());
        else
            number(value.toDouble());
        break;
    }
    case QJsonValue::String:
        string(value.toString());
        break;
    case QJsonValue::Array:
        beginArray();
        for (const QJsonValue &element : value.toArray())
            this->value(element);
        endArray();
        break;
    case QJsonValue::Object: {
        beginObject();
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            key(it.key());
            this->value(it.value());
        }
        endObject();
        break;
    }
    case QJsonValue::Undefined:
        json::fail(QStringLiteral("Cannot write an undefined JSON value"));
    }
}

// Hands over the text and leaves the output empty. The nesting state is not reset, so call it once
// every container is closed.
QByteArray JsonWriter::take()
{
    return std::exchange(m_out, {});
}

QByteArray toCompactJson(const QJsonObject &object)
{
    JsonWriter w;
    w.value(object);
    return w.take();
}

} // namespace tandro
