// Changes of a store that may not be there yet, many at once, whatever path leads to its file:
// each holds the lock of that file, or of its making, from before its load to after its save.
#include <gtest/gtest.h>

#include <string>

#include "run_tool.h"

namespace {

struct ConcurrentCase {
    const char* name;
    const char* setUp;  // shell lines run before the changes
    const char* file;   // the path the changes are given
    int kept;           // variables in the store afterwards
};

void PrintTo(const ConcurrentCase& c, std::ostream* out) {
    *out << c.name;
}

const ConcurrentCase kConcurrentCases[] = {
    {"link_to_a_missing_store", "mkdir synced; ln -s synced/game.db link.db\n", "link.db", 20},
    {"missing_store", "", "game.db", 20},
    {"link_to_an_existing_store",
     "mkdir synced; db set synced/game.db base 0; ln -s synced/game.db link.db\n", "link.db", 21},
};

class DbtoolConcurrentChanges : public testing::TestWithParam<ConcurrentCase> {};

// Twenty `set`s at once, three rounds: every change is kept, and nothing but the store is left.
TEST_P(DbtoolConcurrentChanges, EveryChangeIsKept) {
    const ConcurrentCase& c = GetParam();
    for (int round = 0; round < 3; ++round) {
        ScratchDir dir;
        const std::string file = c.file;
        const ToolRun run = dir.shell(std::string(c.setUp) +
                                      "for i in $(seq 1 20); do\n"
                                      "    ( db set " +
                                      file +
                                      " k$i v$i || echo \"failed $i\" ) &\n"
                                      "done\n"
                                      "wait\n"
                                      "db dump " +
                                      file +
                                      " | wc -l\n"
                                      "ls -A synced 2>/dev/null\n");
        const std::string folder = c.setUp[0] == '\0' ? "" : "game.db\n";
        EXPECT_EQ(run.out, std::to_string(c.kept) + "\n" + folder) << "round " << round;
        EXPECT_EQ(run.err, "") << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, DbtoolConcurrentChanges, testing::ValuesIn(kConcurrentCases),
                         [](const testing::TestParamInfo<ConcurrentCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
