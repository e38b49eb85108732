// What the host database's connection needs from an engine. The connection
// and recordset the import sees stay the same whichever engine serves the
// host database: embedded SQLite for a club's own file, PostgreSQL for a
// server shared by many workstations. Each engine prepares the import's
// statement shapes once, finding them again by their identity, binds their
// values, and turns its own failures into numbered errors.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/statement.h"

namespace ondival::platform {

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
    virtual void execute(const Sql& statement) = 0;
    virtual std::unique_ptr<Cursor> query(const Sql& statement) = 0;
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

    // Speculation, for an engine whose every answer costs a network round
    // trip. Called just after begin(): from then on, until the transaction
    // ends, writes are sent without waiting for their answers, and reads
    // are answered from what prefetch() brought or from what the engine can
    // foresee (the key a row it inserted was given), each foreseen answer
    // checked when the server's answers come in. A write that failed or an
    // answer that was foreseen wrong makes the speculation fail: from then
    // on every statement fails at once, and the caller abandons the
    // transaction and runs it again as before. False when the engine does
    // not speculate (a file database answers at once anyway).
    virtual bool speculate() { return false; }
    // Whether speculate() may ever say yes on this engine.
    virtual bool can_speculate() const { return false; }
    // The host's objects on any of `tables` whose effects an engine that
    // speculates cannot foresee nor see coming: triggers, rules, a table
    // that is a view, row-level security. Each as "trigger NAME on TABLE"
    // (Windows-1252); empty when there is none (always, for an engine that
    // does not speculate).
    virtual std::vector<std::string> host_objects_on(const std::vector<std::string>& tables) const {
        (void)tables;
        return {};
    }
    virtual bool speculating() const { return false; }
    // Reads sent now, in one round trip with the writes still waiting,
    // whose answers later reads of the same shape and values take instead
    // of asking.
    virtual void prefetch(const std::vector<Sql>& reads) { (void)reads; }
    virtual bool speculation_failed() const { return false; }
    // Reads every answer still due and ends the speculation; the
    // transaction stays open.
    virtual void settle() noexcept {}
    // Back to before the speculative transaction: rolled back. The keys
    // its inserts drew from the server's sequences stay drawn (a key is
    // never given twice, whoever else draws meanwhile): the transaction run
    // again gives its rows fresh keys. So a speculative and a line-by-line
    // import come to the same trace, the same result and the same rows
    // compared without their surrogate keys.
    virtual void abandon() noexcept {}
};

// Counts one wait for a server's answers (see round_trips()).
void count_round_trip();
// Counts one speculative transaction abandoned (see speculations_abandoned()).
void count_abandoned_speculation();

std::shared_ptr<Engine> open_sqlite(const std::string& path);
// `uri` is postgresql://user:password@host:port/dbname[?options].
std::shared_ptr<Engine> open_postgres(const std::string& uri);

}  // namespace ondival::platform
