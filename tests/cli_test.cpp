// The command-line host and the C interface seen from outside, as a user or
// a host program sees them: exit codes, one-line errors that touch nothing,
// exports that repeat for a seed, a real import with its summary, a progress
// bar that stays on the terminal and off files, and a Python host.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace ondival::test {
namespace {

namespace fs = std::filesystem;

using Outcome = ProgramRun;

// True when text holds `before`, a whole number, then `after`: the shape
// of "Erreur n° 76: ..." whatever the number.
bool number_between(const std::string& text, const std::string& before, const std::string& after) {
    const std::size_t start = text.find(before);
    if (start == std::string::npos) return false;
    const std::size_t digits = start + before.size();
    const std::size_t end = text.find_first_not_of("0123456789", digits);
    return end != std::string::npos && end > digits && text.compare(end, after.size(), after) == 0;
}

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

const std::vector<std::string> kExportFiles = {"club.txt", "licence.txt", "liffn.txt", "origine.txt"};

// Every help that shows a server address says where its password goes
// instead: one on a command line can be read by every user of the machine.
TEST(CliTest, VersionAndHelpAnswerOnStdout) {
    const struct {
        std::vector<std::string> args;
        std::string starts_with;
        bool takes_an_address = false;
    } cases[] = {
        {{"--version"}, "ondival "},
        {{"--help"}, "Usage: ondival COMMAND"},
        {{"-h"}, "Usage: ondival COMMAND"},
        {{"help", "generate"}, "Usage: ondival generate"},
        {{"init", "--help"}, "Usage: ondival init", true},
        {{"import", "db", "-h", "--no-such-option"}, "Usage: ondival import", true},
        {{"check", "--help"}, "Usage: ondival check DB SOURCE", true},
        {{"generate", "--help"}, "Usage: ondival generate"},
    };
    const ScratchDir cwd;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const Outcome run = ondival(cwd.path(), c.args);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_TRUE(run.err.empty()) << run.err;
        EXPECT_EQ(run.out.rfind(c.starts_with, 0), 0u) << run.out;
        if (c.takes_an_address) {
            EXPECT_NE(run.out.find("PGPASSWORD"), std::string::npos) << run.out;
        }
        EXPECT_EQ(run.out.find("user:password@"), std::string::npos) << run.out;
    }
    const std::string version = ondival(cwd.path(), {"--version"}).out;
    EXPECT_TRUE(number_between(version, "ondival ", ".")) << version;
    EXPECT_EQ(version.find_first_not_of("0123456789.", 8), version.size() - 1) << version;
}

TEST(CliTest, BadCommandLinesFailWithOneLineAndCreateNothing) {
    const struct {
        std::vector<std::string> args;
        std::string fragment;
    } cases[] = {
        {{}, "missing command"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"help", "frobnicate"}, "no help for 'frobnicate'"},
        {{"--version", "now"}, "unexpected argument 'now'"},
        {{"init"}, "missing argument DB"},
        {{"init", "a.db", "b.db"}, "unexpected argument 'b.db'"},
        {{"import", "db", "src", "tmp"}, "missing argument TRACE"},
        {{"import", "db", "src", "tmp", "trace", "more"}, "unexpected argument 'more'"},
        {{"check", "club.db"}, "check: missing argument SOURCE"},
        {{"check", "a", "b", "--report="}, "check: option --report: an empty path"},
        {{"import", "db", "src", "tmp", "trace", "--verbose"}, "unknown option '--verbose'"},
        {{"import", "--quiet=yes", "db", "src", "tmp", "trace"}, "takes no value"},
        {{"generate", "out", "--clubs"}, "needs a value"},
        {{"generate", "out", "--clubs", "12x"}, "'12x' is not a number"},
        {{"generate", "out", "--licences", "-3"}, "'-3' is negative"},
        {{"generate", "out", "--relays="}, "'' is not a number"},
        {{"generate", "out", "--seed", "99999999999999999999999"}, "out of range"},
        {{"generate", "out", "--faults", "1.5"}, "not between 0 and 1"},
        {{"generate", "out", "--unknown=-0.1"}, "not between 0 and 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fragment);
        const ScratchDir cwd;
        expect_refused(ondival(cwd.path(), c.args), "ondival: ", c.fragment);
        EXPECT_TRUE(entries(cwd.path()).empty());
    }
}

