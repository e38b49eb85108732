// `ondival_import_bench`: how long a club waits for the weekly import of a
// federation export, and how close that is to what the database engine
// needs to store the same rows.
//
// For each workload a seeded export is written, then imported into a fresh
// host database, once per run. Every import runs in a child process of its
// own (this program started again with --import-child), so its peak memory
// is the import's alone and not the generator's or the replay's. The
// engine's floor is measured on the rows the import left: they are written
// out as literal INSERT statements, the way `sqlite3 .dump` writes them,
// and replayed in one transaction into a fresh database with the same
// schema, on the same disk, with the same default durability. A second
// floor, the physical limit, writes the same rows through one prepared
// insert per table with their values bound, in one transaction. A third,
// the staged floor, writes them the same way but keeps the performances
// apart as the import does (competition -1) and then attaches them with the
// import's own two updates: what the import's design costs the engine
// before any line is read.
//
// With --postgres URI (a server's maintenance database), each run also
// imports the same export into a fresh database on that server, and the
// two engines are reported side by side, with the times the import waited
// for the server (round trips) per 1,000 lines. With --delay-ms D as well,
// each run imports a third time, through a relay of this program that
// holds every chunk D ms in each direction (a server 2D ms away).
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/delay_proxy.h"
#include "host/host_schema.h"
#include "host/server_session.h"
#include "import/cls_ondival.h"
#include "platform/cp1252.h"
#include "platform/database.h"
#include "platform/error.h"
#include "samples/sample_export.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Workload {
    const char* name;
    ondival::samples::SampleExportOptions options;
};

// S is one club's own file, M a region's, L the whole country's with half
// of its swimmers unknown to the licence file.
std::vector<Workload> all_workloads() {
    ondival::samples::SampleExportOptions s;
    s.clubs = 1;
    s.licences = 300;
    s.performances = 5000;
    s.relays = 20;
    s.seed = 1;
    ondival::samples::SampleExportOptions m;
    m.clubs = 200;
    m.licences = 15000;
    m.performances = 60000;
    m.relays = 2000;
    m.seed = 1;
    ondival::samples::SampleExportOptions l;
    l.clubs = 1500;
    l.licences = 100000;
    l.performances = 300000;
    l.relays = 20000;
    l.unknown = 0.5;
    l.seed = 1;
    return {{"S", s}, {"M", m}, {"L", l}};
}

struct Options {
    std::string workload = "all";
    int runs = 3;
    bool quick = false;    // L imported once
    std::string keep;      // keep every file in this directory
    double unknown = -1;   // when set, every workload's share of unknown swimmers
    std::string postgres;  // a server's maintenance database, to import there too
    double delay_ms = -1;  // when set, server imports also through a relay this slow each way
};

void usage(FILE* out) {
    std::fputs("Usage: ondival_import_bench [--workload S|M|L|all] [--runs N] [--quick] [--keep DIR]\n"
               "                            [--unknown X] [--postgres URI [--delay-ms D]]\n"
               "\n"
               "Imports seeded federation exports into fresh host databases and compares\n"
               "the time with the engine's floors: the rows left by the import replayed as\n"
               "literal INSERT statements, through one prepared insert per table with bound\n"
               "values, and the same staged and attached as the import does, each in one\n"
               "transaction.\n"
               "\n"
               "  --workload W  S (1 club, 300 licences, 5,000 performances), M (200 clubs,\n"
               "                15,000 licences, 60,000 performances, 2,000 relays),\n"
               "                L (1,500 clubs, 100,000 licences, 300,000 performances,\n"
               "                20,000 relays, half the swimmers unknown) or all (default)\n"
               "  --runs N      imports (and replays) per workload; medians are shown (default 3)\n"
               "  --quick       import L only once, whatever --runs says\n"
               "  --keep DIR    write exports and databases under DIR and leave them there\n"
               "  --unknown X   give every workload this share X (0 to 1) of performances\n"
               "                whose swimmer is not in licence.txt, to compare sizes on the\n"
               "                same mix (by default S and M have 0.2, L 0.5)\n"
               "  --postgres URI  also import each run into a fresh database on this\n"
               "                PostgreSQL server (URI of its maintenance database, e.g.\n"
               "                postgresql://user:password@127.0.0.1:5432/postgres) and show\n"
               "                both engines side by side, with the round trips to the\n"
               "                server per 1,000 lines\n"
               "  --delay-ms D  with --postgres: import a third time through a relay on\n"
               "                loopback that delivers every chunk D ms after it arrived,\n"
               "                in each direction (a server 2D ms round trip away)\n",
               out);
}

