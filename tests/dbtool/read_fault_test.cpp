// check over a file that gets shorter after it was opened: the store's reader knew its size, so
// the bytes that no longer come are a failed read (EIO), not a truncated store; so is a read that
// fails. The test's own pread, put in the store's call seam, cuts the file just before a chosen
// read, or fails that read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <ostream>
#include <string>

#include "database/store_calls.h"
#include "dbtool/check.h"
#include "run_tool.h"

namespace {

struct Cut {
    int fd = -1;         // the descriptor whose reads are counted
    std::string path;    // the file it is open on
    int beforeRead = 0;  // the read, from 1, before which the file is cut
    off_t to = 0;        // the length it is cut to
    int fail = 0;        // or the errno that the read fails with instead
    int reads = 0;
};
Cut cut;

ssize_t cuttingRead(int fd, void* buffer, size_t count, off_t offset) {
    if (fd == cut.fd && ++cut.reads == cut.beforeRead) {
        if (cut.fail != 0) {
            errno = cut.fail;
            return -1;
        }
        if (truncate(cut.path.c_str(), cut.to) != 0) {
            ADD_FAILURE() << "cannot cut " << cut.path;
        }
    }
    return ::pread(fd, buffer, count, offset);
}

std::string text(const std::string& key, const std::string& value) {
    return le32(key.size()) + key + le32(value.size()) + value;
}

struct CutCase {
    const char* name;
    std::string file;
    int beforeRead;
    off_t to;
    int fail = 0;
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kExample = le32(1) + text("a", "xy") + le32(1) + le32(1) + "n" + le32(5);
// The reader reads 64 KiB at a time: this store takes two reads and then some.
const std::string kLong = le32(1) + text("a", std::string(140000, 'x')) + le32(0);

const CutCase kCutCases[] = {
    {"ToNothingBeforeTheFirstRead", kExample, 1, 0},
    {"InsideAnEntryBeforeTheFirstRead", kExample, 1, 10},
    {"AtTheEndOfTheTextSectionBeforeTheFirstRead", kExample, 1, 15},
    {"InsideTheTextAfterTheFirstRead", kLong, 2, 70000},
    {"AtTheEndOfTheFirstReadAfterIt", kLong, 2, 64 * 1024},
    {"FirstReadFails", kExample, 1, 0, EIO},
    {"SecondReadFails", kLong, 2, 0, ENXIO},
};

class DbtoolCheckOfAFileCutWhileRead : public testing::TestWithParam<CutCase> {};

TEST_P(DbtoolCheckOfAFileCutWhileRead, IsAReadError) {
    const CutCase& c = GetParam();
    ScratchDir dir;
    dir.write("f.db", c.file);
    const int fd = open(dir.file("f.db").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    cut = Cut{fd, dir.file("f.db"), c.beforeRead, c.to, c.fail, 0};
    std::string reports;
    int error = 0;
    {
        const DatabaseFile::StoreCallsGuard guard;
        DatabaseFile::storeCalls().pread = cuttingRead;
        try {
            dbtool::checkStore(fd, c.file.size(), [&reports](const dbtool::Problem& problem) {
                reports += "offset " + std::to_string(problem.offset) + ": " + problem.what + "\n";
            });
        } catch (const dbtool::ReadError& failure) {
            error = failure.error;
        }
    }
    const int reads = cut.reads;
    cut = Cut{};
    close(fd);
    ASSERT_GE(reads, c.beforeRead) << "the reader did not read through pread";
    EXPECT_EQ(error, c.fail != 0 ? c.fail : EIO) << "reported as problems of the file instead:\n"
                                                 << reports;
}

INSTANTIATE_TEST_SUITE_P(Cuts, DbtoolCheckOfAFileCutWhileRead, testing::ValuesIn(kCutCases),
                         [](const testing::TestParamInfo<CutCase>& info) {
                             return info.param.name;
                         });

}  // namespace
