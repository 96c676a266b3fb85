// What a save costs for what changed, beside SQLite and LMDB in one run, on a folder of the
// machine's own disk (/var/tmp unless KESTROVANIA_BENCH_DIR names another): N text + N numeric
// variables, loaded from a file as a program that keeps its state finds them.
//
//   one number changed, then saved  the store; SQLite (UPDATE of one row, autocommit) with a
//                                   rollback journal and with WAL, both synchronous=FULL; LMDB
//                                   (one put, one write transaction, its default syncs)
//   saved with nothing changed      the same, each committing nothing (to 300,000 + 300,000)
//   everything replaced, then saved the store beside its floor (its bytes, made before the clock,
//                                   written twice with an fdatasync after each) and LMDB
//   first text one byte longer      the store, everything after the text moved
//   load                            the store's load of its file
//   grown by 25% and by 75%         the store (within its journal's room, and past it) beside
//                                   its floor, at 300,000 + 300,000
//
// Each figure is the minimum and median of kRuns runs, the contenders taking turns; "written" is
// the bytes the run handed to write calls (wchar of /proc/self/io), "disk" what it made dirty
// (write_bytes).
#include <fcntl.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_util.h"
#include "kestrovania/database.h"
#include "store_maker.h"

namespace {

using bench::Quiet;

// Seven turns per group, so each median is the fourth of the seven sorted times (index 3).
constexpr int kRuns = 7;

// Milliseconds on the monotonic clock, which wall-clock changes cannot move. For example, tv_sec 2
// and tv_nsec 500000 give 2000.5 ms.
double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Every setup step and every run passes its result through here. Any failure aborts the whole
// benchmark, so no figure is ever printed for a run that failed.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "cost_bench: %s failed\n", what);
        std::abort();
    }
}

// Both counters are cumulative for the process. A run's figure is the difference between a reading
// taken just before it and one taken just after.
struct Io {
    double written = 0;
    double disk = 0;
};

// The file is read as name/value pairs such as "wchar: 123456". Other names are read and ignored.
// If the file cannot be opened, the loop never runs, both fields stay 0 and every difference is 0.
Io ioNow() {
    std::ifstream in("/proc/self/io");
    Io io;
    std::string name;
    double value = 0;
    // Extraction fails at the end of the file, or on a value that is not a number, and that ends
    // the loop.
    while (in >> name >> value) {
        if (name == "wchar:")
            io.written = value;
        else if (name == "write_bytes:")
            io.disk = value;
    }
    return io;
}

// One entry per run, in the order of the turns. The three vectors always have the same length.
struct Figures {
    std::vector<double> ms;
    std::vector<double> written;
    std::vector<double> disk;
};

// Both helpers take a copy, so sorting never reorders the recorded figures.
double minOf(std::vector<double> v) {
    return *std::min_element(v.begin(), v.end());
}
// This is the middle element of the sorted copy. With seven runs it is v[3]; with an even count it
// would be the upper of the two middles.
double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One participant in a group. The runs of every contender in a group are interleaved by takeTurns.
struct Contender {
    Contender(std::string n, std::function<void()> p, std::function<void()> r)
        : name(std::move(n)), prepare(std::move(p)), run(std::move(r)) {}
    std::string name;
    // An empty function means there is nothing to prepare; takeTurns then skips the call.
    std::function<void()> prepare;  // outside the clock
    std::function<void()> run;
    Figures figures;
};

// kRuns turns of every contender, one run each in each turn.
void takeTurns(std::vector<Contender>& contenders) {
    // The outer loop is turns and the inner loop is contenders, so A, B, C, A, B, C… Any drift in
    // machine load falls on every contender alike, rather than on whichever ran last.
    for (int i = 0; i < kRuns; ++i) {
        for (Contender& c : contenders) {
            if (c.prepare)
                c.prepare();
            // The I/O counters are read outside the clock, so the time spent reading /proc is not
            // counted in the milliseconds.
            const Io before = ioNow();
            const double start = now();
            c.run();
            const double ms = now() - start;
            const Io after = ioNow();
            c.figures.ms.push_back(ms);
            c.figures.written.push_back(after.written - before.written);
            c.figures.disk.push_back(after.disk - before.disk);
        }
    }
}