// ---------------------------------------------------------------------------
// The import, in a child process.

// The peak resident memory of this process since its exec, in kB. Not
// ru_maxrss: Linux carries the parent's peak over into a child's ru_maxrss
// through fork and exec, and the parent holds the floor's dumps. VmHWM
// belongs to the address space exec gave this process alone. 0 when /proc
// cannot tell.
long peak_since_exec_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Runs one import and prints "<true|false|error> <seconds> <peak kB> <round
// trips> [message]".
int import_child(const std::string& db, const std::string& source, const std::string& scratch,
                 const std::string& trace) {
    std::optional<bool> result;
    std::string message;
    const Clock::time_point start = Clock::now();
    try {
        ondival::clsOndival component;
        result = component.bimport_perf(db, source, scratch, trace, nullptr);
    } catch (...) {
        const ondival::platform::Error error = ondival::platform::current_error();
        message = "Erreur n° " + std::to_string(error.number) + ": " +
                  ondival::platform::cp1252_to_utf8(error.description);
    }
    const double seconds = seconds_since(start);
    std::printf("%s %.6f %ld %ld %s\n", result ? (*result ? "true" : "false") : "error", seconds, peak_since_exec_kb(),
                ondival::platform::round_trips(), message.c_str());
    return 0;
}

struct ImportRun {
    bool ok = false;
    double seconds = 0;
    double cpu_seconds = 0;  // the child's user + system time
    long peak_kb = 0;        // the child's own peak resident memory
    long round_trips = 0;    // times the import waited for a server's answers
    std::string problem;
};

ImportRun run_import(const std::string& self, const std::string& db, const std::string& source,
                     const std::string& scratch, const std::string& trace) {
    ImportRun run;
    int out[2];
    if (pipe(out) != 0) {
        run.problem = std::string("pipe: ") + std::strerror(errno);
        return run;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        run.problem = std::string("fork: ") + std::strerror(errno);
        close(out[0]);
        close(out[1]);
        return run;
    }
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        const char* argv[] = {self.c_str(),    "--import-child", db.c_str(), source.c_str(),
                              scratch.c_str(), trace.c_str(),    nullptr};
        execv(self.c_str(), const_cast<char* const*>(argv));
        std::fprintf(stderr, "ondival_import_bench: cannot start %s: %s\n", self.c_str(), std::strerror(errno));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(out[0]);
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        run.problem = "the import process ended abnormally: " + text;
        return run;
    }
    char verdict[16] = {};
    double seconds = 0;
    long peak_kb = 0, round_trips = 0;
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%15s %lf %ld %ld %n", verdict, &seconds, &peak_kb, &round_trips, &consumed) < 4) {
        run.problem = "unreadable answer from the import process: " + text;
        return run;
    }
    run.seconds = seconds;
    run.round_trips = round_trips;
    run.peak_kb = peak_kb > 0 ? peak_kb : usage.ru_maxrss;
    if (std::strcmp(verdict, "true") != 0) {
        std::string rest = text.substr(static_cast<std::size_t>(consumed));
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' ')) rest.pop_back();
        run.problem = std::string("bimport_perf gave ") + verdict + (rest.empty() ? "" : ": " + rest);
        return run;
    }
    run.ok = true;
    return run;
}

// ---------------------------------------------------------------------------
// A fresh database on the server, for one run.

// Runs one statement on the server's maintenance database; "" or the error.
std::string on_server(const std::string& admin, const std::string& statement) {
    ondival::host::ServerSession session(admin);
    return session.exec(statement) ? "" : session.error();
}

// ---------------------------------------------------------------------------
// The engine's floor.

constexpr std::array<const char*, 5> kImportedTables = {"Club", "Licence", "Selection", "Liffn", "Liffn_relais"};

