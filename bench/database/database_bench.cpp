// Save and load of a store with 1,000,000 text and 1,000,000 numeric variables, beside the floor
// (one fwrite / fread of the same bytes; building the two maps from the same pairs in memory, in
// order) and SQLite (a keyed table each, one transaction; read back into the same maps). The
// peak memory of a process that loads the file is compared with one that builds the same maps
// in memory, each a forked child measuring its own ru_maxrss.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "database/store_io.h"
#include "kestrovania/database.h"
#include "kestrovania/database_io.h"
#include "store_maker.h"

namespace {

// One million texts and one million numbers, as the printed summary states.
constexpr std::size_t kTexts = 1000000;
constexpr std::size_t kValues = 1000000;
// Per-entry figures divide by the two million entries. For example, 400 ms gives 400e6 / 2e6 = 200
// ns per entry.
constexpr double kEntries = static_cast<double>(kTexts + kValues);

// Builds the store with its own setters, as a program that makes its variables would.
void buildStore(Database& db) {
    bench::buildStore(db, kTexts, kValues);
}

struct Fixture {
    std::string dir;
    std::string file;  // the store file save writes and load reads
    // Written by the unsynced save, the fsync benchmark and the floor's fwrite, so BM_Save's file
    // is left alone.
    std::string floorFile;
    // Created fresh by each SQLite save; BM_SqliteLoad reads it back.
    std::string sqliteFile;
    Database built;     // made with setStr / setVal in generator order: nodes scattered in memory
    Database store;     // the same variables inserted in key order, the layout a load gives
    std::string bytes;  // the file's bytes, in memory
    // Copies of the store's entries in key order. They are the input of the map-building floor.
    std::vector<std::pair<std::string, std::string>> textPairs;
    std::vector<std::pair<std::string, std::int32_t>> valuePairs;
};

// Set by main before any benchmark runs. Every benchmark reads its data through it.
Fixture* fx = nullptr;

// Calls must alternate, true then false. saved is static and holds the original stdout between the
// two calls; a second true before false would overwrite it.
void quietStdout(bool quiet) {
    static int saved = -1;
    std::fflush(stdout);
    if (quiet) {
        saved = ::dup(STDOUT_FILENO);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, STDOUT_FILENO);
        ::close(devnull);
    } else {
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
    }
}

// The file is read whole, sized by fstat. A short read aborts.
std::string readAll(const std::string& path) {
    std::string out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    struct stat st {};
    ::fstat(::fileno(f), &st);
    out.resize(static_cast<std::size_t>(st.st_size));
    if (std::fread(&out[0], 1, out.size(), f) != out.size())
        std::abort();
    std::fclose(f);
    return out;
}

// ---- Database ------------------------------------------------------------------------------

void BM_Save(benchmark::State& state) {
    // The key-ordered store is saved over fx->file on every iteration.
    for (auto _ : state) {
        if (!fx->store.save(fx->file))
            state.SkipWithError("save failed");
    }
}

// The save's own serialisation and write, without the fsync and rename of the real save.
void saveNoSync(benchmark::State& state, const Database& db) {
    // The file is opened, written through writeSections and closed. fclose is inside the clock,
    // and it flushes stdio's buffer.
    for (auto _ : state) {
        std::FILE* f = std::fopen(fx->floorFile.c_str(), "wb");
        if (!DatabaseIo::writeSections(db, f))
            state.SkipWithError("write failed");
        if (std::fclose(f) != 0)
            state.SkipWithError("close failed");
    }
}
void BM_SaveNoSync(benchmark::State& state) {
    // The same variables as BM_SaveNoSyncScattered, but laid out in key order.
    saveNoSync(state, fx->store);
}
void BM_SaveNoSyncScattered(benchmark::State& state) {
    // The store built in generator order, to show what node placement in memory costs the save.
    saveNoSync(state, fx->built);
}

// The fsync that the real save does on the full temporary file.
void BM_Fsync(benchmark::State& state) {
    // Only the fsync is timed. Truncating, writing the file's bytes and closing are all paused
    // out.
    for (auto _ : state) {
        state.PauseTiming();
        const int fd = ::open(fx->floorFile.c_str(), O_WRONLY | O_TRUNC);
        std::size_t done = 0;
        // write may write less than asked, so the loop continues from where the last write
        // stopped.
        while (done < fx->bytes.size()) {
            const ssize_t n = ::write(fd, fx->bytes.data() + done, fx->bytes.size() - done);
            if (n <= 0)
                std::abort();
            done += static_cast<std::size_t>(n);
        }
        state.ResumeTiming();
        ::fsync(fd);
        state.PauseTiming();
        ::close(fd);
        state.ResumeTiming();
    }
}

