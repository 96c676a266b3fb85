// Load beside its floor, at two sizes in the same run, and save's two ways of walking a map.
//
// The floor of a load: one read of the whole file into memory, decoding its fields and building
// the two maps with the end of each map as the hint (the file is in key order, as save writes
// it). Load does the same work plus what the format asks for (docs/store-format.md): zero bytes
// found, zero lengths and short files told apart, reads in pieces of bounded size.
//
// The save walk: the store's writer fed by the range-prefetching walk and by a plain walk, for
// a store whose nodes lie in key order (as a load builds it) and one whose nodes lie scattered
// (built by setStr/setVal in random order, as a program builds it).
//
// The machine may be shared: each figure is the fastest of several runs, in CPU time.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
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

#include "bench_util.h"
#include "database/coding.h"
#include "database/ordered_walk.h"
#include "database/writer.h"
#include "kestrovania/database.h"
#include "store_maker.h"

namespace {

using bench::buildStore;
using bench::Quiet;

// CPU time of this process: on a machine shared with other work, the time a run was not given
// the processor would swamp the figures; what it spent on the processor is what it cost.
double now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Runs body in a forked child of the small parent and returns the milliseconds it reports, so
// that each run meets the same fresh heap: what an earlier run freed is no help or hindrance.
template <typename Body>
double inChild(Body body) {
    int fds[2];
    if (::pipe(fds) != 0)
        std::abort();
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const double ms = body();
        if (::write(fds[1], &ms, sizeof ms) != sizeof ms)
            ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    double ms = 0;
    if (::read(fds[0], &ms, sizeof ms) != sizeof ms)
        std::abort();
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return ms;
}

double timeLoad(const std::string& file, std::size_t values) {
    auto db = std::make_unique<Database>();
    double ms = 0;
    {
        const Quiet quiet;
        const double start = now();
        const bool ok = db->load(file);
        ms = now() - start;
        if (!ok || db->valVars.size() != values)
            std::abort();
    }
    db.reset();
    return ms;
}

std::uint32_t field(const unsigned char*& p) {
    const std::uint32_t v = DatabaseCoding::decode32(p);
    p += 4;
    return v;
}

// One read of the whole file into a buffer of its size, decoding, and building the maps. Fresh
// (in a new child), the buffer is obtained and written to before the clock starts, so that the
// floor does not pay for the pages it reads into. Otherwise (after earlier maps were freed), it
// is obtained and given back within the time, as a load in one read would: a request or a
// release that large makes the allocator merge the small blocks freed before it, which load,
// reading through a small buffer of mapped pages, never asks of it. Left out of the time, that
// merging would leave the next run a heap in one piece that no load gets.
// Tight: as a plain program gets at its best, the buffer obtained and written to before the clock
// starts and given back after it, whatever the heap.
double timeFloor(const std::string& file, std::size_t values, bool fresh, bool tight = false) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    std::vector<unsigned char> bytes;
    if (tight)
        fresh = true;
    if (fresh)
        bytes.assign(size, 1);
    auto db = std::make_unique<Database>();
    const double start = now();
    if (!fresh)
        bytes.resize(size);
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (::read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    ::close(fd);
    const unsigned char* p = bytes.data();
    for (std::uint32_t n = field(p); n != 0; --n) {
        const std::uint32_t k = field(p);
        std::string key(reinterpret_cast<const char*>(p), k);
        p += k;
        const std::uint32_t v = field(p);
        std::string text(reinterpret_cast<const char*>(p), v);
        p += v;
        db->strVars.emplace_hint(db->strVars.end(), std::move(key), std::move(text));
    }
    for (std::uint32_t n = field(p); n != 0; --n) {
        const std::uint32_t k = field(p);
        std::string key(reinterpret_cast<const char*>(p), k);
        p += k;
        const std::int32_t value = DatabaseCoding::valueFromBits(field(p));
        db->valVars.emplace_hint(db->valVars.end(), std::move(key), value);
    }
    if (!fresh)
        std::vector<unsigned char>().swap(bytes);
    const double ms = now() - start;
    if (db->valVars.size() != values)
        std::abort();
    db.reset();
    return ms;
}

// 0: the plain walk; 1: the range-prefetching walk; 2: the one save chooses.
template <int walk, typename Map, typename Visit>
void walkWith(const Map& map, Visit visit) {
    if (walk == 0)
        DatabaseFile::walkPlain(map, visit);
    else if (walk == 1)
        DatabaseFile::walkInRanges(map, visit);
    else
        DatabaseFile::walkInOrder(map, visit);
}

// Serialises db through the store's writer into out, both sections, with the given walk.
template <int walk>
double timeWalk(const Database& db, const std::string& out) {
    std::FILE* f = std::fopen(out.c_str(), "wb");
    const double start = now();
    {
        DatabaseFile::StreamOutput stream(f);
        DatabaseFile::Writer writer(stream);
        writer.putSize(db.strVars.size());
        auto text = [&writer](const std::pair<const std::string, std::string>& e) {
            writer.putEntry(e.first, e.second);
        };
        auto value = [&writer](const std::pair<const std::string, std::int32_t>& e) {
            writer.putEntry(e.first, e.second);
        };
        walkWith<walk>(db.strVars, text);
        if (!writer.sectionWritten())
            std::abort();
        writer.putSize(db.valVars.size());
        walkWith<walk>(db.valVars, value);
        if (!writer.sectionWritten())
            std::abort();
    }
    std::fclose(f);
    return now() - start;
}

void copyInOrder(const Database& from, Database& to) {
    for (const auto& e : from.strVars)
        to.strVars.emplace_hint(to.strVars.end(), e);
    for (const auto& e : from.valVars)
        to.valVars.emplace_hint(to.valVars.end(), e);
}

}  // namespace