class Db {
public:
    explicit Db(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            problem_ = "cannot open " + path + ": " + sqlite3_errmsg(db_);
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }
    ~Db() {
        if (db_) sqlite3_close(db_);
    }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    sqlite3* get() const { return db_; }
    const std::string& problem() const { return problem_; }

    bool exec(const char* sql, std::string& problem) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
        problem = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        return false;
    }

    std::optional<long long> count(const std::string& table) {
        sqlite3_stmt* s = nullptr;
        std::optional<long long> n;
        if (sqlite3_prepare_v2(db_, ("SELECT COUNT(*) FROM " + table).c_str(), -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        return n;
    }

private:
    sqlite3* db_ = nullptr;
    std::string problem_;
};

// One value as `.dump` writes it: reals with the fewest digits that read
// back the same, texts quoted with their quotes doubled, blobs in hex.
void append_value(sqlite3_stmt* s, int column, std::string& out) {
    switch (sqlite3_column_type(s, column)) {
        case SQLITE_NULL:
            out += "NULL";
            break;
        case SQLITE_INTEGER:
            out += std::to_string(sqlite3_column_int64(s, column));
            break;
        case SQLITE_FLOAT: {
            const double r = sqlite3_column_double(s, column);
            char text[64];
            std::snprintf(text, sizeof text, "%.15g", r);
            if (std::strtod(text, nullptr) != r) std::snprintf(text, sizeof text, "%.20e", r);
            out += text;
            break;
        }
        case SQLITE_TEXT: {
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
            const std::string_view text(bytes, static_cast<std::size_t>(sqlite3_column_bytes(s, column)));
            out += '\'';
            for (const char c : text) {
                out += c;
                if (c == '\'') out += '\'';
            }
            out += '\'';
            break;
        }
        default: {
            const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(s, column));
            const int n = sqlite3_column_bytes(s, column);
            static constexpr char kHex[] = "0123456789abcdef";
            out += "X'";
            for (int i = 0; i < n; ++i) {
                out += kHex[bytes[i] >> 4];
                out += kHex[bytes[i] & 15];
            }
            out += '\'';
            break;
        }
    }
}

struct ValueFree {
    void operator()(sqlite3_value* v) const { sqlite3_value_free(v); }
};
using Value = std::unique_ptr<sqlite3_value, ValueFree>;

struct Dump {
    std::string script;  // BEGIN; one INSERT per row; COMMIT;
    std::array<long long, kImportedTables.size()> rows{};
    long long total_rows = 0;
    // The same rows as values, row after row, for the prepared replay.
    std::array<std::vector<Value>, kImportedTables.size()> values;
    std::array<int, kImportedTables.size()> columns{};
    // The competition column of the performance tables (-1: none), and the
    // competition the import attached its performances to.
    std::array<int, kImportedTables.size()> compet_column{-1, -1, -1, -1, -1};
    long long competition = 0;
};

bool dump_imported_rows(const std::string& path, Dump& dump, std::string& problem) {
    Db db(path);
    if (!db.get()) {
        problem = db.problem();
        return false;
    }
    dump.script = "BEGIN;\n";
    for (std::size_t t = 0; t < kImportedTables.size(); ++t) {
        const std::string table = kImportedTables[t];
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db.get(), ("SELECT * FROM " + table).c_str(), -1, &s, nullptr) != SQLITE_OK) {
            problem = "cannot read " + table + ": " + sqlite3_errmsg(db.get());
            return false;
        }
        const int columns = sqlite3_column_count(s);
        dump.columns[t] = columns;
        for (int c = 0; c < columns; ++c)
            if (std::string_view(sqlite3_column_name(s, c)) == "Num_compet") dump.compet_column[t] = c;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            dump.script += "INSERT INTO " + table + " VALUES(";
            for (int c = 0; c < columns; ++c) {
                if (c) dump.script += ',';
                append_value(s, c, dump.script);
                dump.values[t].emplace_back(sqlite3_value_dup(sqlite3_column_value(s, c)));
                if (c == dump.compet_column[t]) dump.competition = sqlite3_column_int64(s, c);
            }
            dump.script += ");\n";
            ++dump.rows[t];
        }
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) {
            problem = "cannot read " + table + ": " + sqlite3_errmsg(db.get());
            return false;
        }
        dump.total_rows += dump.rows[t];
    }
    dump.script += "COMMIT;\n";
    return true;
}