// Creating and destroying the Database are both outside the clock, so only load itself is timed.
void BM_Load(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<Database>();
        quietStdout(true);  // one message line per empty text
        state.ResumeTiming();
        const bool ok = db->load(fx->file);
        state.PauseTiming();
        quietStdout(false);
        // Only the numeric count is checked, because a load drops the empty texts and the text
        // count can come out smaller.
        if (!ok || db->valVars.size() != kValues)
            state.SkipWithError("load failed");
        db.reset();
        state.ResumeTiming();
    }
}

// ---- The floor -----------------------------------------------------------------------------

void BM_FloorWrite(benchmark::State& state) {
    // One fwrite of the file's bytes, without any sync: the floor of the unsynced save.
    for (auto _ : state) {
        std::FILE* f = std::fopen(fx->floorFile.c_str(), "wb");
        if (std::fwrite(fx->bytes.data(), 1, fx->bytes.size(), f) != fx->bytes.size()) {
            state.SkipWithError("fwrite failed");
        }
        std::fclose(f);
    }
}

void BM_FloorRead(benchmark::State& state) {
    // The buffer is allocated once, outside the timed loop. The read is of the store's own file.
    std::unique_ptr<char[]> buffer(new char[fx->bytes.size()]);
    for (auto _ : state) {
        std::FILE* f = std::fopen(fx->file.c_str(), "rb");
        if (std::fread(buffer.get(), 1, fx->bytes.size(), f) != fx->bytes.size()) {
            state.SkipWithError("fread failed");
        }
        std::fclose(f);
        // Keeps the read buffer from being treated as unused.
        benchmark::DoNotOptimize(buffer.get());
    }
}

void BM_FloorBuildMaps(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<Database>();
        state.ResumeTiming();
        // The pairs are in ascending key order, so each emplace_hint at end() inserts right at the
        // end in amortised constant time. This is the cheapest way to fill the maps.
        for (const auto& p : fx->textPairs)
            db->strVars.emplace_hint(db->strVars.end(), p);
        for (const auto& p : fx->valuePairs)
            db->valVars.emplace_hint(db->valVars.end(), p);
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
}

// ---- SQLite --------------------------------------------------------------------------------

void check(int rc, sqlite3* db, benchmark::State& state) {
    // SQLITE_DONE and SQLITE_ROW count as success, as well as SQLITE_OK. Any other code marks the
    // benchmark with SQLite's error message.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        state.SkipWithError(db ? sqlite3_errmsg(db) : "sqlite failed");
    }
}

// Each iteration deletes the file and builds it again, so the open, the schema and every insert in
// one transaction are all timed. durable false turns syncing off.
void sqliteSave(benchmark::State& state, bool durable) {
    for (auto _ : state) {
        ::unlink(fx->sqliteFile.c_str());
        sqlite3* db = nullptr;
        check(sqlite3_open(fx->sqliteFile.c_str(), &db), db, state);
        if (!durable)
            check(sqlite3_exec(db, "PRAGMA synchronous=OFF", 0, 0, 0), db, state);
        // Three statements in one exec. The final BEGIN leaves a transaction open, and the COMMIT
        // below closes it.
        check(sqlite3_exec(db,
                           "CREATE TABLE texts(key BLOB PRIMARY KEY, text BLOB) WITHOUT ROWID;"
                           "CREATE TABLE vals(key BLOB PRIMARY KEY, value INTEGER) WITHOUT ROWID;"
                           "BEGIN",
                           0, 0, 0),
              db, state);
        sqlite3_stmt* text = nullptr;
        sqlite3_stmt* val = nullptr;
        check(sqlite3_prepare_v2(db, "INSERT INTO texts VALUES(?,?)", -1, &text, 0), db, state);
        check(sqlite3_prepare_v2(db, "INSERT INTO vals VALUES(?,?)", -1, &val, 0), db, state);
        for (const auto& e : fx->store.strVars) {
            // Keys and texts are bound as blobs with SQLITE_STATIC, which is valid because the
            // map's strings outlive each step.
            sqlite3_bind_blob(text, 1, e.first.data(), static_cast<int>(e.first.size()),
                              SQLITE_STATIC);
            sqlite3_bind_blob(text, 2, e.second.data(), static_cast<int>(e.second.size()),
                              SQLITE_STATIC);
            check(sqlite3_step(text), db, state);
            sqlite3_reset(text);
        }
        for (const auto& e : fx->store.valVars) {
            sqlite3_bind_blob(val, 1, e.first.data(), static_cast<int>(e.first.size()),
                              SQLITE_STATIC);
            sqlite3_bind_int(val, 2, e.second);
            check(sqlite3_step(val), db, state);
            sqlite3_reset(val);
        }
        sqlite3_finalize(text);
        sqlite3_finalize(val);
        check(sqlite3_exec(db, "COMMIT", 0, 0, 0), db, state);
        sqlite3_close(db);
    }
}

