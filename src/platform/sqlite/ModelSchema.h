// The persistence layer's building blocks: entity fields mapped to table columns, fetch filters and orders.
#pragma once

#include "base/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

struct sqlite3_stmt;

// The building blocks of the persistence layer over SQLite: how an entity's
// fields map to the columns of its table, filters and sort orders of fetches.
//
// An entity is a plain C++ value. Its table is described once, next to it:
//
//   const persistence::Table<MemoryEntity> &MemoryEntity::table()
//   {
//       static const persistence::Table<MemoryEntity> t(
//           "MemoryEntity",
//           {persistence::column("id", &MemoryEntity::id),
//            persistence::column("title", &MemoryEntity::title), …},
//           {"id"});   // the unique column(s): identity of a row
//       return t;
//   }
//
// The table itself is created by hand-written DDL (the store's schema); the
// column list above must name the same columns in the same order.
//
// Stored forms: text as UTF-8 TEXT, UUIDs as their upper-case 36-character
// TEXT, flags as INTEGER 0/1, integers as INTEGER, doubles as REAL, bytes as
// BLOB, times as REAL seconds since 2001-01-01 00:00:00 UTC (millisecond
// precision), absent optionals as NULL.
namespace tandro {

// A failure of the store: the database could not be opened, read or written.
// The message is SQLite's own text (or ours for a value it could not read).
class StoreError : public Error {
public:
    explicit StoreError(QString message, int code = 0);
    // The SQLite (extended) result code, 0 when the error is not SQLite's.
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

namespace persistence {

// One value as SQLite holds it: NULL, INTEGER, REAL, TEXT or BLOB.
using SqlValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

// ---- field values <-> SQL values ---------------------------------------------

inline SqlValue toSql(const QString &v) { return v; }
inline SqlValue toSql(const QByteArray &v) { return v; }
inline SqlValue toSql(qint64 v) { return v; }
inline SqlValue toSql(double v) { return v; }
inline SqlValue toSql(bool v) { return qint64(v ? 1 : 0); }
SqlValue toSql(const QUuid &v);
SqlValue toSql(const QDateTime &v);
template <class T>
SqlValue toSql(const std::optional<T> &v)
{
    return v ? toSql(*v) : SqlValue{};
}

// Reading one column of the current row of a statement. A stored value of
// another kind than the field's (which the STRICT tables rule out) or an
// unreadable UUID throws StoreError.
void fromSql(sqlite3_stmt *statement, int index, QString &out);
void fromSql(sqlite3_stmt *statement, int index, QByteArray &out);
void fromSql(sqlite3_stmt *statement, int index, qint64 &out);
void fromSql(sqlite3_stmt *statement, int index, double &out);
void fromSql(sqlite3_stmt *statement, int index, bool &out);
void fromSql(sqlite3_stmt *statement, int index, QUuid &out);
void fromSql(sqlite3_stmt *statement, int index, QDateTime &out);
bool isNull(sqlite3_stmt *statement, int index);
template <class T>
void fromSql(sqlite3_stmt *statement, int index, std::optional<T> &out)
{
    if (isNull(statement, index)) {
        out.reset();
        return;
    }
    T value{};
    fromSql(statement, index, value);
    out = std::move(value);
}

// The current row of a fetch read in place (ModelContext::fetchEachRow), for
// bulk reads that turn a row's bytes into something else at once: nothing is
// copied until asked for, and what is borrowed is valid only while the
// visitor runs. Columns are numbered as the entity's table lists them.
class Row {
public:
    explicit Row(sqlite3_stmt *statement) : m_statement(statement) {}
    template <class T>
    void read(int column, T &out) const
    {
        fromSql(m_statement, column, out);
    }
    bool isNull(int column) const;
    // A BLOB column's bytes, borrowed from SQLite. Throws StoreError for
    // another kind of value.
    QByteArrayView bytes(int column) const;

private:
    sqlite3_stmt *m_statement;
};

// Binds a value to the 1-based parameter of a statement. A blob's bytes are
// bound without a copy: the value must outlive the statement's use (until it
// is reset or its bindings cleared).
void bind(sqlite3_stmt *statement, int index, const SqlValue &value);

// ---- names -------------------------------------------------------------------

// The name of a column as written in code. It can only be made from a
// compile-time constant, so no outside text can ever reach the SQL as a name.
class ColumnName {
public:
    consteval ColumnName(const char *name) : m_name(name) {}
    const char *text() const { return m_name; }

private:
    const char *m_name;
};

// ---- tables ------------------------------------------------------------------

// What the context needs of a table without knowing its entity type.
class TableBase {
public:
    TableBase(const char *name, QList<QByteArray> columnNames, const std::vector<const char *> &key,
              std::vector<const char *> alsoChangedByDelete);
    virtual ~TableBase() = default;
    TableBase(const TableBase &) = delete;
    TableBase &operator=(const TableBase &) = delete;

    const char *name() const { return m_name; }
    const QList<QByteArray> &columnNames() const { return m_columnNames; }
    // The position of a column in columnNames(); the column must be one of them.
    int indexOf(ColumnName column) const;
    // Positions of the key columns in columnNames().
    const std::vector<int> &keyIndices() const { return m_keyIndices; }
    // Tables whose rows a delete of this table's rows changes (cascade or nullify).
    const std::vector<const char *> &alsoChangedByDelete() const { return m_alsoChangedByDelete; }

