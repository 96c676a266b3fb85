// check on byte-exact files: every problem with its offset, and the exit status (what load does
// with each is in docs/store-format.md).
#include <gtest/gtest.h>

#include "check_cases.h"
#include "run_tool.h"

namespace {

// Each case writes its bytes to f.db in a fresh directory and runs check once.
class DbtoolCheckTable : public testing::TestWithParam<CheckCase> {};

TEST_P(DbtoolCheckTable, ReportsEveryProblemAtItsOffset) {
    const CheckCase& c = GetParam();
    ScratchDir dir;
    dir.write("f.db", c.file);
    const ToolRun run = dir.run({"check", "f.db"});
    EXPECT_EQ(run.out, c.report);
    EXPECT_EQ(run.err, "");
    // A case counts as clean only when its report begins with the line f.db: clean. Any other
    // report expects status 1, even one that names that phrase later.
    const bool clean = c.report.find("f.db: clean") == 0;
    EXPECT_EQ(run.status, clean ? 0 : 1);
}

// Each case's name becomes its test name, so the names in checkCases must differ and use only
// characters gtest allows in test names.
INSTANTIATE_TEST_SUITE_P(Files, DbtoolCheckTable, testing::ValuesIn(checkCases()),
                         [](const testing::TestParamInfo<CheckCase>& info) {
                             return info.param.name;
                         });

// A file that cannot be opened, or a directory that opens but cannot be read, is status 2, not the
// damaged status 1, and nothing goes to standard output.
TEST(DbtoolCheck, FileThatCannotBeReadIsExitStatusTwo) {
    ScratchDir dir;
    const ToolRun missing = dir.run({"check", "missing.db"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "dbtool: missing.db: cannot open: No such file or directory\n");

    const ToolRun directory = dir.run({"check", "."});
    EXPECT_EQ(directory.status, 2);
    EXPECT_EQ(directory.out, "");
    EXPECT_EQ(directory.err, "dbtool: .: cannot read: Is a directory\n");
}

}  // namespace