void BM_SqliteSave(benchmark::State& state) {
    sqliteSave(state, true);
}
void BM_SqliteSaveNoSync(benchmark::State& state) {
    sqliteSave(state, false);
}

// Registered after both SQLite saves, this benchmark reads the file the unsynced save leaves
// behind.
void BM_SqliteLoad(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<Database>();
        state.ResumeTiming();
        sqlite3* db = nullptr;
        check(sqlite3_open_v2(fx->sqliteFile.c_str(), &db, SQLITE_OPEN_READONLY, 0), db, state);
        sqlite3_stmt* q = nullptr;
        // ORDER BY key delivers rows in ascending order, so every emplace_hint at end() lands at
        // the end.
        check(sqlite3_prepare_v2(db, "SELECT key, text FROM texts ORDER BY key", -1, &q, 0), db,
              state);
        while (sqlite3_step(q) == SQLITE_ROW) {
            const char* k = static_cast<const char*>(sqlite3_column_blob(q, 0));
            std::string key(k, static_cast<std::size_t>(sqlite3_column_bytes(q, 0)));
            const char* t = static_cast<const char*>(sqlite3_column_blob(q, 1));
            const int tn = sqlite3_column_bytes(q, 1);
            // sqlite3_column_blob returns a null pointer for a zero-length blob, so an empty text
            // is rebuilt as an empty string.
            store->strVars.emplace_hint(
                store->strVars.end(), std::move(key),
                t ? std::string(t, static_cast<std::size_t>(tn)) : std::string());
        }
        sqlite3_finalize(q);
        check(sqlite3_prepare_v2(db, "SELECT key, value FROM vals ORDER BY key", -1, &q, 0), db,
              state);
        while (sqlite3_step(q) == SQLITE_ROW) {
            const char* k = static_cast<const char*>(sqlite3_column_blob(q, 0));
            std::string key(k, static_cast<std::size_t>(sqlite3_column_bytes(q, 0)));
            store->valVars.emplace_hint(store->valVars.end(), std::move(key),
                                        sqlite3_column_int(q, 1));
        }
        sqlite3_finalize(q);
        sqlite3_close(db);
        state.PauseTiming();
        // The full text count is expected here, since the rows were saved from fx->store, which
        // keeps the empty texts.
        if (store->strVars.size() != kTexts || store->valVars.size() != kValues) {
            state.SkipWithError("sqlite read back the wrong number of entries");
        }
        store.reset();
        state.ResumeTiming();
    }
}

// The machine may be shared: each benchmark runs a few times and the summary takes the fastest.
double fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

// Each repetition is one iteration timed in real milliseconds. Only the aggregates are reported,
// and "min" is added to them through fastest.
#define DB_BENCH(fn, runs)                  \
    BENCHMARK(fn)                           \
        ->Unit(benchmark::kMillisecond)     \
        ->UseRealTime()                     \
        ->Iterations(1)                     \
        ->Repetitions(runs)                 \
        ->ComputeStatistics("min", fastest) \
        ->ReportAggregatesOnly(true)
// The store and its floors get five repetitions each.
DB_BENCH(BM_Save, 5);
DB_BENCH(BM_SaveNoSync, 5);
DB_BENCH(BM_SaveNoSyncScattered, 5);
DB_BENCH(BM_Fsync, 5);
DB_BENCH(BM_FloorWrite, 5);
DB_BENCH(BM_Load, 5);
DB_BENCH(BM_FloorRead, 5);
DB_BENCH(BM_FloorBuildMaps, 5);
// The slower SQLite benchmarks get three repetitions each.
DB_BENCH(BM_SqliteSave, 3);
DB_BENCH(BM_SqliteSaveNoSync, 3);
DB_BENCH(BM_SqliteLoad, 3);