// The medians of every printed group, keyed "work | who". ratio() reads them back at the end of
// main.
std::map<std::string, double> gMedians;

// One row per contender. Each column's median is taken separately, so the median written and disk
// figures can come from different runs than the median time.
void print(const std::string& work, const std::vector<Contender>& contenders) {
    for (const Contender& c : contenders) {
        const double median = medianOf(c.figures.ms);
        // For example "one number changed, 10000 + 10000 | store". main rebuilds exactly these
        // keys from literal strings.
        gMedians[work + " | " + c.name] = median;
        std::printf("%-30s %-22s %9.2f %9.2f %12.0f %12.0f\n", work.c_str(), c.name.c_str(),
                    minOf(c.figures.ms), median, medianOf(c.figures.written),
                    medianOf(c.figures.disk));
    }
    // Rows appear as each group finishes, before the next, possibly long, measurement begins.
    std::fflush(stdout);
}

// sizeName(300000) gives "300000 + 300000", the form main's literal keys expect.
std::string sizeName(std::size_t n) {
    char s[64];
    std::snprintf(s, sizeof s, "%zu + %zu", n, n);
    return s;
}

// ---- the store ----------------------------------------------------------------------------

// Made with the setters, saved, and loaded back: nodes in key order, as a load leaves them.
std::unique_ptr<Database> loadedStore(std::size_t n, const std::string& file) {
    // The first store is built with n texts and n numbers, then saved, so a file exists to load
    // from.
    auto made = std::make_unique<Database>();
    bench::buildStore(*made, n, n);
    check(made->save(file), "the first save");
    // Freed before the load, so only the loaded store stays in memory.
    made.reset();
    auto loaded = std::make_unique<Database>();
    // Load prints lines; they go to /dev/null only while quiet is alive, which is during the load.
    const Quiet quiet;
    check(loaded->load(file), "the first load");
    return loaded;
}

// Every numeric value and every non-empty text made different from the last state.
void replaceAll(Database& db) {
    // Bitwise complement changes every value, zero included (0 becomes -1), and applying it twice
    // restores the original.
    for (auto& e : db.valVars)
        e.second = ~e.second;
    for (auto& e : db.strVars) {
        // An empty text has no byte to change, so it is left as it is. The low bit of the first
        // byte flips, for example 'a' becomes '`'.
        if (!e.second.empty())
            e.second[0] = static_cast<char>(e.second[0] ^ 1);
    }
}

// The buffer is sized by fileSize and filled by serialise. The two must count the same layout, or
// serialise writes past the end.
std::vector<unsigned char> bytesOf(const Database& db) {
    std::vector<unsigned char> out(bench::fileSize(db));
    bench::serialise(db, out.data());
    return out;
}

// The floor of a crash-safe save in place: its bytes after the store, synced, then at the front,
// synced, and the file cut to them.
class Floor {
  public:
    explicit Floor(const std::string& file) : file_(file) {}
    // Serialising happens in prepare, outside the clock, so run() measures only the writes, syncs
    // and truncate.
    void prepare(const Database& db) { bytes_ = bytesOf(db); }
    void run() {
        // O_CREAT covers the first run. There is no O_TRUNC, so the old contents stay until the
        // final ftruncate.
        const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // For an image of 1000 bytes, the first pwrite fills bytes 1000–1999 and is synced. The
        // second fills 0–999 and is synced. ftruncate to 1000 then drops the copy. The && chain
        // stops at the first step that fails.
        const off_t n = static_cast<off_t>(bytes_.size());
        check(fd >= 0 && ::pwrite(fd, bytes_.data(), bytes_.size(), n) == n &&
                  ::fdatasync(fd) == 0 && ::pwrite(fd, bytes_.data(), bytes_.size(), 0) == n &&
                  ::fdatasync(fd) == 0 && ::ftruncate(fd, n) == 0,
              "the floor");
        ::close(fd);
    }

  private:
    std::string file_;
    std::vector<unsigned char> bytes_;
};

// ---- SQLite -------------------------------------------------------------------------------