// How the rows are written again: as the literal statements of the dump,
// or through one prepared insert per table with the values bound, the most
// this database can take in on this machine; or staged as the import stages
// them (the performances under competition -1, then attached to their
// competition by the import's own two updates), the least an import that
// keeps its performances apart until the end can cost the engine. The
// staged replay leaves out the reads the import makes (a licence looked
// up, its number read back after it is written).
enum class Replay { kLiteral, kPrepared, kStaged };

bool insert_prepared(Db& db, const Dump& dump, bool staged, std::string& problem) {
    if (!db.exec("BEGIN", problem)) return false;
    for (std::size_t t = 0; t < kImportedTables.size(); ++t) {
        const int columns = dump.columns[t];
        std::string sql = std::string("INSERT INTO ") + kImportedTables[t] + " VALUES(";
        for (int c = 0; c < columns; ++c) sql += c ? ",?" : "?";
        sql += ")";
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            problem = sqlite3_errmsg(db.get());
            return false;
        }
        const std::vector<Value>& values = dump.values[t];
        for (std::size_t at = 0; at < values.size(); at += static_cast<std::size_t>(columns)) {
            for (int c = 0; c < columns; ++c)
                sqlite3_bind_value(s, c + 1, values[at + static_cast<std::size_t>(c)].get());
            if (staged && dump.compet_column[t] >= 0) sqlite3_bind_int64(s, dump.compet_column[t] + 1, -1);
            if (sqlite3_step(s) != SQLITE_DONE) {
                problem = sqlite3_errmsg(db.get());
                sqlite3_finalize(s);
                return false;
            }
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
    }
    if (staged) {
        const std::string compet = std::to_string(dump.competition);
        for (const char* table : {"Liffn", "Liffn_relais"})
            if (!db.exec(
                    ("UPDATE " + std::string(table) + " set Num_compet = " + compet + " where Num_compet = -1").c_str(),
                    problem))
                return false;
    }
    return db.exec("COMMIT", problem);
}

// Replays the dump into a fresh host database emptied of its reference
// rows in the five tables (the "Null" licence comes back with the dump).
// Only the replay is timed. Returns a negative time on failure.
double replay(const Dump& dump, const std::string& path, Replay how, std::string& problem) {
    if (std::string e = ondival::host::create_host_database(path); !e.empty()) {
        problem = e;
        return -1;
    }
    Db db(path);
    if (!db.get()) {
        problem = db.problem();
        return -1;
    }
    for (const char* table : kImportedTables)
        if (!db.exec(("DELETE FROM " + std::string(table)).c_str(), problem)) return -1;
    if (!db.exec("DELETE FROM sqlite_sequence", problem)) return -1;

    const Clock::time_point start = Clock::now();
    if (!(how == Replay::kLiteral ? db.exec(dump.script.c_str(), problem)
                                  : insert_prepared(db, dump, how == Replay::kStaged, problem))) {
        problem = "replay: " + problem;
        return -1;
    }
    const double seconds = seconds_since(start);

    for (std::size_t t = 0; t < kImportedTables.size(); ++t)
        if (db.count(kImportedTables[t]) != dump.rows[t]) {
            problem = std::string("replay left a different number of rows in ") + kImportedTables[t];
            return -1;
        }
    return seconds;
}

// ---------------------------------------------------------------------------

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

long long count_lines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    long long lines = 0;
    char buffer[1 << 16];
    bool last_was_newline = true;
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        const std::streamsize n = in.gcount();
        for (std::streamsize i = 0; i < n; ++i)
            if (buffer[i] == '\n') ++lines;
        last_was_newline = buffer[n - 1] == '\n';
    }
    if (!last_was_newline) ++lines;
    return lines;
}

