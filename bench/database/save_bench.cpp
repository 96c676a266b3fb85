// Save against its floor, at 300,000 + 300,000 and 1,000,000 + 1,000,000 variables in one run: a
// save over a stored file writes its journal after the old store, syncs, copies it to the front,
// syncs and cuts the file. The floor serialises the same store into one buffer and puts it
// on disk with one write and one fsync. And the fixed cost: a load and a save of a store of three
// variables on tmpfs, against the least a crash-safe program does with stdio (read the file;
// write a temporary, fsync it, rename it over the file, fsync the folder). Each runs a few times;
// the summary takes the fastest.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "kestrovania/database.h"
#include "store_maker.h"

namespace {

using bench::fileSize;
using bench::serialise;

// Made with the setters, then saved and loaded back: the layout in memory that a program which
// loads its store and saves it again has.
std::unique_ptr<Database> makeStore(std::size_t entries, const std::string& folder) {
    Database made;
    bench::buildStore(made, entries, entries);
    const std::string file = folder + "/made.db";
    auto loaded = std::make_unique<Database>();
    bool madeAndLoaded = false;
    {
        const bench::Quiet quiet;  // the load's two count lines go nowhere
        madeAndLoaded = made.save(file) && loaded->load(file);
    }
    if (!madeAndLoaded)
        std::abort();
    ::unlink(file.c_str());
    return loaded;
}

struct Sized {
    std::unique_ptr<Database> db;
    std::string folder;
};

std::map<std::int64_t, Sized> gStores;

Sized& storeOf(std::int64_t entries) {
    Sized& s = gStores[entries];
    if (!s.db) {
        char name[] = "/tmp/kestrovania-save-bench-XXXXXX";
        if (::mkdtemp(name) == nullptr)
            std::abort();
        s.folder = name;
        s.db = makeStore(static_cast<std::size_t>(entries), s.folder);
    }
    return s;
}

// Each save follows a change of the store's first variable: a save of a store the file already
// holds writes nothing, and would not be a save at all.
void BM_SaveInPlace(benchmark::State& state) {
    Sized& s = storeOf(state.range(0));
    const std::string file = s.folder + "/in-place.db";
    const std::string first("\x01", 1);  // sorts before every key of the store
    s.db->setStr(first, "a");
    if (!s.db->save(file))
        state.SkipWithError("first save failed");
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        s.db->setStr(first, flip ? "b" : "a");
        if (!s.db->save(file))
            state.SkipWithError("save failed");
    }
    s.db->strVars.erase(first);
    ::unlink(file.c_str());
}

// Serialised into buffer, one write, one fsync.
bool writeFloor(const Database& db, const std::string& file, std::vector<unsigned char>& buffer) {
    const std::size_t size = serialise(db, buffer.data());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool written = fd >= 0 &&
                         ::write(fd, buffer.data(), size) == static_cast<ssize_t>(size) &&
                         ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return written;
}

// One buffer (made and touched before the clock starts), one write, one fsync. Like the saves,
// it replaces a stored file of the same size, and so pays for freeing the old blocks too.
void BM_SaveFloor(benchmark::State& state) {
    Sized& s = storeOf(state.range(0));
    const std::string file = s.folder + "/floor.db";
    std::vector<unsigned char> buffer(fileSize(*s.db), 1);
    if (!writeFloor(*s.db, file, buffer))
        state.SkipWithError("first floor write failed");
    for (auto _ : state) {
        if (!writeFloor(*s.db, file, buffer))
            state.SkipWithError("floor write failed");
    }
    ::unlink(file.c_str());
}

double fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

// Each figure is the fastest of five runs of one iteration.
#define FASTEST_OF_FIVE(bench)              \
    bench->Unit(benchmark::kMillisecond)    \
        ->UseRealTime()                     \
        ->Iterations(1)                     \
        ->Repetitions(5)                    \
        ->ComputeStatistics("min", fastest) \
        ->ReportAggregatesOnly(true)
#define SAVE_BENCH(fn) FASTEST_OF_FIVE(BENCHMARK(fn)->Arg(300000)->Arg(1000000))
SAVE_BENCH(BM_SaveFloor);
SAVE_BENCH(BM_SaveInPlace);

// ---- The fixed cost of a load and a save ---------------------------------------------------

Database tinyStore() {
    Database db;
    db.setStr("player", "Kestrel");
    db.setVal("lives", 4);
    db.setVal("level", 7);
    return db;
}