class Sqlite {
  public:
    // The file is created and both tables are filled from the store inside one transaction. The
    // update statement is prepared once and reused by every setValue.
    Sqlite(const std::string& file, const char* journalMode, const Database& db) {
        check(sqlite3_open(file.c_str(), &db_) == SQLITE_OK, "sqlite3_open");
        // measureSize passes "DELETE" for the rollback journal or "WAL".
        exec(std::string("PRAGMA journal_mode=") + journalMode);
        exec("PRAGMA synchronous=FULL");
        exec("CREATE TABLE texts(k TEXT PRIMARY KEY, v TEXT) WITHOUT ROWID");
        exec("CREATE TABLE vals(k TEXT PRIMARY KEY, v INTEGER) WITHOUT ROWID");
        exec("BEGIN");
        insertAll("INSERT INTO texts VALUES(?, ?)", db.strVars);
        insertAll("INSERT INTO vals VALUES(?, ?)", db.valVars);
        exec("COMMIT");
        // Prepared once. Each setValue rebinds both parameters and steps it.
        update_ = prepare("UPDATE vals SET v = ? WHERE k = ?");
    }
    ~Sqlite() {
        sqlite3_finalize(update_);
        sqlite3_close(db_);
    }
    // There is no BEGIN here, so the single UPDATE runs in autocommit as its own transaction,
    // synced according to synchronous=FULL.
    void setValue(const std::string& key, std::int32_t value) {
        bind(update_, 1, value);
        bind(update_, 2, key);
        step(update_);
    }
    // An empty transaction: a commit with no change, the peer of a save with nothing changed.
    void commitNothing() {
        exec("BEGIN");
        exec("COMMIT");
    }