TEST(CliTest, InitRefusesAnExistingPathAndLeavesItAlone) {
    const ScratchDir dir;
    const std::string db = dir.file("club.db");
    ASSERT_EQ(ondival(dir.path(), {"init", db}).exit_code, 0);
    const std::string notes = dir.file("notes.txt");
    write_bytes(notes, "the club's own notes\r\n");
    const std::string folder = dir.file("folder");
    fs::create_directory(folder);

    for (const std::string& path : {db, notes, folder}) {
        SCOPED_TRACE(path);
        const std::string before = fs::is_directory(path) ? "" : read_bytes(path);
        expect_refused(ondival(dir.path(), {"init", path}), "ondival: ", path);
        EXPECT_EQ(fs::is_directory(path) ? "" : read_bytes(path), before);
    }
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST(CliTest, GenerateRefusesADirectoryHoldingExportFilesAndWritesNothing) {
    for (const std::string& present : kExportFiles) {
        SCOPED_TRACE(present);
        const ScratchDir dir;
        write_bytes(dir.path() / present, "an earlier export\r\n");
        expect_refused(ondival(dir.path(), {"generate", dir.path().string(), "--seed", "3"}), "ondival: ", present);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{present});
        EXPECT_EQ(read_bytes(dir.path() / present), "an earlier export\r\n");
    }
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(CliTest, GenerateFollowsItsOptionsAndRepeatsForASeed) {
    const struct {
        std::vector<std::string> options;
        std::size_t clubs, licences, liffn;
    } cases[] = {
        {{"--seed", "7", "--clubs", "3", "--licences", "40", "--performances", "60", "--relays", "5"}, 3, 40, 65},
        {{"--seed=11", "--clubs=6", "--licences=80", "--performances=90", "--relays=0", "--faults=0.3",
          "--unknown=0.5"},
         6,
         80,
         90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0]);
        const ScratchDir dir;
        const auto generate = [&](const std::string& name, const std::string& seed) {
            std::vector<std::string> args = {"generate", name};
            args.insert(args.end(), c.options.begin(), c.options.end());
            if (!seed.empty()) args.insert(args.end(), {"--seed", seed});
            EXPECT_EQ(ondival(dir.path(), args).exit_code, 0);
        };
        generate("first", "");
        generate("second", "");
        generate("reseeded", "12345");
        EXPECT_EQ(occurrences(read_bytes(dir.path() / "first" / "club.txt"), "\r\n"), c.clubs);
        EXPECT_EQ(occurrences(read_bytes(dir.path() / "first" / "licence.txt"), "\r\n"), c.licences);
        EXPECT_EQ(occurrences(read_bytes(dir.path() / "first" / "liffn.txt"), "\r\n"), c.liffn);
        for (const std::string& file : kExportFiles)
            EXPECT_EQ(read_bytes(dir.path() / "first" / file), read_bytes(dir.path() / "second" / file)) << file;
        for (const char* file : {"club.txt", "licence.txt", "liffn.txt"})
            EXPECT_NE(read_bytes(dir.path() / "first" / file), read_bytes(dir.path() / "reseeded" / file)) << file;
    }
}