std::string tinyFolder() {
    static std::string folder;
    if (folder.empty()) {
        char name[] = "/dev/shm/kestrovania-tiny-XXXXXX";
        if (::mkdtemp(name) == nullptr)
            std::abort();
        folder = name;
    }
    return folder;
}

constexpr int kCycles = 10000;

// Database::load and Database::save of the same file, its messages to /dev/null.
void BM_TinyCycle(benchmark::State& state) {
    const std::string file = tinyFolder() + "/tiny.db";
    Database db = tinyStore();
    bool ok = false;
    {
        const bench::Quiet quiet;
        ok = db.save(file);
        for (auto _ : state) {
            // Each cycle changes a variable, as a program that saves does: a store the file
            // already holds is not written again.
            for (int i = 0; i < kCycles; ++i) {
                ok = db.load(file) && ok;
                db.setVal("lives", i);
                ok = db.save(file) && ok;
            }
        }
    }
    if (!ok)
        state.SkipWithError("a load or save failed");
    ::unlink(file.c_str());
}

// The least a careful program does: read the file with stdio; write a temporary with stdio,
// fflush, fsync, rename it over the file, fsync the folder.
bool stdioCycle(const std::string& folder, const std::string& file, const std::string& temp,
                const std::vector<unsigned char>& bytes) {
    unsigned char in[256];
    std::FILE* r = std::fopen(file.c_str(), "rb");
    if (r == nullptr)
        return false;
    const std::size_t got = std::fread(in, 1, sizeof in, r);
    std::fclose(r);
    std::FILE* w = std::fopen(temp.c_str(), "wb");
    if (w == nullptr)
        return false;
    bool ok = got == bytes.size() && std::fwrite(bytes.data(), 1, bytes.size(), w) == bytes.size();
    ok = std::fflush(w) == 0 && ::fsync(::fileno(w)) == 0 && ok;
    ok = std::fclose(w) == 0 && ok;
    ok = ok && std::rename(temp.c_str(), file.c_str()) == 0;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ok = ok && dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0)
        ::close(dir);
    return ok;
}

void BM_TinyCycleFloor(benchmark::State& state) {
    const std::string folder = tinyFolder();
    const std::string file = folder + "/floor.db";
    const Database db = tinyStore();
    std::vector<unsigned char> bytes(fileSize(db));
    serialise(db, bytes.data());
    bool ok = stdioCycle(folder, file, file + ".tmp", bytes) || true;
    std::FILE* seed = std::fopen(file.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), seed);
    std::fclose(seed);
    for (auto _ : state) {
        for (int i = 0; i < kCycles; ++i)
            ok = stdioCycle(folder, file, file + ".tmp", bytes) && ok;
    }
    if (!ok)
        state.SkipWithError("a cycle failed");
    ::unlink(file.c_str());
}

#define TINY_BENCH(fn) FASTEST_OF_FIVE(BENCHMARK(fn))
TINY_BENCH(BM_TinyCycleFloor);
TINY_BENCH(BM_TinyCycle);

// Keeps each benchmark's fastest real time for the summary of ratios to the floor.
class Recorder : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.aggregate_name == "min") {
                const std::string args = run.run_name.args;
                ms[run.run_name.function_name + (args.empty() ? "" : "/" + args)] =
                    run.GetAdjustedRealTime();
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    std::printf("\nsave against its floor (fastest of 5, ms)\n");
    for (const char* size : {"300000", "1000000"}) {
        const double floor = recorder.ms["BM_SaveFloor/" + std::string(size)];
        const double t = recorder.ms["BM_SaveInPlace/" + std::string(size)];
        std::printf("%-16s %8s + %-8s %9.1f ms  floor %9.1f ms  %.2fx  (goal <= 2.5)\n",
                    "SaveInPlace", size, size, t, floor, floor > 0 ? t / floor : 0.0);
    }
    const double cycle = recorder.ms["BM_TinyCycle"] * 1000.0 / kCycles;
    const double stdio = recorder.ms["BM_TinyCycleFloor"] * 1000.0 / kCycles;
    std::printf(
        "load + save, 3 variables, tmpfs: %.1f us a cycle; stdio floor %.1f us; %.2fx  "
        "(goal <= 2)\n",
        cycle, stdio, stdio > 0 ? cycle / stdio : 0.0);
    ::rmdir(tinyFolder().c_str());
    for (auto& entry : gStores)
        ::rmdir(entry.second.folder.c_str());
    benchmark::Shutdown();
    return 0;
}