  private:
    void exec(const std::string& sql) {
        // No callback, so any rows a statement returns are discarded. The failing SQL itself is
        // the text check prints.
        check(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, sql.c_str());
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        // A length of -1 makes SQLite read the SQL up to its terminating NUL.
        check(sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) == SQLITE_OK, sql);
        return s;
    }
    static void bind(sqlite3_stmt* s, int i, const std::string& bytes) {
        // With SQLITE_STATIC, SQLite does not copy the bytes, so the string must stay alive and
        // unchanged until the statement has been stepped. In setValue that string is the key held
        // by measureSize; in insertAll it is the map's own key or text.
        sqlite3_bind_text(s, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    }
    static void bind(sqlite3_stmt* s, int i, std::int32_t value) { sqlite3_bind_int(s, i, value); }
    // Every entry of a map of the store, as a row (key, value).
    template <typename Map>
    void insertAll(const char* sql, const Map& entries) {
        // The mapped type of the entries chooses the bind overload: std::string for texts,
        // std::int32_t for numbers.
        sqlite3_stmt* s = prepare(sql);
        for (const auto& e : entries) {
            bind(s, 1, e.first);
            bind(s, 2, e.second);
            step(s);
        }
        sqlite3_finalize(s);
    }
    // Every statement stepped here writes and returns no rows, so anything but SQLITE_DONE aborts.
    // The reset lets the same statement be bound and stepped again.
    static void step(sqlite3_stmt* s) {
        check(sqlite3_step(s) == SQLITE_DONE, "sqlite3_step");
        sqlite3_reset(s);
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
};

// ---- LMDB ---------------------------------------------------------------------------------

class Lmdb {
  public:
    // The folder must not already exist, or mkdir fails and check aborts. Two named databases are
    // allowed, for "texts" and "vals".
    Lmdb(const std::string& folder, const Database& db) {
        check(::mkdir(folder.c_str(), 0700) == 0, "mkdir");
        check(mdb_env_create(&env_) == 0, "mdb_env_create");
        mdb_env_set_maxdbs(env_, 2);
        // 16 << 30 is 17,179,869,184 bytes, the largest size the memory map may reach.
        mdb_env_set_mapsize(env_, std::size_t{16} << 30);
        // Flags 0 keep LMDB's default syncing on each commit.
        check(mdb_env_open(env_, folder.c_str(), 0, 0600) == 0, "mdb_env_open");
        MDB_txn* txn = begin();
        check(mdb_dbi_open(txn, "texts", MDB_CREATE, &texts_) == 0, "mdb_dbi_open");
        check(mdb_dbi_open(txn, "vals", MDB_CREATE, &values_) == 0, "mdb_dbi_open");
        // MDB_APPEND requires each key to sort after the previous one. A std::map is walked in
        // ascending key order; a key out of order would make mdb_put fail and check abort.
        putAll(txn, db, MDB_APPEND);
        check(mdb_txn_commit(txn) == 0, "mdb_txn_commit");
    }
    ~Lmdb() { mdb_env_close(env_); }
    // One put in its own write transaction, committed: LMDB's counterpart of a one-row autocommit
    // UPDATE.
    void setValue(const std::string& key, std::int32_t value) {
        MDB_txn* txn = begin();
        putValue(txn, key, value, 0);
        check(mdb_txn_commit(txn) == 0, "mdb_txn_commit");
    }
    // Flags 0 overwrite the existing keys. The whole store goes into one write transaction.
    void replaceAll(const Database& db) {
        MDB_txn* txn = begin();
        putAll(txn, db, 0);
        check(mdb_txn_commit(txn) == 0, "mdb_txn_commit");
    }
    // A write transaction begun and committed with nothing put in it.
    void commitNothing() { check(mdb_txn_commit(begin()) == 0, "mdb_txn_commit"); }

  private:
    // A top-level write transaction (no parent, flags 0). Only one can be open at a time.
    MDB_txn* begin() {
        MDB_txn* txn = nullptr;
        check(mdb_txn_begin(env_, nullptr, 0, &txn) == 0, "mdb_txn_begin");
        return txn;
    }
    // The MDB_val points straight at the string's bytes, without copying them, so the string must
    // outlive the put.
    static MDB_val val(const std::string& s) { return {s.size(), const_cast<char*>(s.data())}; }
    void putValue(MDB_txn* txn, const std::string& key, std::int32_t value, unsigned flags) {
        MDB_val k = val(key);
        // The value is stored as its four raw bytes in host byte order.
        MDB_val v{sizeof value, &value};
        check(mdb_put(txn, values_, &k, &v, flags) == 0, "mdb_put");
    }
    void putAll(MDB_txn* txn, const Database& db, unsigned flags) {
        for (const auto& e : db.strVars) {
            MDB_val k = val(e.first);
            MDB_val v = val(e.second);
            check(mdb_put(txn, texts_, &k, &v, flags) == 0, "mdb_put");
        }
        // Each numeric value is passed as std::int32_t to putValue.
        for (const auto& e : db.valVars)
            putValue(txn, e.first, e.second, flags);
    }

    MDB_env* env_ = nullptr;
    MDB_dbi texts_ = 0;
    MDB_dbi values_ = 0;
};

// ---- the runs -----------------------------------------------------------------------------

std::string gFolder;

void removeAll(const std::string& folder) {
    const std::string command = "rm -rf '" + folder + "'";
    // A non-zero exit status from the shell aborts the benchmark.
    check(std::system(command.c_str()) == 0, "rm");
}

// A key in the middle of the numeric section.
std::string middleKey(const Database& db) {
    // With 10,000 numeric entries, the iterator is advanced by 5000, to the 5001st key in key
    // order.
    auto it = db.valVars.begin();
    std::advance(it, static_cast<long>(db.valVars.size() / 2));
    return it->first;
}

// peers builds the SQLite and LMDB copies, and small adds the one-number, longer-text and
// nothing-changed groups. main passes false for both only at 3,000,000, where just the
// everything-replaced and load groups run.
void measureSize(std::size_t n, bool peers, bool small) {
    const std::string folder = gFolder + "/n" + std::to_string(n);
    // Each size has its own folder under gFolder. If the folder already exists, mkdir fails and
    // the benchmark aborts.
    check(::mkdir(folder.c_str(), 0700) == 0, "mkdir");
    const std::string file = folder + "/store.db";
    std::unique_ptr<Database> db = loadedStore(n, file);
    const std::string size = sizeName(n);
    std::unique_ptr<Sqlite> rollback;
    std::unique_ptr<Sqlite> wal;
    std::unique_ptr<Lmdb> lmdb;
    if (peers) {
        // The peers are filled from the loaded store, so all four begin from the same variables.
        rollback = std::make_unique<Sqlite>(folder + "/rollback.sqlite", "DELETE", *db);
        wal = std::make_unique<Sqlite>(folder + "/wal.sqlite", "WAL", *db);
        lmdb = std::make_unique<Lmdb>(folder + "/lmdb", *db);
    }
    if (small) {
        const std::string key = middleKey(*db);
        // The store's prepare increments value first in each turn. The three peers that follow in
        // the same turn write that same value.
        std::int32_t value = 0;
        std::vector<Contender> one = {
            {"store", [&] { db->setVal(key, ++value); }, [&] { check(db->save(file), "save"); }},
            {"SQLite rollback FULL", nullptr, [&] { rollback->setValue(key, value); }},
            {"SQLite WAL FULL", nullptr, [&] { wal->setValue(key, value); }},
            {"LMDB", nullptr, [&] { lmdb->setValue(key, value); }},
        };
        takeTurns(one);
        print("one number changed, " + size, one);
        // Everything after the text moves: the rest of the store is one piece.
        const std::string text = db->strVars.begin()->first;
        std::vector<Contender> longer = {
            {"store", [&] { db->strVars[text] += "x"; }, [&] { check(db->save(file), "save"); }},
        };
        takeTurns(longer);
        print("first text one byte longer, " + size, longer);
        std::vector<Contender> none = {
            {"store", nullptr, [&] { check(db->save(file), "save"); }},
            {"SQLite rollback FULL", nullptr, [&] { rollback->commitNothing(); }},
            {"SQLite WAL FULL", nullptr, [&] { wal->commitNothing(); }},
            {"LMDB", nullptr, [&] { lmdb->commitNothing(); }},
        };
        // The nothing-changed group runs only up to 300,000 + 300,000. At larger sizes the vector
        // is built but never run.
        if (n <= 300000) {
            takeTurns(none);
            print("nothing changed, " + size, none);
        }
    }
    Floor floor(folder + "/floor.db");
    // Within a turn, the store's prepare changes db and the store saves it. The floor then
    // serialises that same state, and LMDB writes it, so all three write identical contents.
    std::vector<Contender> all = {
        {"store", [&] { replaceAll(*db); }, [&] { check(db->save(file), "save"); }},
        {"floor", [&] { floor.prepare(*db); }, [&] { floor.run(); }},
    };
    if (peers)
        all.push_back({"LMDB", nullptr, [&] { lmdb->replaceAll(*db); }});
    takeTurns(all);
    print("everything replaced, " + size, all);
    // A fresh Database for each run. It is destroyed when the lambda returns, so freeing its maps
    // is inside the clock.
    std::vector<Contender> load = {
        {"store", nullptr,
         [&] {
             Database loaded;
             const Quiet quiet;
             check(loaded.load(file), "load");
         }},
    };
    takeTurns(load);
    print("load, " + size, load);
    // The peers and the store are released before their files are removed.
    lmdb.reset();
    wal.reset();
    rollback.reset();
    db.reset();
    removeAll(folder);
}

// A store that grows by a quarter fits the room its journal has before its length is known; one
// that grows by three quarters outgrows it and is walked twice. Each run starts from the same file.
void measureGrowth(std::size_t n) {
    const std::string folder = gFolder + "/grown" + std::to_string(n);
    check(::mkdir(folder.c_str(), 0700) == 0, "mkdir");
    const std::string file = folder + "/store.db";
    std::unique_ptr<Database> base = loadedStore(n, file);
    // The serialised image of the un-grown store. Every store run restores the file to it.
    const std::vector<unsigned char> baseBytes = bytesOf(*base);
    std::vector<Contender> grown;
    std::vector<std::unique_ptr<Database>> stores;
    std::vector<std::unique_ptr<Floor>> floors;
    for (const std::size_t percent : {25u, 75u}) {
        // A copy of the base store, grown further below.
        auto store = std::make_unique<Database>(*base);
        bench::Generator g;
        // The generator starts from a state that differs between the 25% run and the 75% run.
        g.state ^= percent;
        // For n = 300,000, the target is 375,000 for 25% and 525,000 for 75%.
        const std::size_t target = n + n * percent / 100;
        while (store->strVars.size() < target)
            store->setStr("grown/" + g.key(), g.text());
        while (store->valVars.size() < target)
            store->setVal("grown/" + g.key(), g.value());
        // These raw pointers stay valid after the unique_ptrs are moved into stores and floors,
        // because moving a unique_ptr does not move the object it owns.
        Database* saved = store.get();
        floors.push_back(std::make_unique<Floor>(folder + "/floor" + std::to_string(percent)));
        Floor* floor = floors.back().get();
        const std::string name = "grown by " + std::to_string(percent) + "%";
        // The file already exists from loadedStore, so there is no O_CREAT. It is rewritten with
        // the base bytes and synced outside the clock. The captured file and baseBytes live until
        // takeTurns below has finished.
        grown.push_back({name + ", store",
                         [&file, &baseBytes] {
                             const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                             check(fd >= 0 && ::write(fd, baseBytes.data(), baseBytes.size()) ==
                                                  static_cast<ssize_t>(baseBytes.size()) &&
                                       ::fdatasync(fd) == 0,
                                   "the grown store's start");
                             ::close(fd);
                         },
                         [saved, &file] { check(saved->save(file), "save"); }});
        grown.push_back({name + ", floor", [floor, saved] { floor->prepare(*saved); },
                         [floor] { floor->run(); }});
        stores.push_back(std::move(store));
    }
    // The four contenders, store and floor at 25% and 75%, take turns together.
    takeTurns(grown);
    print("grown, " + sizeName(n), grown);
    removeAll(folder);
}

// A key missing from gMedians is read as 0 by operator[], which gives a ratio of 0.0 instead of a
// division by zero.
double ratio(const std::string& a, const std::string& b) {
    const double below = gMedians[b];
    return below > 0 ? gMedians[a] / below : 0.0;
}

}  // namespace

