// The host database, reached through one connection and one recordset, in
// the roles the import gives them: Open/Execute/State/Close on the
// connection, Open/Fields/EOF/MoveNext/Close on the recordset.
//
// Behind them is embedded SQLite for a file path, or a PostgreSQL server for
// a postgresql://user:password@host:port/dbname address. The import's
// statements arrive built (statement.h): a declared shape whose values are
// bound, never read back from text. A text the component did not build
// (the host's own, a tool's) runs as it stands. Each call runs exactly one
// statement and refuses any text after it. Texts are Windows-1252 on this
// side and UTF-8 in the database.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/statement.h"

namespace ondival::platform {

class Engine;
class Cursor;

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Takes the host's connection string ("...;Data Source=<path>;Jet
    // OLEDB:Database Password=<key>;"). A file must exist and be a database:
    // a missing file is never replaced by an empty one. A server address
    // carries its own password, which stands in for the file's key.
    void Open(const std::string& connection_string);
    // Before Open: everything this connection writes is rolled back when it
    // closes (a check of an export against the database, or a killed
    // process), whatever the import commits on the way; transactions
    // become savepoints inside one outer transaction.
    void SetDryRun(bool dry_run) { dry_run_ = dry_run; }
    bool DryRun() const { return dry_run_; }
    void Execute(const Sql& statement);
    // A text of the host's own or a tool's, run as it stands.
    void Execute(const std::string& sql) { Execute(Sql::text(sql)); }
    int State() const { return engine_ ? 1 : 0; }
    void Close();

    void BeginTrans();
    void CommitTrans();
    void RollbackTrans();
    bool InTransaction() const;

    // Speculation (see the engine's): the next BeginTrans starts a
    // transaction whose statements do not wait for the server, when the
    // engine can and the process allows it. The caller must then be ready
    // to hear SpeculationFailed(), call AbandonSpeculation() and run the
    // same transaction again: it then runs one statement at a time, as it
    // always did.
    void SpeculateNextTransaction(bool speculate = true) { speculate_next_ = speculate; }
    // False when no transaction of this connection will speculate (a file,
    // the host's objects, the test switch): nothing will be run again.
    bool MaySpeculate() const;
    // Tables (lower case) the caller's transactions write: the host's
    // objects on them that would make answers read early or foreseen wrong
    // without the server saying so (a trigger or rule writing elsewhere, a
    // table that is a view, row-level security). When there is any, every
    // transaction of this connection runs one statement at a time from then
    // on. Each object as "trigger NAME on TABLE".
    std::vector<std::string> KeepLineByLineFor(const std::vector<std::string>& tables);
    bool Speculating() const;
    bool SpeculationFailed() const;
    void AbandonSpeculation();
    // Waits for every answer still due and carries on one statement at a
    // time; SpeculationFailed() then tells whether the transaction so far
    // stands.
    void SettleSpeculation();
    // Reads the import will make soon; only a speculating engine acts on it.
    void Prefetch(const std::vector<Sql>& reads);

    // Used by the recordset.
    std::unique_ptr<Cursor> query(const Sql& statement);

private:
    Engine& engine();

    std::shared_ptr<Engine> engine_;
    bool dry_run_ = false;
    bool speculate_next_ = false;
    bool line_by_line_ = false;
};

class Recordset {
public:
    Recordset();
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    void Open(const Sql& statement, Connection& connection);
    // A text of the host's own or a tool's, run as it stands.
    void Open(const std::string& sql, Connection& connection) { Open(Sql::text(sql), connection); }
    bool IsOpen() const { return cursor_ != nullptr; }
    int FieldCount() const { return fields_; }
    // The current row's value as Windows-1252 text; nullopt for a NULL.
    std::optional<std::string> Field(int index) const;
    bool Eof() const { return eof_; }
    void MoveNext();
    void Close();

private:
    std::unique_ptr<Cursor> cursor_;
    int fields_ = 0;
    bool eof_ = true;
};

// True for a database argument that names a PostgreSQL server
// (postgresql://user:password@host:port/dbname) rather than a file.
bool is_postgres_uri(const std::string& database);
// The database argument as it may be shown: a server address loses its
// password.
std::string printable_database(const std::string& database);

// Test-only switch: makes the k-th statement from now (1 = the next one)
// fail as a disk error would; 0 turns it off. Lets tests prove that every
// failure point leaves the database consistent.
void inject_statement_failure(long k);
long statements_run();  // statements prepared or run since the last switch
// Back to an earlier count, when an import runs a transaction again: the
// statements it runs then are the ones a failure was planted in.
void restore_statements_run(long count);

// Times this thread has waited for a database server's answers (each one
// at least a network round trip); a file database never waits for one.
long round_trips();
// Transactions this thread began speculatively, and those it abandoned to
// run again one statement at a time (a row the server refused, a key or an
// answer foreseen wrong).
long speculations_begun();
long speculations_abandoned();
// Test-only switch: off, a server import runs every statement on its own,
// as with a database that cannot speculate (the reference the speculative
// import must match).
void allow_speculation(bool allowed);

// How long a statement waits for another process's lock before it fails
// (SQLite's busy wait, PostgreSQL's lock timeout).
inline constexpr int kBusyTimeoutMs = 5000;

// The server's advisory lock that every import's transactions take, so that
// the imports of all workstations write one at a time.
inline constexpr std::int64_t kImportLockKey = 4207150977;

// For a program that is the import's own process (the command line, the
// benchmark), called before it opens any database: the embedded engine
// stops keeping its process-wide memory statistics, which cost it a lock on
// every allocation, some 5 % of a national import. A host that links the
// library keeps them: it may read them, or use the engine itself.
void leave_out_engine_statistics();

}  // namespace ondival::platform
