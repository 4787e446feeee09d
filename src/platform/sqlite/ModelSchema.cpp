// Store errors, SQL values bound and read back strictly, and the filters and orders of fetches.
#include "platform/sqlite/ModelSchema.h"

#include "base/Dates.h"
#include "base/Json.h"
#include "base/Text.h"

#include <QJsonArray>

#include <sqlite3.h>

namespace tandro {

// Turns Qt values into SQLite values and back, builds the SQL texts of a table from its column
// list, and composes fetch filters. Reads check the stored type before taking a value, and a
// mismatch ends in failRead, which throws StoreError with the column's name. Filters keep their
// SQL text apart from their values: each value has one question mark in the text, and both must
// stay in the same order because bind works by position. The table texts follow the same rule with
// the values that Table::values and Table::keyValues yield.
StoreError::StoreError(QString message, int code) : Error(std::move(message)), m_code(code) {}

namespace persistence {

namespace {

QByteArray quoted(const char *name)
{
    return '"' + QByteArray(name) + '"';
}

[[noreturn]] void failRead(sqlite3_stmt *statement, int index, const char *expected)
{
    throw StoreError(QStringLiteral("Column \"%1\" of a stored row is not %2")
                         .arg(QString::fromUtf8(sqlite3_column_name(statement, index)), QString::fromUtf8(expected)));
}

// A column of the current row, checked to hold a value of the given type.
// The value is read through sqlite3_value calls: a connection is only ever
// used from its context's thread, and each sqlite3_column call would take
// the connection's lock again (several per column of every row otherwise).
sqlite3_value *valueOf(sqlite3_stmt *statement, int index, int type, const char *expected)
{
    sqlite3_value *value = sqlite3_column_value(statement, index);
    // NULL is a type of its own here, so it fails too; that is why the optional overload of
    // fromSql asks isNull first.
    if (sqlite3_value_type(value) != type)
        failRead(statement, index, expected);
    return value;
}

} // namespace

SqlValue toSql(const QUuid &v)
{
    return text::uuidText(v);
}

SqlValue toSql(const QDateTime &v)
{
    // An invalid time has no stored form; NULL makes the save fail on the
    // NOT NULL column instead of writing a made-up time.
    if (!v.isValid())
        return {};
    return dates::toReferenceSeconds(v);
}

bool isNull(sqlite3_stmt *statement, int index)
{
    return sqlite3_value_type(sqlite3_column_value(statement, index)) == SQLITE_NULL;
}

void fromSql(sqlite3_stmt *statement, int index, QString &out)
{
    sqlite3_value *value = valueOf(statement, index, SQLITE_TEXT, "a text");
    // Fetch the text before its length: the call may convert the value to UTF-8, and the byte
    // count must be that of the converted text.
    const auto *data = reinterpret_cast<const char *>(sqlite3_value_text(value));
    out = QString::fromUtf8(data, sqlite3_value_bytes(value));
}

void fromSql(sqlite3_stmt *statement, int index, QByteArray &out)
{
    sqlite3_value *value = valueOf(statement, index, SQLITE_BLOB, "bytes");
    const auto *data = static_cast<const char *>(sqlite3_value_blob(value));
    const int size = sqlite3_value_bytes(value);
    // SQLite gives a null pointer for a zero-length BLOB. The literal yields an empty but non-null
    // array, so an empty value does not look like a default-constructed one.
    out = size > 0 ? QByteArray(data, size) : QByteArray("");
}

bool Row::isNull(int column) const
{
    return persistence::isNull(m_statement, column);
}

QByteArrayView Row::bytes(int column) const
{
    sqlite3_value *value = valueOf(m_statement, column, SQLITE_BLOB, "bytes");
    const auto *data = static_cast<const char *>(sqlite3_value_blob(value));
    return QByteArrayView(data, sqlite3_value_bytes(value));
}

void fromSql(sqlite3_stmt *statement, int index, qint64 &out)
{
    out = sqlite3_value_int64(valueOf(statement, index, SQLITE_INTEGER, "an integer"));
}

void fromSql(sqlite3_stmt *statement, int index, double &out)
{
    sqlite3_value *value = sqlite3_column_value(statement, index);
    const int type = sqlite3_value_type(value);
    // Both numeric types are accepted, so a stored integer 3 reads as 3.0. valueOf checks for a
    // single type and cannot be used here.
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER)
        failRead(statement, index, "a number");
    out = sqlite3_value_double(value);
}

void fromSql(sqlite3_stmt *statement, int index, bool &out)
{
    // Any non-zero integer reads as true, although toSql writes only 0 and 1.
    out = sqlite3_value_int64(valueOf(statement, index, SQLITE_INTEGER, "a flag")) != 0;
}

void fromSql(sqlite3_stmt *statement, int index, QUuid &out)
{
    // Read straight from the column's bytes: every row of a history load has
    // two. Only the 36-character form reads, as text::parseUuid has it.
    sqlite3_value *value = valueOf(statement, index, SQLITE_TEXT, "a text");
    const auto *data = reinterpret_cast<const char *>(sqlite3_value_text(value));
    const int size = sqlite3_value_bytes(value);
    // The length is tested first, so the loop runs only over exactly 36 bytes and stops at the
    // first wrong one. A braced UUID has 38 characters and is refused here.
    bool wellFormed = size == 36;
    for (int i = 0; wellFormed && i < size; ++i) {
        const char c = data[i];
        // The hyphens split the digits into groups of 8, 4, 4, 4 and 12; hex digits of either case
        // pass.
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        wellFormed = hyphenPlace ? c == '-'
                                 : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    if (!wellFormed)
        failRead(statement, index, "a UUID");
    // QUuid::fromString reports bad text only by returning a null UUID, hence the check above.
    // What is left is plain ASCII, so the Latin-1 view reads it correctly.
    out = QUuid::fromString(QLatin1StringView(data, size));
}

void fromSql(sqlite3_stmt *statement, int index, QDateTime &out)
{
    double seconds = 0;
    fromSql(statement, index, seconds);
    out = dates::fromReferenceSeconds(seconds);
    if (!out.isValid())
        failRead(statement, index, "a time");
}

void bind(sqlite3_stmt *statement, int index, const SqlValue &value)
{
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
        rc = sqlite3_bind_null(statement, index);
    } else if (const auto *i = std::get_if<qint64>(&value)) {
        rc = sqlite3_bind_int64(statement, index, *i);
    } else if (const auto *d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(statement, index, *d);
    } else if (const auto *s = std::get_if<QString>(&value)) {
        // This buffer dies at the end of the branch, so SQLITE_TRANSIENT is needed to make SQLite
        // take its own copy.
        const QByteArray utf8 = s->toUtf8();
        // A non-null pointer keeps an empty text a text (a null one would bind NULL).
        rc = sqlite3_bind_text64(statement, index, utf8.isEmpty() ? "" : utf8.constData(), sqlite3_uint64(utf8.size()),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto *b = std::get_if<QByteArray>(&value)) {
        // Bound in place: a file's snapshot is not held twice while it is written.
        rc = b->isEmpty() ? sqlite3_bind_zeroblob(statement, index, 0)
                          : sqlite3_bind_blob64(statement, index, b->constData(), sqlite3_uint64(b->size()),
                                                SQLITE_STATIC);
    }
    // An index beyond the statement's parameters, for one, arrives here as SQLITE_RANGE.
    if (rc != SQLITE_OK)
        throw StoreError(QString::fromUtf8(sqlite3_errstr(rc)), rc);
}

int TableBase::indexOf(ColumnName column) const
{
    const auto at = int(m_columnNames.indexOf(QByteArrayView(column.text())));
    Q_ASSERT_X(at >= 0, "TableBase", "no such column");
    return at;
}

TableBase::TableBase(const char *name, QList<QByteArray> columnNames, const std::vector<const char *> &key,
                     std::vector<const char *> alsoChangedByDelete)
    : m_name(name), m_columnNames(std::move(columnNames)), m_alsoChangedByDelete(std::move(alsoChangedByDelete))
{
    // Positions are stored in the order of the key argument, not of the columns; Table::keyValues
    // yields its values in this order. At least one key column is needed for the SQL below to be
    // complete.
    for (const char *k : key) {
        const int at = int(m_columnNames.indexOf(QByteArray(k)));
        Q_ASSERT_X(at >= 0, "TableBase", "a key column must be one of the table's columns");
        m_keyIndices.push_back(at);
    }
    auto isKey = [this](int i) { return std::find(m_keyIndices.begin(), m_keyIndices.end(), i) != m_keyIndices.end(); };

    QList<QByteArray> all, others, keys, placeholders, assignments, excluded;
    for (int i = 0; i < m_columnNames.size(); ++i) {
        const QByteArray c = quoted(m_columnNames[i].constData());
        all << c;
        placeholders << "?";
        if (isKey(i)) {
            keys << c;
        } else {
            others << c;
            assignments << c + " = ?";
            excluded << c + " = excluded." + c;
        }
    }
    QList<QByteArray> keyConditions;
    // Walks m_keyIndices so that the question marks line up with Table::keyValues. For columns a,
    // b, c and key {c, a} the conditions name c, then a, while the conflict target lists a, then
    // c; SQLite accepts that in either order.
    for (int i : m_keyIndices)
        keyConditions << quoted(m_columnNames[i].constData()) + " = ?";

    const QByteArray table = quoted(name);
    m_selectSql = "SELECT " + all.join(", ") + " FROM " + table;
    // For table T with columns id and title and key id: INSERT INTO "T" ("id", "title") VALUES (?,
    // ?) ON CONFLICT ("id") DO UPDATE SET "title" = excluded."title". When every column is a key
    // there is nothing to set, so a conflict leaves the row alone.
    m_upsertSql = "INSERT INTO " + table + " (" + all.join(", ") + ") VALUES (" + placeholders.join(", ") +
                  ") ON CONFLICT (" + keys.join(", ") + ") DO " +
                  (others.isEmpty() ? QByteArray("NOTHING") : "UPDATE SET " + excluded.join(", "));
    // Empty when every column is a key, since an UPDATE needs at least one assignment.
    m_updateSql = others.isEmpty() ? QByteArray()
                                   : "UPDATE " + table + " SET " + assignments.join(", ") + " WHERE " +
                                         keyConditions.join(" AND ");
    m_deleteSql = "DELETE FROM " + table + " WHERE " + keyConditions.join(" AND ");
}

Predicate equalsValue(ColumnName column, SqlValue value)
{
    return Predicate(quoted(column.text()) + " IS ?", {std::move(value)});
}

Predicate isIn(ColumnName column, const QList<QString> &values)
{
    // One bound JSON array instead of one parameter per value: the SQL text,
    // and so the prepared statement, stays the same whatever the count.
    QJsonArray array;
    for (const QString &v : values)
        array.append(v);
    // json_each turns the array into one row per element. An empty list binds [] and yields no
    // rows, so the condition is false.
    return Predicate(quoted(column.text()) + " IN (SELECT value FROM json_each(?))",
                     {SqlValue(QString::fromUtf8(json::toBytes(array)))});
}

Predicate isIn(ColumnName column, const QList<QUuid> &values)
{
    QList<QString> texts;
    texts.reserve(values.size());
    // Must be the same text form that toSql stores, or no row would match.
    for (const QUuid &v : values)
        texts.append(text::uuidText(v));
    return isIn(column, texts);
}

Predicate operator&&(const Predicate &a, const Predicate &b)
{
    // A filter without text cannot be put in parentheses, so the other side is returned alone.
    if (a.matchesAll())
        return b;
    if (b.matchesAll())
        return a;
    std::vector<SqlValue> values = a.values();
    // The values of a come first because its text does.
    values.insert(values.end(), b.values().begin(), b.values().end());
    // The parentheses keep an OR inside either side from being regrouped by the AND.
    return Predicate("(" + a.sql() + ") AND (" + b.sql() + ")", std::move(values));
}

Predicate operator||(const Predicate &a, const Predicate &b)
{
    // One side already matches every row, so the other side's condition and values are dropped
    // together.
    if (a.matchesAll() || b.matchesAll())
        return {};
    std::vector<SqlValue> values = a.values();
    values.insert(values.end(), b.values().begin(), b.values().end());
    return Predicate("(" + a.sql() + ") OR (" + b.sql() + ")", std::move(values));
}

Predicate operator!(const Predicate &p)
{
    // There is no text to negate; the constant 0 is false for every row.
    if (p.matchesAll())
        return Predicate("0", {});
    // SQL's NOT leaves NULL as NULL. A negated isIn with a non-empty list therefore skips rows
    // whose column is absent, while a negated equalsValue does not, as IS yields only true or
    // false.
    return Predicate("NOT (" + p.sql() + ")", p.values());
}

} // namespace persistence
} // namespace tandro