int main() {
    const char* given = std::getenv("KESTROVANIA_BENCH_DIR");
    // An empty variable counts as unset.
    std::string base = given != nullptr && *given != '\0' ? given : "/var/tmp";
    std::string name = base + "/kestrovania-cost-XXXXXX";
    // mkdtemp overwrites the XXXXXX in place inside name's buffer, so name then holds the folder
    // it created.
    check(::mkdtemp(&name[0]) != nullptr, "mkdtemp");
    gFolder = name;
    std::printf("in %s; each figure the min and median of %d runs taking turns\n", name.c_str(),
                kRuns);
    std::printf("%-30s %-22s %9s %9s %12s %12s\n", "work", "who", "min ms", "median", "written",
                "disk");
    // 10,000, 300,000 and 1,000,000 run every group with the peers. 3,000,000 runs the store and
    // floor alone.
    measureSize(10000, true, true);
    measureSize(300000, true, true);
    measureSize(1000000, true, true);
    measureSize(3000000, false, false);
    measureGrowth(300000);
    std::printf("\nmedians beside their peers\n");
    for (const char* n : {"10000 + 10000", "300000 + 300000", "1000000 + 1000000"}) {
        const std::string one = std::string("one number changed, ") + n + " | ";
        std::printf("one number changed, %-18s store / SQLite rollback %.2fx, / WAL %.2fx\n", n,
                    ratio(one + "store", one + "SQLite rollback FULL"),
                    ratio(one + "store", one + "SQLite WAL FULL"));
    }
    for (const char* n :
         {"10000 + 10000", "300000 + 300000", "1000000 + 1000000", "3000000 + 3000000"}) {
        const std::string all = std::string("everything replaced, ") + n + " | ";
        std::printf("everything replaced, %-18s store / floor %.2fx", n,
                    ratio(all + "store", all + "floor"));
        // LMDB rows exist only at the sizes run with peers, so the key is checked before its ratio
        // is printed.
        if (gMedians.count(all + "LMDB") != 0)
            std::printf(", / LMDB %.2fx", ratio(all + "store", all + "LMDB"));
        std::printf("\n");
    }
    const std::string one = "everything replaced, 1000000 + 1000000 | ";
    const std::string three = "everything replaced, 3000000 + 3000000 | ";
    for (const char* grown : {"grown by 25%", "grown by 75%"}) {
        const std::string at = std::string("grown, 300000 + 300000 | ") + grown;
        std::printf("%s, 300000 + 300000: store / floor %.2fx\n", grown,
                    ratio(at + ", store", at + ", floor"));
    }
    // Three times the entries: for example, 100 ms at one million and 320 ms at three million
    // print 3.20x, and linear growth would print about 3.
    std::printf("growth 1 M to 3 M: store %.2fx, floor %.2fx\n",
                ratio(three + "store", one + "store"), ratio(three + "floor", one + "floor"));
    ::rmdir(gFolder.c_str());
    return 0;
}
