// What the host database's connection needs from an engine. The connection
// and recordset the import sees stay the same whichever engine serves the
// host database: embedded SQLite for a club's own file, PostgreSQL for a
// server shared by many workstations. Each engine turns the import's
// statements (its shape with '?' markers and the literals lifted out of it)
// into its own calls, and its own failures into numbered errors.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sql_literals.h"

namespace ondival::platform {

// One statement as the import wrote it, ready for an engine: when `split`
// is false the text could not be split with certainty and `shape` is the
// text as it stands, with no literal lifted out.
struct Statement {
    std::string shape;  // Windows-1252
    std::vector<SqlLiteral> literals;
    bool split = false;
};

// The rows of one query, read forward once.
class Cursor {
public:
    virtual ~Cursor() = default;
    virtual int field_count() const = 0;
    virtual bool eof() const = 0;
    virtual void next() = 0;
    // The current row's value as Windows-1252 text; nullopt for a NULL.
    // Numbers, booleans and reals read the same on every engine.
    virtual std::optional<std::string> field(int index) const = 0;
};

class Engine {
public:
    virtual ~Engine() = default;
    virtual void execute(const Statement& statement) = 0;
    virtual std::unique_ptr<Cursor> query(const Statement& statement) = 0;
    // Runs a statement of the layer's own (BEGIN, COMMIT), not the import's.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
    virtual bool in_transaction() const = 0;
    // A dry run: opens one outer transaction that only close() ends, by
    // rolling it back. From then on begin, commit and rollback work on a
    // savepoint inside it, so the import's own transactions keep their
    // meaning while nothing it writes is ever kept; and no statement runs
    // once the outer transaction is gone, so none can be committed on its
    // own.
    virtual void hold() = 0;
    // Rolls back what is still open and lets the engine go; cursors still
    // held stay safe to close.
    virtual void close() noexcept = 0;
};

std::shared_ptr<Engine> open_sqlite(const std::string& path);
// `uri` is postgresql://user:password@host:port/dbname[?options].
std::shared_ptr<Engine> open_postgres(const std::string& uri);

}  // namespace ondival::platform