// The one argument, how many runs each figure is the fastest of; 0 if it is not a number from 1
// to 1000.
int runsAsked(const char* text) {
    char* end = nullptr;
    const long runs = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && runs >= 1 && runs <= 1000 ? static_cast<int>(runs) : 0;
}

int main(int argc, char** argv) {
    const int runs = argc == 1 ? 7 : argc == 2 ? runsAsked(argv[1]) : 0;
    if (runs == 0) {
        std::fprintf(stderr, "usage: %s [RUNS]  (RUNS from 1 to 1000, 7 if not given)\n", argv[0]);
        return 2;
    }
    char dir[] = "/tmp/kestrovania-load-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr)
        return 1;
    const std::string file = std::string(dir) + "/store.db";
    const std::string out = std::string(dir) + "/walk.db";
    std::printf("Fastest of %d runs each, CPU time of the process, ms\n\n", runs);
    std::printf("%-22s %-6s %10s %10s %10s %8s   %s\n", "entries (text+numeric)", "heap", "bytes",
                "load", "floor", "ratio", "(goal <= 1.25)");
    const std::size_t sizes[] = {300000, 1000000};
    struct WalkRow {
        std::size_t n;
        double ms[2][3];  // [in order, scattered][plain, prefetch, chosen]
    };
    std::vector<WalkRow> walks;
    for (const std::size_t n : sizes) {
        inChild([&] {
            Database built;
            buildStore(built, n, n);
            if (!built.save(file))
                std::abort();
            return 0.0;
        });
        struct stat st {};
        ::stat(file.c_str(), &st);
        // Fresh: each run in a new child, whose heap has to grow for every node.
        double load = 1e300;
        double floor = 1e300;
        for (int i = 0; i < runs; ++i) {
            load = std::min(load, inChild([&] { return timeLoad(file, n); }));
            floor = std::min(floor, inChild([&] { return timeFloor(file, n, true); }));
        }
        std::printf("%9zu+%-12zu %-6s %10lld %10.1f %10.1f %8.3f\n", n, n, "fresh",
                    static_cast<long long>(st.st_size), load, floor, load / floor);
        // Again: each in a child of its own, after itself, as a program that loads its store
        // again finds the heap its previous maps left when freed.
        double again[2];
        for (int which = 0; which < 2; ++which) {
            again[which] = inChild([&] {
                auto once = [&] {
                    return which == 0 ? timeLoad(file, n) : timeFloor(file, n, false);
                };
                once();
                double best = 1e300;
                for (int i = 0; i < runs; ++i)
                    best = std::min(best, once());
                return best;
            });
        }
        std::printf("%9zu+%-12zu %-6s %10lld %10.1f %10.1f %8.3f\n", n, n, "again",
                    static_cast<long long>(st.st_size), again[0], again[1], again[0] / again[1]);
        // Tight: the same heap as "again", the floor's buffer outside its time.
        const double tight = inChild([&] {
            timeFloor(file, n, false, true);
            double best = 1e300;
            for (int i = 0; i < runs; ++i)
                best = std::min(best, timeFloor(file, n, false, true));
            return best;
        });
        std::printf("%9zu+%-12zu %-6s %10lld %10.1f %10.1f %8.3f\n", n, n, "tight",
                    static_cast<long long>(st.st_size), again[0], tight, again[0] / tight);
        // Mixed: in one child, the two taking turns going first. Each leaves the heap as the
        // next finds it: the floor's large buffer, freed after its time, makes the allocator
        // merge and give back the blocks its maps left, which the load after it then has to
        // obtain again; the floor finds the load's blocks unmerged and merges them in its time.
        double mixed[2] = {1e300, 1e300};
        inChild([&] {
            timeLoad(file, n);
            for (int i = 0; i < 2 * runs; ++i) {
                const bool loadFirst = i % 4 == 0 || i % 4 == 3;
                const int first = loadFirst ? 0 : 1;
                for (int k = 0; k < 2; ++k) {
                    const int which = k == 0 ? first : 1 - first;
                    const double ms = which == 0 ? timeLoad(file, n) : timeFloor(file, n, false);
                    mixed[which] = std::min(mixed[which], ms);
                }
            }
            std::printf("%9zu+%-12zu %-6s %10lld %10.1f %10.1f %8.3f\n", n, n, "mixed",
                        static_cast<long long>(st.st_size), mixed[0], mixed[1],
                        mixed[0] / mixed[1]);
            std::fflush(stdout);
            return 0.0;
        });
        std::fflush(stdout);

        WalkRow row{n, {}};
        for (int layout = 0; layout < 2; ++layout) {
            for (int walk = 0; walk < 3; ++walk) {
                row.ms[layout][walk] = inChild([&] {
                    Database built;
                    buildStore(built, n, n);
                    Database ordered;
                    if (layout == 0)
                        copyInOrder(built, ordered);
                    const Database& db = layout == 0 ? ordered : built;
                    double best = 1e300;
                    for (int i = 0; i < runs; ++i) {
                        const double ms = walk == 0   ? timeWalk<0>(db, out)
                                          : walk == 1 ? timeWalk<1>(db, out)
                                                      : timeWalk<2>(db, out);
                        best = std::min(best, ms);
                    }
                    return best;
                });
            }
        }
        walks.push_back(row);
    }
    std::printf(
        "\nSave's serialisation and write (no fsync): plain walk, 16-range prefetching"
        " walk, and the walk save chooses\n");
    std::printf("%-22s %-10s %10s %10s %10s %10s\n", "entries (text+numeric)", "nodes", "plain",
                "prefetch", "chosen", "plain/pf");
    for (const WalkRow& r : walks) {
        for (int layout = 0; layout < 2; ++layout) {
            const double* ms = r.ms[layout];
            std::printf("%9zu+%-12zu %-10s %10.1f %10.1f %10.1f %10.3f\n", r.n, r.n,
                        layout == 0 ? "in order" : "scattered", ms[0], ms[1], ms[2], ms[0] / ms[1]);
        }
    }
    ::unlink(file.c_str());
    ::unlink(out.c_str());
    ::rmdir(dir);
    return 0;
}
