// Runs dbtool in a scratch directory of its own and captures what it did.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "../support/temp_folder.h"

struct ToolRun {
    int status = -1;  // exit status, or -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

class ScratchDir {
  public:
    ScratchDir();

    const std::string& path() const { return folder_.path(); }
    std::string file(const std::string& name) const { return path() + "/" + name; }

    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    std::vector<std::string> names() const;  // sorted, without the tool's captured output

    // Runs the tool with the scratch directory as working directory. A nonzero
    // `fileSizeLimit` caps the size of every file the tool writes (SIGXFSZ ignored). A
    // `standardOutput` descriptor takes the place of the captured output.
    ToolRun run(const std::vector<std::string>& args, long fileSizeLimit = 0,
                int standardOutput = -1) const;

    // Runs `script` with bash in the scratch directory, the tool's path in $DBTOOL, and the
    // shell functions of kShellPrelude defined.
    ToolRun shell(const std::string& script) const;

  private:
    // Waits for a child started by run or shell and gathers its status and captured output.
    ToolRun collect(pid_t child) const;

    testsupport::TempFolder folder_;
};

// The tool as the tests run it: the build's, or where other users cannot reach that, a copy of
// it under /tmp that they can (tests switch users). Made once, in the process that asks first.
const std::string& dbtoolPath();

// db ARGS runs the tool; limited KB ARGS runs it with its address space capped at KB KiB (not
// under the sanitizers, which reserve far more than any cap).
extern const char kShellPrelude[];

// Little-endian 32-bit field, as the store file holds it.
std::string le32(unsigned value);