struct Figures {
    std::string name;
    long long lines = 0;
    long long rows = 0;
    int runs = 0;
    double import_s = 0;
    double cpu_s = 0;       // of the whole import process, start-up included
    double floor_s = 0;     // the rows replayed as literal statements
    double prepared_s = 0;  // the rows through one prepared insert per table
    double staged_s = 0;    // the same, staged and attached as the import does
    double peak_mb = 0;
    double server_s = 0;  // the same import on the server; 0 when not run
    double server_round_trips = 0;
    double delayed_s = 0;  // the same import through the delay relay; 0 when not run
    double delayed_round_trips = 0;
    double per_1000_lines(double n) const { return n * 1000.0 / static_cast<double>(lines); }
    double us_per_line() const { return import_s * 1e6 / static_cast<double>(lines); }
    double lines_per_s() const { return static_cast<double>(lines) / import_s; }
    double ratio() const { return import_s / floor_s; }
    double prepared_ratio() const { return import_s / prepared_s; }
    double staged_ratio() const { return import_s / staged_s; }
};

// One workload through its runs. Each run is an import followed at once by
// a replay of the floor, and the runs of all workloads are taken in turns,
// so that a slow spell of the machine falls on import and floor, and on M
// and L, alike instead of on one figure only.
class WorkloadBench {
public:
    WorkloadBench(const Workload& w, int runs, fs::path dir, bool keep, std::string server, double delay_ms)
        : w_(w), runs_(runs), dir_(std::move(dir)), keep_(keep), server_(std::move(server)), delay_ms_(delay_ms) {}

    int runs() const { return runs_; }
    const char* name() const { return w_.name; }

    bool generate(std::string& problem) {
        std::error_code ec;
        fs::create_directories(dir_, ec);
        const Clock::time_point start = Clock::now();
        if (std::string e = ondival::samples::generate_sample_export(source(), w_.options); !e.empty()) {
            problem = "generate: " + e;
            return false;
        }
        const double seconds = seconds_since(start);
        lines_ = count_lines(source() / "club.txt") + count_lines(source() / "licence.txt") +
                 count_lines(source() / "liffn.txt");
        std::fprintf(stderr, "%s: export of %lld lines written in %.2f s\n", w_.name, lines_, seconds);
        return true;
    }

    // Run r (from 1): a fresh host database, one import in a child process,
    // then one replay of the rows the first import left.
    bool run(const std::string& self, int r, std::string& problem) {
        std::error_code ec;
        const fs::path run_dir = dir_ / ("run" + std::to_string(r));
        fs::create_directories(run_dir / "scratch", ec);
        const fs::path db = run_dir / "club.db";
        if (std::string e = ondival::host::create_host_database(db.string()); !e.empty()) {
            problem = "init: " + e;
            return false;
        }
        const ImportRun import = run_import(self, db.string(), source().string(), (run_dir / "scratch").string(),
                                            (run_dir / "trace.txt").string());
        if (!import.ok) {
            problem = import.problem;
            return false;
        }
        import_times_.push_back(import.seconds);
        cpu_times_.push_back(import.cpu_seconds);
        peak_kb_ = std::max(peak_kb_, import.peak_kb);

        if (r == 1) {
            if (!dump_imported_rows(db.string(), dump_, problem)) return false;
            if (dump_.rows[3] == 0) {
                problem = "the import left no performance in Liffn";
                return false;
            }
        }
        const double floor = replay(dump_, (run_dir / "floor.db").string(), Replay::kLiteral, problem);
        if (floor < 0) return false;
        floor_times_.push_back(floor);
        const double prepared = replay(dump_, (run_dir / "prepared.db").string(), Replay::kPrepared, problem);
        if (prepared < 0) return false;
        prepared_times_.push_back(prepared);
        const double staged = replay(dump_, (run_dir / "staged.db").string(), Replay::kStaged, problem);
        if (staged < 0) return false;
        staged_times_.push_back(staged);
        std::fprintf(
            stderr,
            "%s: run %d/%d  import %.3f s (cpu %.3f s, %.1f MB)  floor %.3f s  prepared %.3f s  staged %.3f s\n",
            w_.name, r, runs_, import.seconds, import.cpu_seconds, static_cast<double>(import.peak_kb) / 1024.0, floor,
            prepared, staged);
        if (!server_.empty() && !run_on_server(self, r, run_dir, false, problem)) return false;
        if (!server_.empty() && delay_ms_ >= 0 && !run_on_server(self, r, run_dir, true, problem)) return false;
        if (!keep_) fs::remove_all(run_dir, ec);
        return true;
    }