// Keeps each benchmark's fastest real and CPU time (milliseconds) for the summary.
class Recorder : public benchmark::ConsoleReporter {
  public:
    // Keyed by function name, for example "BM_Save".
    std::map<std::string, std::pair<double, double>> ms;  // real, CPU
    // Only the "min" aggregate is kept. Every row still goes to the console through the base
    // reporter.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.aggregate_name == "min") {
                // Adjusted times are in the benchmark's unit, which is milliseconds here.
                ms[r.run_name.function_name] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// ---- Peak memory ---------------------------------------------------------------------------

// Runs body in a forked child of the still small parent and returns the child's peak RSS (KiB).
template <typename Body>
long peakKib(Body body) {
    // The pipe carries one long, the child's peak, back to the parent.
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    // Flushing before the fork keeps the parent's pending output from also appearing in the child
    // if it flushes.
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        body();
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        // On Linux, ru_maxrss is in kilobytes.
        const long kib = usage.ru_maxrss;
        // _exit ends the child without running destructors, atexit handlers or stdio flushes.
        if (::write(fds[1], &kib, sizeof kib) != sizeof kib)
            ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    long kib = -1;
    // If the child died before writing, for example by abort, the read comes up short and -1 is
    // returned.
    if (::read(fds[0], &kib, sizeof kib) != sizeof kib)
        kib = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return kib;
}

void measurePeakMemory(const std::string& file) {
    // This child only writes the file the loading child reads; its peak is discarded. Running it
    // in a child keeps the store out of the parent's memory.
    peakKib([&] {
        Database db;
        buildStore(db);
        if (!db.save(file))
            std::abort();
    });
    // The baseline: the peak of a child that does nothing.
    const long idle = peakKib([] {});
    const long loading = peakKib([&] {
        // Load prints lines, so only this child's stdout goes to /dev/null.
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, STDOUT_FILENO);
        Database db;
        if (!db.load(file))
            std::abort();
        benchmark::DoNotOptimize(db.strVars.size());
    });
    const long building = peakKib([] {
        Database db;
        buildStore(db);
        benchmark::DoNotOptimize(db.strVars.size());
    });
    std::printf("Peak memory (ru_maxrss of a forked child):\n");
    std::printf("  empty child                        %8ld KiB\n", idle);
    std::printf("  child that loads the file          %8ld KiB\n", loading);
    std::printf("  child that builds the maps itself  %8ld KiB\n", building);
    // For example, 500,000 KiB loading against 450,000 KiB building prints 1.111.
    std::printf("  loading / building                 %8.3f   (goal <= 1.25)\n\n",
                static_cast<double>(loading) / static_cast<double>(building));
}