TEST(CliTest, ImportRunsQuietOffATerminalAndSummarisesUnlessAskedNot) {
    const struct {
        std::vector<std::string> options;
        bool summary, trace;
    } cases[] = {
        {{}, true, false},
        {{"--quiet"}, false, false},
        {{"--show-trace"}, true, true},
        {{"--show-trace", "--quiet"}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "no option" : c.options[0] + (c.options.size() > 1 ? " --quiet" : ""));
        const CliSetup setup;
        const Outcome run = ondival(setup.dir.path(), setup.import_args(c.options));
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_TRUE(run.err.empty()) << run.err;
        EXPECT_EQ(read_bytes(setup.trace)
                      .rfind("D\xe9"
                             "but de l'import : ",
                             0),
                  0u);
        const std::string stored = sql1(setup.db, "SELECT (SELECT COUNT(*) FROM Liffn WHERE Num_compet <> -1) + "
                                                  "(SELECT COUNT(*) FROM Liffn_relais WHERE Num_compet <> -1)");
        ASSERT_EQ(stored, std::to_string(CliSetup::kPerformanceLines));
        // Each part of the summary, and the trace shown in UTF-8, where asked for.
        const auto shown = [&](const std::string& part) { return run.out.find(part); };
        const std::string started = "D\xc3\xa9"
                                    "but de l'import : ";
        const std::string summary = "Result:        true\n";
        EXPECT_EQ(shown(summary) != std::string::npos, c.summary) << run.out;
        EXPECT_EQ(shown("Performances:  " + stored + " in the database (+" + stored + ")\n") != std::string::npos,
                  c.summary);
        EXPECT_EQ(shown("Trace:         " + setup.trace + "\n") != std::string::npos, c.summary);
        EXPECT_EQ(shown(started) != std::string::npos, c.trace) << run.out;
        EXPECT_EQ(shown("\r"), std::string::npos);
        if (c.trace && c.summary) {
            EXPECT_LT(shown(started), shown(summary));
        }
        if (!c.summary && !c.trace) {
            EXPECT_TRUE(run.out.empty()) << run.out;
        }
    }
}