    // The same import into a fresh database on the server, directly or
    // through the delay relay.
    bool run_on_server(const std::string& self, int r, const fs::path& run_dir, bool delayed, std::string& problem) {
        std::error_code ec;
        std::string name = std::string("ondival_bench_") + w_.name + "_" + std::to_string(r);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string db = ondival::host::sibling_database(server_, name);
        if (std::string e = on_server(server_, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
            !e.empty() || !(e = on_server(server_, "CREATE DATABASE " + name)).empty()) {
            problem = "server: " + e;
            return false;
        }
        if (std::string e = ondival::host::create_host_database(db); !e.empty()) {
            problem = "server init: " + e;
            return false;
        }
        const std::string tag = delayed ? "delayed" : "server";
        fs::create_directories(run_dir / (tag + "-scratch"), ec);
        std::string address = db;
        std::optional<ondival::bench::DelayProxy> proxy;
        std::optional<std::string> password_before;
        if (delayed) {
            std::string host;
            int port = 0;
            ondival::bench::through_proxy(db, 0, host, port);
            // A password file names the server's own port, not the relay's:
            // the password libpq finds for the server goes to the import
            // through its environment (never its command line).
            if (PGconn* c = PQconnectdb(db.c_str()); c && PQstatus(c) == CONNECTION_OK && PQpass(c) && *PQpass(c)) {
                if (const char* before = std::getenv("PGPASSWORD")) password_before = before;
                setenv("PGPASSWORD", PQpass(c), 1);
                PQfinish(c);
            } else if (c) {
                PQfinish(c);
            }
            proxy.emplace(host, port, delay_ms_);
            if (!proxy->problem().empty()) {
                problem = proxy->problem();
                return false;
            }
            address = ondival::bench::through_proxy(db, proxy->port(), host, port);
        }
        const ImportRun import = run_import(self, address, source().string(), (run_dir / (tag + "-scratch")).string(),
                                            (run_dir / (tag + "-trace.txt")).string());
        proxy.reset();
        if (delayed) {
            if (password_before)
                setenv("PGPASSWORD", password_before->c_str(), 1);
            else
                unsetenv("PGPASSWORD");
        }
        if (!keep_) on_server(server_, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
        if (!import.ok) {
            problem = "server: " + import.problem;
            return false;
        }
        (delayed ? delayed_times_ : server_times_).push_back(import.seconds);
        (delayed ? delayed_round_trips_ : server_round_trips_) = static_cast<double>(import.round_trips);
        std::fprintf(stderr, "%s: run %d/%d  %s import %.3f s (cpu %.3f s, %ld round trips)\n", w_.name, r, runs_,
                     delayed ? "delayed server" : "server", import.seconds, import.cpu_seconds, import.round_trips);
        return true;
    }

    Figures figures() const {
        Figures f;
        f.name = w_.name;
        f.lines = lines_;
        f.rows = dump_.total_rows;
        f.runs = runs_;
        f.import_s = median(import_times_);
        f.cpu_s = median(cpu_times_);
        f.floor_s = median(floor_times_);
        f.prepared_s = median(prepared_times_);
        f.staged_s = median(staged_times_);
        f.peak_mb = static_cast<double>(peak_kb_) / 1024.0;
        if (!server_times_.empty()) f.server_s = median(server_times_);
        if (!delayed_times_.empty()) f.delayed_s = median(delayed_times_);
        f.server_round_trips = server_round_trips_;
        f.delayed_round_trips = delayed_round_trips_;
        return f;
    }

private:
    fs::path source() const { return dir_ / "export"; }

    Workload w_;
    int runs_;
    fs::path dir_;
    bool keep_;
    std::string server_;
    double delay_ms_;
    long long lines_ = 0;
    double server_round_trips_ = 0, delayed_round_trips_ = 0;
    Dump dump_;
    std::vector<double> import_times_, cpu_times_, floor_times_, prepared_times_, staged_times_, server_times_,
        delayed_times_;
    long peak_kb_ = 0;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--workload" && has_value) {
            o.workload = argv[++i];
            if (o.workload != "S" && o.workload != "M" && o.workload != "L" && o.workload != "all") return false;
        } else if (arg == "--runs" && has_value) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            if (*end || n < 1 || n > 100) return false;
            o.runs = static_cast<int>(n);
        } else if (arg == "--quick") {
            o.quick = true;
        } else if (arg == "--unknown" && has_value) {
            char* end = nullptr;
            o.unknown = std::strtod(argv[++i], &end);
            if (*end || !(o.unknown >= 0 && o.unknown <= 1)) return false;
        } else if (arg == "--postgres" && has_value) {
            o.postgres = argv[++i];
        } else if (arg == "--delay-ms" && has_value) {
            char* end = nullptr;
            o.delay_ms = std::strtod(argv[++i], &end);
            if (*end || !(o.delay_ms >= 0 && o.delay_ms <= 1000)) return false;
        } else if (arg == "--keep" && has_value) {
            o.keep = argv[++i];
        } else {
            return false;
        }
    }
    return o.delay_ms < 0 || !o.postgres.empty();
}

