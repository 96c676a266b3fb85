// The store's lock and journal as others meet them.
//
// Journal read: a reader who may not write the file loads a store whose last save was killed
// after its commit, reading the journal's copy where it lies, against a plain load of the same
// store; each the fastest of seven in CPU time, in a fresh child, with the child's peak resident
// memory.
//
// Turns: one process saves a small store in a loop beside three that load it in a loop; the
// slowest load and the slowest save, against each alone. Wall time: a wait is what is measured.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "database/store_calls.h"
#include "kestrovania/database.h"
#include "kestrovania/database_io.h"
#include "store_maker.h"

namespace {

using Clock = std::chrono::steady_clock;

class Quiet : public DatabaseIo::MessageSink {
    void line(DatabaseIo::Message, const char*) override {}
    void format(DatabaseIo::Message, const char*, std::va_list) override {}
};

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of this process: what a load costs, whatever else the machine runs.
double cpuMillis() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Figures {
    double ms = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Runs body in a child (as `user` when non-zero) and gives what it measured.
template <typename Body>
Figures inChild(uid_t user, Body body) {
    Figures* shared = static_cast<Figures*>(::mmap(nullptr, sizeof(Figures), PROT_READ | PROT_WRITE,
                                                   MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (shared == MAP_FAILED)
        std::abort();
    *shared = Figures{};
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        if (user != 0 && (::setgid(user) != 0 || ::setuid(user) != 0))
            ::_exit(1);
        *shared = body();
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        shared->peakKiB = usage.ru_maxrss;
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    const Figures figures = *shared;
    ::munmap(shared, sizeof(Figures));
    return figures;
}

Figures timedLoad(const std::string& file) {
    Database db;
    Quiet quiet;
    const double start = cpuMillis();
    Figures figures;
    figures.ok = DatabaseIo::loadFile(db, file, quiet).ok();
    figures.ms = cpuMillis() - start;
    return figures;
}

Figures fastestLoad(uid_t user, const std::string& file) {
    Figures best;
    best.ms = 1e30;
    for (int run = 0; run < 7; ++run) {
        const Figures figures = inChild(user, [&] { return timedLoad(file); });
        if (figures.ms < best.ms)
            best = figures;
    }
    return best;
}

int killedAfterSync(int fd) {
    ::fdatasync(fd);
    ::raise(SIGKILL);
    return -1;
}

// file holds `db` in its front and a committed journal of `db` too: a save killed after its
// commit.
void makeCommittedJournal(const Database& db, const std::string& file) {
    Database copy = db;
    Quiet quiet;
    DatabaseIo::saveFile(copy, file, quiet);
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        DatabaseFile::storeCalls().fdatasync = killedAfterSync;
        Database again = db;
        DatabaseIo::saveFile(again, file, quiet);
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
}

// The stores are made in a child, so that the loads fork from a small parent.
void makeStores(const std::string& plain, const std::string& journal) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        Database db;
        bench::buildStore(db, 300000, 300000);
        Database copy = db;
        Quiet quiet;
        DatabaseIo::saveFile(copy, plain, quiet);
        makeCommittedJournal(db, journal);
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
}

void journalRead(const std::string& dir) {
    const std::string plain = dir + "/plain.db";
    const std::string journal = dir + "/journal.db";
    makeStores(plain, journal);
    ::chmod(plain.c_str(), 0444);
    ::chmod(journal.c_str(), 0444);
    // Root may write any file: the reader is another user.
    const uid_t reader = ::geteuid() == 0 ? 65534 : 0;
    const Figures plainLoad = fastestLoad(reader, plain);
    const Figures journalLoad = fastestLoad(reader, journal);
    struct stat status {};
    ::stat(journal.c_str(), &status);
    std::printf("journal read, 300,000 + 300,000 variables (%.1f MiB store, %.1f MiB file):\n",
                static_cast<double>(status.st_size - 32) / 2 / (1 << 20),
                static_cast<double>(status.st_size) / (1 << 20));
    std::printf("  plain load by a reader    %8.1f ms  peak %6ld KiB  %s\n", plainLoad.ms,
                plainLoad.peakKiB, plainLoad.ok ? "true" : "FALSE");
    std::printf("  journal's copy by reader  %8.1f ms  peak %6ld KiB  %s  (%.2fx)\n",
                journalLoad.ms, journalLoad.peakKiB, journalLoad.ok ? "true" : "FALSE",
                journalLoad.ms / plainLoad.ms);
}

struct Slowest {
    double ms = 0;
    long count = 0;
    long failed = 0;
};

// A loop of loads or saves in a child until `stop` is set; the slowest one and how many.
pid_t startLoop(Slowest* slot, const std::string& file, bool saves, volatile int* stop, int most) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        Database db;
        bench::buildStore(db, 50, 50);
        Quiet quiet;
        Slowest slowest;
        while (!*stop && (most == 0 || slowest.count < most)) {
            const auto start = Clock::now();
            Database loaded;
            const bool ok = saves ? DatabaseIo::saveFile(db, file, quiet).ok()
                                  : DatabaseIo::loadFile(loaded, file, quiet).ok();
            slowest.ms = std::max(slowest.ms, millisSince(start));
            ++slowest.count;
            slowest.failed += ok ? 0 : 1;
        }
        *slot = slowest;
        ::_exit(0);
    }
    return child;
}

void turns(const std::string& dir, int loaders, bool saver, const char* name) {
    const std::string file = dir + "/turns.db";
    {
        Database db;
        bench::buildStore(db, 50, 50);
        Quiet quiet;
        DatabaseIo::saveFile(db, file, quiet);
    }
    const std::size_t bytes = sizeof(Slowest) * 4 + sizeof(int);
    void* memory =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        std::abort();
    Slowest* slots = static_cast<Slowest*>(memory);
    volatile int* stop = reinterpret_cast<volatile int*>(slots + 4);
    *stop = 0;
    constexpr int kSaves = 2000;
    std::vector<pid_t> children;
    for (int i = 0; i < loaders; ++i)
        children.push_back(startLoop(&slots[1 + i], file, false, stop, saver ? 0 : kSaves));
    const auto start = Clock::now();
    if (saver) {
        ::waitpid(startLoop(&slots[0], file, true, stop, kSaves), nullptr, 0);
        *stop = 1;
    }
    for (pid_t child : children)
        ::waitpid(child, nullptr, 0);
    const double took = millisSince(start);
    double slowestLoad = 0;
    long loads = 0, failed = slots[0].failed;
    for (int i = 0; i < loaders; ++i) {
        slowestLoad = std::max(slowestLoad, slots[1 + i].ms);
        loads += slots[1 + i].count;
        failed += slots[1 + i].failed;
    }
    std::printf(
        "  %-27s slowest load %7.2f ms (%6ld loads), slowest save %7.2f ms (%4ld saves),"
        " %ld failed, %.1f s\n",
        name, slowestLoad, loads, slots[0].ms, slots[0].count, failed, took / 1000);
    ::munmap(memory, bytes);
}

}  // namespace

int main() {
    char dirName[] = "/tmp/kestrovania-lock-bench-XXXXXX";
    if (::mkdtemp(dirName) == nullptr)
        return 1;
    ::chmod(dirName, 0755);
    const std::string dir = dirName;
    journalRead(dir);
    std::printf("turns, a store of 50 + 50 variables:\n");
    turns(dir, 3, false, "three loaders alone");
    turns(dir, 0, true, "one saver alone");
    turns(dir, 3, true, "saver beside three loaders");
    const std::string remove = "rm -rf " + dir;
    return std::system(remove.c_str()) == 0 ? 0 : 1;
}