TEST(CliTest, ImportExitCodeTellsTrueFalseAndError) {
    const CliSetup setup;
    const std::string no_liffn = setup.dir.file("no-liffn");
    fs::create_directory(no_liffn);
    for (const char* file : {"club.txt", "licence.txt", "origine.txt"})
        fs::copy_file(fs::path(setup.source) / file, fs::path(no_liffn) / file);
    const std::string missing_db = setup.dir.file("missing.db");

    const struct {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        std::string result;
    } cases[] = {
        {"export without liffn.txt", {"import", setup.db, no_liffn, setup.scratch, setup.trace}, 1, "false"},
        {"database missing", {"import", missing_db, setup.source, setup.scratch, setup.trace}, 1, "false"},
        {"source missing", {"import", setup.db, setup.dir.file("nowhere"), setup.scratch, setup.trace}, 2, "error"},
        {"trace unwritable",
         {"import", setup.db, setup.source, setup.scratch, setup.dir.file("no/trace.txt")},
         2,
         "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome run = ondival(setup.dir.path(), c.args);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_NE(run.out.find("Result:        " + c.result + "\n"), std::string::npos) << run.out;
        if (c.exit_code == 2) {
            EXPECT_EQ(run.err.rfind("ondival: Erreur n\xc2\xb0 ", 0), 0u) << run.err;
            EXPECT_TRUE(number_between(run.err, "n\xc2\xb0 ", ": ")) << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        } else {
            EXPECT_TRUE(run.err.empty()) << run.err;
        }
    }
    // Importing into a database that is not there must not leave an empty
    // one behind for the club application to open.
    EXPECT_FALSE(fs::exists(missing_db));
}

// Runs the CLI on a pseudo-terminal and returns all it drew.
Outcome run_on_terminal(const std::vector<std::string>& args, unsigned short columns) {
    std::vector<const char*> argv = {ONDIVAL_CLI};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 30;
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child == 0) {
        execv(ONDIVAL_CLI, const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    Outcome run;
    if (child < 0) return run;
    char buffer[4096];
    // The terminal's master side reports an error once the child is gone.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) run.out.append(buffer, n);
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(CliTest, ProgressBarOnATerminalIsThrottledAndErasedBeforeTheSummary) {
    const CliSetup setup({"--clubs", "40", "--licences", "3000", "--performances", "40000", "--relays", "500"});
    const std::string erase = "\r\x1b[K";

    const auto start = std::chrono::steady_clock::now();
    // Narrower than a full bar line, so the title has to give way.
    constexpr unsigned short kColumns = 70;
    const Outcome shown = run_on_terminal(setup.import_args(), kColumns);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(shown.exit_code, 0);
    EXPECT_NE(shown.out.find(erase + "Fichier Liffn"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find(" lines/s  "), std::string::npos);
    // 43,500 bar moves; about five drawings a second, plus one as each of
    // the three files begins and the erasing, is all the terminal may see.
    const std::size_t drawings = occurrences(shown.out, erase);
    EXPECT_GE(drawings, 2u);
    EXPECT_LE(drawings, static_cast<std::size_t>(5 * seconds) + 5) << seconds << " s";
    // The bar is gone before the summary, which starts on a clean line.
    EXPECT_EQ(shown.out.rfind(erase), shown.out.find(erase + "Result:        true"));
    // A bar line never reaches the last column, so it never wraps.
    for (std::size_t at = shown.out.find(erase); at != std::string::npos;) {
        const std::size_t next = shown.out.find_first_of("\r\n", at + erase.size());
        EXPECT_LT(next - at - erase.size(), kColumns);
        at = shown.out.find(erase, at + 1);
    }

    const Outcome quiet = run_on_terminal(setup.import_args({"--quiet"}), kColumns);
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_TRUE(quiet.out.empty()) << quiet.out;
}

TEST(CliTest, PythonHostImportsThroughTheSharedLibrary) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "python3 cannot load a library built with AddressSanitizer";
#endif
    const ScratchDir cwd;
    if (run_in(cwd.path(), "python3", {"-c", "import ctypes"}).exit_code != 0) GTEST_SKIP() << "no python3";
    const CliSetup setup;
    const std::string example = std::string(ONDIVAL_SOURCE_DIR) + "/examples/ondvimp_example.py";
    // The module from the source tree, over the library just built.
    const std::string python = "PYTHONPATH=" + quoted(std::string(ONDIVAL_SOURCE_DIR) + "/python") +
                               " ONDVIMP_LIBRARY=" + quoted(ONDIVAL_SHARED_LIB) + " python3";

    const Outcome imported = run_in(cwd.path(), python, {example, setup.db, setup.source, setup.scratch, setup.trace});
    EXPECT_EQ(imported.exit_code, 0) << imported.err;
    EXPECT_NE(imported.out.find("step: Fichier Liffn.txt\n"), std::string::npos) << imported.out;
    // The module gives no get_value: the library must read back what it set,
    // or the bar would never leave the first line's step.
    EXPECT_TRUE(number_between(imported.out, "import returned 1 after ", " bar moves, bar at ")) << imported.out;
    EXPECT_TRUE(imported.out.find("bar at 100%") != std::string::npos ||
                imported.out.find("bar at 99%") != std::string::npos)
        << imported.out;
    EXPECT_EQ(sql1(setup.db, "SELECT COUNT(*) FROM Liffn_relais WHERE Num_compet <> -1"), "8");

    const Outcome failed = run_in(cwd.path(), python,
                                  {example, setup.db, setup.dir.file("nowhere"), setup.scratch, setup.trace});
    EXPECT_EQ(failed.exit_code, 2);
    EXPECT_NE(failed.out.find("import returned -1"), std::string::npos) << failed.out;
    EXPECT_EQ(failed.err.rfind("error ", 0), 0u) << failed.err;
    EXPECT_TRUE(number_between(failed.err, "error ", ": ")) << failed.err;
}

// The parts of a test server's address, postgresql://user:password@host:port/dbname.
struct ServerAddress {
    std::string user, password, host, port, dbname;

    explicit ServerAddress(const std::string& uri) {
        const std::size_t from = uri.find("://") + 3, colon = uri.find(':', from), at = uri.find('@', from),
                          port_colon = uri.find(':', at), slash = uri.find('/', at);
        user = uri.substr(from, colon - from);
        password = uri.substr(colon + 1, at - colon - 1);
        host = uri.substr(at + 1, port_colon - at - 1);
        port = uri.substr(port_colon + 1, slash - port_colon - 1);
        dbname = uri.substr(slash + 1);
    }
    std::string without_password() const { return "postgresql://" + user + "@" + host + ":" + port + "/" + dbname; }
    std::string pgpass_line() const { return host + ":" + port + ":" + dbname + ":" + user + ":" + password + "\n"; }
};

// The output of a command given an address with a password, without the
// warning that must open it.
Outcome without_password_warning(Outcome run) {
    const std::string warning = "ondival: warning: the address ";
    EXPECT_EQ(run.err.rfind(warning, 0), 0u) << run.err;
    if (run.err.rfind(warning, 0) == 0) run.err.erase(0, run.err.find('\n') + 1);
    return run;
}

// A committee's database on a server: the same commands with an address in
// place of the file, and the password never printed.
TEST(ServerCli, InitThenImportIntoADatabaseOnAServer) {
    if (!on_server()) GTEST_SKIP() << "needs the PostgreSQL pass (ONDIVAL_TEST_ENGINE=postgresql)";
    const ScratchDir dir;
    const std::string db = make_server_database();
    const std::string password = ServerAddress(db).password;
    ASSERT_FALSE(password.empty());

    const Outcome init = ondival(dir.path(), {"init", db});
    EXPECT_EQ(init.exit_code, 0) << init.err;
    const Outcome again = ondival(dir.path(), {"init", db});
    expect_refused(without_password_warning(again), "ondival: ", "already exist");
    ASSERT_EQ(ondival(dir.path(), {"generate", "export"}).exit_code, 0);
    fs::create_directories(dir.path() / "scratch");
    const Outcome import = ondival(dir.path(), {"import", db, "export", "scratch", "trace.txt"});
    EXPECT_EQ(import.exit_code, 0) << import.err;
    const std::string stored = sql1(db, "SELECT COUNT(*) FROM Liffn WHERE Num_compet <> -1");
    EXPECT_EQ(stored, "2000");
    EXPECT_NE(import.out.find("Performances:  2100 in the database (+2100)\n"), std::string::npos) << import.out;
    for (const Outcome* run : {&init, &again, &import}) {
        EXPECT_EQ(run->out.find(password), std::string::npos) << run->out;
        EXPECT_EQ(run->err.find(password), std::string::npos) << run->err;
    }
}

// A password on a command line can be read by every user of the machine for
// as long as the command runs: the tools still take it, as libpq does, but
// say so first, without repeating it. Nothing listens on port 1, so each
// command ends at the connection, after the warning.
TEST(CliTest, AnAddressCarryingAPasswordIsWarnedAbout) {
    const CliSetup setup;
    const struct {
        std::string address;
        bool warned;
        int init_exit, import_exit;
    } cases[] = {
        {"postgresql://club:s3cret@127.0.0.1:1/comite", true, 2, 1},
        {"postgres://club:s3cret@127.0.0.1:1/comite", true, 2, 1},
        {"postgresql://club@127.0.0.1:1/comite?sslmode=disable&password=s3cret", true, 2, 1},
        {"postgresql://club@127.0.0.1:1/comite", false, 2, 1},
        {"postgresql://127.0.0.1:1/comite?user=club&sslmode=disable", false, 2, 1},
        // A file whose name looks like an address is a file.
        {setup.dir.file("copy:s3cret@club.db"), false, 0, 0},
    };
    for (const auto& c : cases) {
        for (const bool init : {true, false}) {
            SCOPED_TRACE(c.address + (init ? " init" : " import"));
            const std::vector<std::string> args = init ? std::vector<std::string>{"init", c.address}
                                                       : std::vector<std::string>{"import",     c.address,
                                                                                  setup.source, setup.scratch,
                                                                                  setup.trace,  "--quiet"};
            const Outcome run = ondival(setup.dir.path(), args);
            EXPECT_EQ(run.exit_code, init ? c.init_exit : c.import_exit) << run.err;
            const std::string first_line = run.err.substr(0, run.err.find('\n'));
            EXPECT_EQ(first_line.rfind("ondival: warning: ", 0) == 0, c.warned) << run.err;
            if (c.warned) {
                EXPECT_NE(first_line.find("PGPASSWORD"), std::string::npos) << first_line;
                EXPECT_NE(first_line.find("~/.pgpass"), std::string::npos) << first_line;
            }
            EXPECT_EQ(run.err.find("s3cret"), std::string::npos) << run.err;
            if (c.warned) {
                EXPECT_EQ(run.out.find("s3cret"), std::string::npos) << run.out;
            }
        }
    }
}

// Where libpq finds the password of an address that leaves it out. Each
// case writes what it needs into home (the commands' HOME) and gives the
// variables to set and the address to pass.
struct PasswordPlace {
    const char* name;
    std::string (*prepare)(const ServerAddress& server, const fs::path& home, std::string& variables);
    bool found;
};

// Test names say where the password was, not the bytes of the case.
void PrintTo(const PasswordPlace& place, std::ostream* out) { *out << place.name; }

void write_private(const fs::path& file, const std::string& text) {
    write_bytes(file, text);
    // libpq ignores a password file that others may read.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
}

const PasswordPlace kPasswordPlaces[] = {
    {"PGPASSWORD",
     [](const ServerAddress& server, const fs::path&, std::string& variables) {
         variables = "PGPASSWORD=" + quoted(server.password);
         return server.without_password();
     },
     true},
    {"PGPASSFILE",
     [](const ServerAddress& server, const fs::path& home, std::string& variables) {
         write_private(home / "committee.pgpass", server.pgpass_line());
         variables = "PGPASSFILE=" + quoted((home / "committee.pgpass").string());
         return server.without_password();
     },
     true},
    {"HomePgpass",
     [](const ServerAddress& server, const fs::path& home, std::string&) {
         write_private(home / ".pgpass", "# the committee's server\n" + server.pgpass_line());
         return server.without_password();
     },
     true},
    {"ServiceFile",
     [](const ServerAddress& server, const fs::path& home, std::string& variables) {
         write_bytes(home / "services.conf", "[comite]\nhost=" + server.host + "\nport=" + server.port +
                                                 "\nuser=" + server.user + "\ndbname=" + server.dbname + "\n");
         write_private(home / ".pgpass", server.pgpass_line());
         variables = "PGSERVICEFILE=" + quoted((home / "services.conf").string());
         return std::string("postgresql://?service=comite");
     },
     true},
    {"Nowhere", [](const ServerAddress& server, const fs::path&, std::string&) { return server.without_password(); },
     false},
};

class ServerPassword : public ::testing::TestWithParam<PasswordPlace> {};

TEST_P(ServerPassword, AnAddressWithoutItReachesTheServerThroughLibpq) {
    if (!on_server()) GTEST_SKIP() << "needs the PostgreSQL pass (ONDIVAL_TEST_ENGINE=postgresql)";
    const ScratchDir home;
    const std::string db = make_server_database();
    std::string variables;
    const std::string address = GetParam().prepare(ServerAddress(db), home.path(), variables);
    // Only what the case sets: none of the caller's own libpq settings, and
    // a home of the test's own.
    const std::string program = "env -u PGPASSWORD -u PGPASSFILE -u PGSERVICE -u PGSERVICEFILE -u PGUSER -u PGHOST "
                                "-u PGPORT -u PGDATABASE HOME=" +
                                quoted(home.path().string()) + " " + variables + " " + quoted(ONDIVAL_CLI);
    ASSERT_EQ(ondival(home.path(), {"generate", "export", "--clubs", "3", "--licences", "30", "--performances", "40",
                                    "--relays", "2"})
                  .exit_code,
              0);
    fs::create_directories(home.path() / "scratch");

    const Outcome init = run_in(home.path(), program, {"init", address});
    if (!GetParam().found) {
        expect_refused(init, "ondival: ", "password");
        return;
    }
    EXPECT_EQ(init.exit_code, 0) << init.err;
    const Outcome import = run_in(home.path(), program, {"import", address, "export", "scratch", "trace.txt"});
    EXPECT_EQ(import.exit_code, 0) << import.err;
    EXPECT_TRUE(init.err.empty() && import.err.empty()) << init.err << import.err;
    EXPECT_NE(import.out.find("Result:        true\n"), std::string::npos) << import.out;
    EXPECT_EQ(sql1(db, "SELECT COUNT(*) FROM Liffn WHERE Num_compet <> -1"), "40");
}

INSTANTIATE_TEST_SUITE_P(Each, ServerPassword, ::testing::ValuesIn(kPasswordPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ondival::test