const Figures* find(const std::vector<Figures>& all, const char* name) {
    for (const Figures& f : all)
        if (f.name == name) return &f;
    return nullptr;
}

void print_checks(const std::vector<Figures>& all) {
    const Figures* m = find(all, "M");
    const Figures* l = find(all, "L");
    std::printf("\n");
    if (l)
        std::printf("%s  L import/floor %.2f <= 2.0\n", l->ratio() <= 2.0 ? "PASS" : "FAIL", l->ratio());
    else
        std::printf("SKIP  L import/floor <= 2.0 (L not run)\n");
    if (l)
        std::printf("%s  L import/prepared floor %.2f <= 1.5 (staged floor/prepared floor %.2f: the least "
                    "the staging and attaching of performances adds)\n",
                    l->prepared_ratio() <= 1.5 ? "PASS" : "FAIL", l->prepared_ratio(), l->staged_s / l->prepared_s);
    if (l && m)
        std::printf("%s  L us/line %.2f <= 1.3 x M us/line %.2f = %.2f (L/M %.2f)\n",
                    l->us_per_line() <= 1.3 * m->us_per_line() ? "PASS" : "FAIL", l->us_per_line(), m->us_per_line(),
                    1.3 * m->us_per_line(), l->us_per_line() / m->us_per_line());
    else
        std::printf("SKIP  L us/line <= 1.3 x M us/line (needs M and L)\n");
    if (l)
        std::printf("%s  L peak memory %.1f MB < 150 MB\n", l->peak_mb < 150.0 ? "PASS" : "FAIL", l->peak_mb);
    else
        std::printf("SKIP  L peak memory < 150 MB (L not run)\n");
}

// The server import's goals: few round trips whatever the size, a server
// next door about as fast as a file, and a distant one not much slower.
void print_server_checks(const std::vector<Figures>& all, double delay_ms) {
    for (const Figures& f : all) {
        if (f.name == "S") continue;
        const double rt = f.per_1000_lines(f.server_round_trips);
        std::printf("%s  %s round trips per 1,000 lines %.2f <= 10\n", rt <= 10 ? "PASS" : "FAIL", f.name.c_str(), rt);
    }
    const Figures* l = find(all, "L");
    if (!l) return;
    const double ratio = l->server_s / l->import_s;
    std::printf("%s  L on the server %.2f x the file <= 2.0\n", ratio <= 2.0 ? "PASS" : "FAIL", ratio);
    if (delay_ms < 0) return;
    const double delayed = l->delayed_s / l->server_s;
    std::printf("%s  L at %.3g ms round trip %.2f x loopback <= 1.5\n", delayed <= 1.5 ? "PASS" : "FAIL", 2 * delay_ms,
                delayed);
}

}  // namespace

