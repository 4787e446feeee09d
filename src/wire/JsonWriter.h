// JsonWriter: compact UTF-8 JSON written straight from values, for bodies carrying large images.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringView>

#include <vector>

namespace tandro {

// Writes compact UTF-8 JSON text straight from values, without building
// QJsonObjects first. Request bodies that carry images as data URLs are
// written this way: each large text is converted once, into the output.
//
//   JsonWriter w;
//   w.beginObject();
//   w.key(u"model"); w.string(model);
//   w.key(u"stream"); w.boolean(true);
//   w.endObject();
//   QByteArray body = w.take();
//
// Numbers that are not finite, and nesting deeper than 1024 levels, fail
// (json::JsonError) instead of writing something else.
class JsonWriter {
public:
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(QStringView key);

    void string(QStringView text);
    void boolean(bool value);
    void integer(qint64 value);
    void number(double value);
    void null();
    // Any Qt JSON value; integers stay exact.
    void value(const QJsonValue &value);

    // Room for this many bytes of output, so that a large body is not regrown.
    void reserve(qsizetype bytes);

    QByteArray take();

private:
    void appendAscii(QStringView run);
    void beforeValue();
    void open(char bracket);
    void close(char bracket);

    QByteArray m_out;
    std::vector<bool> m_hasMember; // per open container: something was written in it
    bool m_afterKey = false;
};

// Compact UTF-8 text of one object, written with JsonWriter.
QByteArray toCompactJson(const QJsonObject &object);

} // namespace tandro