void printSummary(const Recorder& r) {
    using Times = std::pair<double, double>;
    // The int argument is ignored. A benchmark that did not report gives zero times.
    auto ms = [&r](const char* name, int) {
        const auto it = r.ms.find(name);
        return it == r.ms.end() ? Times{0, 0} : it->second;
    };
    auto plus = [](Times a, Times b) { return Times{a.first + b.first, a.second + b.second}; };
    const Times save = ms("BM_Save", 3);
    const Times saveNoSync = ms("BM_SaveNoSync", 3);
    const Times saveScattered = ms("BM_SaveNoSyncScattered", 3);
    const Times fsyncMs = ms("BM_Fsync", 3);
    const Times floorWrite = ms("BM_FloorWrite", 3);
    const Times load = ms("BM_Load", 3);
    const Times floorRead = ms("BM_FloorRead", 3);
    const Times floorBuild = ms("BM_FloorBuildMaps", 3);
    const Times sqliteSave = ms("BM_SqliteSave", 1);
    const Times sqliteSaveNoSync = ms("BM_SqliteSaveNoSync", 1);
    const Times sqliteLoad = ms("BM_SqliteLoad", 2);
    // The floor of a load: one fread plus building the maps from pairs.
    const Times floorLoad = plus(floorRead, floorBuild);
    std::printf("\nDatabase: %zu text + %zu numeric variables, file %zu bytes (fastest run each)\n",
                kTexts, kValues, fx->bytes.size());
    std::printf("  %-44s %9s %9s %10s %10s\n", "", "real ms", "CPU ms", "real ns/e", "CPU ns/e");
    const std::pair<const char*, Times> rows[] = {
        {"save (temp file, fsync, rename)", save},
        {"save without fsync (serialise + write)", saveNoSync},
        {"  the same, store built in generator order", saveScattered},
        {"fsync of the written file", fsyncMs},
        {"floor: one fwrite", floorWrite},
        {"load", load},
        {"floor: one fread", floorRead},
        {"floor: build maps from pairs, in order", floorBuild},
        {"floor: fread + build", floorLoad},
        {"SQLite save (synchronous=FULL)", sqliteSave},
        {"SQLite save (synchronous=OFF)", sqliteSaveNoSync},
        {"SQLite load into the maps", sqliteLoad},
    };
    for (const auto& row : rows) {
        // Per-entry nanoseconds are ms × 1e6 / 2,000,000; for example, 400 ms gives 200 ns.
        std::printf("  %-44s %9.1f %9.1f %10.1f %10.1f\n", row.first, row.second.first,
                    row.second.second, row.second.first * 1e6 / kEntries,
                    row.second.second * 1e6 / kEntries);
    }
    // A zero denominator prints inf or nan.
    auto ratio = [](const char* what, Times a, Times b, const char* goal) {
        std::printf("  %-48s %6.2f %6.2f   (goal %s)\n", what, a.first / b.first,
                    a.second / b.second, goal);
    };
    std::printf("Ratios (real, CPU):\n");
    ratio("load / floor (fread + build)", load, floorLoad, "<= 1.5");
    ratio("save without fsync / floor (fwrite)", saveNoSync, floorWrite, "<= 2");
    ratio("  store built in generator order", saveScattered, floorWrite, "<= 2");
    ratio("SQLite save / save (both synced)", sqliteSave, save, ">= 5");
    ratio("SQLite save / save (neither synced)", sqliteSaveNoSync, saveNoSync, ">= 5");
    ratio("SQLite load / load", sqliteLoad, load, ">= 5");
    // The map-building floor is subtracted from both loads before dividing. For example, SQLite
    // 3000 ms, load 500 ms and floor 300 ms give 2700 / 200 = 13.50.
    const Times sqliteAbove = {sqliteLoad.first - floorBuild.first,
                               sqliteLoad.second - floorBuild.second};
    const Times loadAbove = {load.first - floorBuild.first, load.second - floorBuild.second};
    ratio("  the same, above the map-building floor", sqliteAbove, loadAbove, "-");
}

}  // namespace

int main(int argc, char** argv) {
    // mkdtemp replaces the XXXXXX in this array in place.
    char dir[] = "/tmp/kestrovania-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr)
        return 1;
    Fixture fixture;
    fixture.dir = dir;
    fixture.file = fixture.dir + "/store.db";
    fixture.floorFile = fixture.dir + "/floor.bin";
    fixture.sqliteFile = fixture.dir + "/store.sqlite";
    fx = &fixture;

    // First, while this process is still small: the peak-memory children.
    measurePeakMemory(fixture.file);

    // The store is built with its setters in generator order, then saved, so the file and
    // fixture.bytes come from it.
    buildStore(fixture.built);
    if (!fixture.built.save(fixture.file))
        return 1;
    // (A load would drop the empty texts, which the format cannot carry; this copy keeps them.)
    for (const auto& e : fixture.built.strVars) {
        // Inserted in key order at end(), which gives the layout a load produces, empty texts
        // included.
        fixture.store.strVars.emplace_hint(fixture.store.strVars.end(), e);
    }
    for (const auto& e : fixture.built.valVars) {
        fixture.store.valVars.emplace_hint(fixture.store.valVars.end(), e);
    }
    // The file's exact bytes, used by the floor write and the fsync benchmark.
    fixture.bytes = readAll(fixture.file);
    fixture.textPairs.assign(fixture.store.strVars.begin(), fixture.store.strVars.end());
    fixture.valuePairs.assign(fixture.store.valVars.begin(), fixture.store.valVars.end());

    // Parses and removes the benchmark library's own flags from argc and argv.
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    // Every registered benchmark runs in registration order, reporting through recorder, which
    // printSummary then reads.
    benchmark::RunSpecifiedBenchmarks(&recorder);
    printSummary(recorder);
    benchmark::Shutdown();

    for (const std::string& f : {fixture.file, fixture.floorFile, fixture.sqliteFile}) {
        ::unlink(f.c_str());
    }
    ::rmdir(dir);
    return 0;
}