int main(int argc, char** argv) {
    // As `ondival` runs, for the import and for both floors alike.
    ondival::platform::leave_out_engine_statistics();
    if (argc == 6 && std::string_view(argv[1]) == "--import-child")
        return import_child(argv[2], argv[3], argv[4], argv[5]);

    Options o;
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        usage(stdout);
        return 0;
    }
    if (!parse(argc, argv, o)) {
        usage(stderr);
        return 2;
    }

    std::error_code ec;
    const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    if (ec) {
        std::fprintf(stderr, "ondival_import_bench: cannot find its own executable: %s\n", ec.message().c_str());
        return 2;
    }

    fs::path base;
    if (!o.keep.empty()) {
        base = o.keep;
        fs::create_directories(base, ec);
    } else {
        std::string tmpl = (fs::temp_directory_path() / "ondival-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) {
            std::fprintf(stderr, "ondival_import_bench: mkdtemp: %s\n", std::strerror(errno));
            return 2;
        }
        base = tmpl;
    }

    std::vector<WorkloadBench> benches;
    for (Workload w : all_workloads()) {
        if (o.workload != "all" && o.workload != w.name) continue;
        if (o.unknown >= 0) w.options.unknown = o.unknown;
        const int runs = (o.quick && std::string_view(w.name) == "L") ? 1 : o.runs;
        benches.emplace_back(w, runs, base / w.name, !o.keep.empty(), o.postgres, o.delay_ms);
    }

    std::string problem;
    bool ok = true;
    for (WorkloadBench& b : benches)
        if (ok && !b.generate(problem)) {
            std::fprintf(stderr, "ondival_import_bench: %s: %s\n", b.name(), problem.c_str());
            ok = false;
        }
    for (int r = 1; ok && r <= o.runs; ++r)
        for (WorkloadBench& b : benches)
            if (ok && r <= b.runs() && !b.run(self, r, problem)) {
                std::fprintf(stderr, "ondival_import_bench: %s: %s\n", b.name(), problem.c_str());
                ok = false;
            }
    if (o.keep.empty()) fs::remove_all(base, ec);
    if (!ok) return 1;

    std::vector<Figures> results;
    for (const WorkloadBench& b : benches) results.push_back(b.figures());

    std::printf("%-8s %8s %8s %5s %10s %10s %8s %8s %9s %7s %9s %7s %9s %7s %8s\n", "workload", "lines", "rows", "runs",
                "import s", "lines/s", "us/line", "cpu s", "floor s", "ratio", "prep s", "ratio", "stage s", "ratio",
                "peak MB");
    for (const Figures& f : results)
        std::printf("%-8s %8lld %8lld %5d %10.3f %10.0f %8.2f %8.3f %9.3f %7.2f %9.3f %7.2f %9.3f %7.2f %8.1f\n",
                    f.name.c_str(), f.lines, f.rows, f.runs, f.import_s, f.lines_per_s(), f.us_per_line(), f.cpu_s,
                    f.floor_s, f.ratio(), f.prepared_s, f.prepared_ratio(), f.staged_s, f.staged_ratio(), f.peak_mb);
    if (!o.postgres.empty()) {
        std::printf("\nBoth engines, the same export (medians):\n");
        std::printf("%-8s %8s %10s %11s %10s %9s %10s", "workload", "lines", "sqlite s", "postgres s", "pg/sqlite",
                    "rt", "rt/1000");
        if (o.delay_ms >= 0) std::printf(" %10s %9s %10s", "delayed s", "rt", "delay/pg");
        std::printf("\n");
        for (const Figures& f : results) {
            std::printf("%-8s %8lld %10.3f %11.3f %10.2f %9.0f %10.2f", f.name.c_str(), f.lines, f.import_s, f.server_s,
                        f.server_s / f.import_s, f.server_round_trips, f.per_1000_lines(f.server_round_trips));
            if (o.delay_ms >= 0)
                std::printf(" %10.3f %9.0f %10.2f", f.delayed_s, f.delayed_round_trips, f.delayed_s / f.server_s);
            std::printf("\n");
        }
        if (o.delay_ms >= 0)
            std::printf("(delayed: through a relay holding every chunk %.3g ms each way, %.3g ms round trip)\n",
                        o.delay_ms, 2 * o.delay_ms);
    }
    if (o.workload == "all" || o.workload == "L") print_checks(results);
    if (!o.postgres.empty()) print_server_checks(results, o.delay_ms);
    if (!o.keep.empty()) std::printf("\nFiles kept under %s\n", base.c_str());
    return 0;
}