    // SQL texts, built once.
    const QByteArray &selectSql() const { return m_selectSql; } // SELECT <columns> FROM <table>
    // INSERT … ON CONFLICT(<key>) DO UPDATE SET <other columns> = excluded.…
    // Parameters: every column in order.
    const QByteArray &upsertSql() const { return m_upsertSql; }
    // UPDATE … SET <other columns> WHERE <key>. Parameters: the other columns, then the key.
    const QByteArray &updateSql() const { return m_updateSql; }
    // DELETE … WHERE <key>. Parameters: the key.
    const QByteArray &deleteSql() const { return m_deleteSql; }

private:
    const char *m_name;
    QList<QByteArray> m_columnNames;
    std::vector<int> m_keyIndices;
    std::vector<const char *> m_alsoChangedByDelete;
    QByteArray m_selectSql;
    QByteArray m_upsertSql;
    QByteArray m_updateSql;
    QByteArray m_deleteSql;
};

// One column of an entity's table: its name, how the field becomes a SQL
// value and how a stored value is read back into the field.
template <class E>
struct Column {
    const char *name;
    std::function<SqlValue(const E &)> get;
    std::function<void(sqlite3_stmt *, int, E &)> set;
};

template <class E, class T>
Column<E> column(const char *name, T E::*member)
{
    if constexpr (std::is_same_v<T, QDateTime>) {
        // An invalid time has no stored form and the column takes no NULL:
        // such a change could never be saved, so it is refused when queued.
        return Column<E>{
            name,
            [member, name](const E &entity) {
                const QDateTime &time = entity.*member;
                if (!time.isValid())
                    throw StoreError(QStringLiteral("The change cannot be stored: %1 is not a valid time")
                                         .arg(QLatin1StringView(name)));
                return toSql(time);
            },
            [member](sqlite3_stmt *statement, int index, E &entity) { fromSql(statement, index, entity.*member); },
        };
    }
    return Column<E>{
        name,
        [member](const E &entity) { return toSql(entity.*member); },
        [member](sqlite3_stmt *statement, int index, E &entity) { fromSql(statement, index, entity.*member); },
    };
}

template <class E>
class Table : public TableBase {
public:
    Table(const char *name, std::vector<Column<E>> columns, const std::vector<const char *> &key,
          std::vector<const char *> alsoChangedByDelete = {})
        : TableBase(name, namesOf(columns), key, std::move(alsoChangedByDelete)), m_columns(std::move(columns))
    {
    }

    const std::vector<Column<E>> &columns() const { return m_columns; }

    // Every column's value, in column order.
    std::vector<SqlValue> values(const E &entity) const
    {
        std::vector<SqlValue> out;
        out.reserve(m_columns.size());
        for (const auto &c : m_columns)
            out.push_back(c.get(entity));
        return out;
    }

    // The values of the key columns: the row's persistent identity.
    std::vector<SqlValue> keyValues(const E &entity) const
    {
        std::vector<SqlValue> out;
        for (int i : keyIndices())
            out.push_back(m_columns[size_t(i)].get(entity));
        return out;
    }

    // Reads the current row of a statement that selected selectSql()'s columns.
    E read(sqlite3_stmt *statement) const
    {
        E entity{};
        for (size_t i = 0; i < m_columns.size(); ++i)
            m_columns[i].set(statement, int(i), entity);
        return entity;
    }

private:
    static QList<QByteArray> namesOf(const std::vector<Column<E>> &columns)
    {
        QList<QByteArray> names;
        for (const auto &c : columns)
            names.append(QByteArray(c.name));
        return names;
    }

    std::vector<Column<E>> m_columns;
};

// ---- filters -----------------------------------------------------------------

// A filter of a fetch: a WHERE condition with its bound values. The default
// filter matches every row. Compose with && and ||.
class Predicate {
public:
    Predicate() = default;
    Predicate(QByteArray sql, std::vector<SqlValue> values) : m_sql(std::move(sql)), m_values(std::move(values)) {}

    bool matchesAll() const { return m_sql.isEmpty(); }
    const QByteArray &sql() const { return m_sql; }
    const std::vector<SqlValue> &values() const { return m_values; }

private:
    QByteArray m_sql;
    std::vector<SqlValue> m_values;
};

// column equals value. Absent optionals compare too: an absent value matches
// only rows where the column is absent (SQL "IS").
Predicate equalsValue(ColumnName column, SqlValue value);
template <class T>
Predicate equals(ColumnName column, const T &value)
{
    return equalsValue(column, toSql(value));
}
// Overload so that a string literal reads as text, not as a flag.
inline Predicate equals(ColumnName column, const char *value)
{
    return equalsValue(column, SqlValue(QString::fromUtf8(value)));
}

// column holds one of the texts (an empty list matches nothing).
Predicate isIn(ColumnName column, const QList<QString> &values);
Predicate isIn(ColumnName column, const QList<QUuid> &values);

Predicate operator&&(const Predicate &a, const Predicate &b);
Predicate operator||(const Predicate &a, const Predicate &b);
Predicate operator!(const Predicate &p);

// ---- sort orders -------------------------------------------------------------

enum class SortOrder { forward, reverse };

enum class Comparator {
    standard,          // SQLite's order: numbers by value, text by code point
    localizedStandard, // text as people sort it: case-insensitive, digits by number value
};

struct SortKey {
    ColumnName column;
    SortOrder order = SortOrder::forward;
    Comparator comparator = Comparator::standard;
};

// The collation that Comparator::localizedStandard uses; the container
// registers it on its connection.
inline constexpr const char *localizedStandardCollation = "LOCALIZED_STANDARD";

} // namespace persistence

// What to fetch: an optional filter, sort keys in order of precedence and an
// optional limit. Rows that tie on every sort key come in the order they were
// first inserted (reversed when the first sort key is reversed); with no sort
// key, in insertion order.
template <class E>
struct FetchDescriptor {
    persistence::Predicate predicate;
    std::vector<persistence::SortKey> sortBy;
    std::optional<int> fetchLimit;
};

} // namespace tandro
