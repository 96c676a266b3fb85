// Runs dbtool as a user who does not own the scratch directory's files.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "../database/child.h"
#include "run_tool.h"

// Empty when "nobody" can run the tool in dir (a copy of the tool under /tmp where the build is
// out of its reach), else why not: the test skips with that.
inline std::string whyNobodyCannotRunTool(const ScratchDir& dir) {
    if (::geteuid() != 0)
        return "";
    if (!testuser::othersCanReach(dbtoolPath()))
        return testuser::whyNotRunnable(DBTOOL_PATH);
    const std::string above = dir.path().substr(0, dir.path().rfind('/'));
    if (!testuser::othersCanReach(above.empty() ? "/" : above, false))
        return dir.path() + " is out of other users' reach (TMPDIR?)";
    return "";
}

// As "nobody" when the test runs as root (else as the test's own user), with the scratch
// directory and the captured output open to it.
inline ToolRun runAsNobody(const ScratchDir& dir, const std::vector<std::string>& args) {
    dbtoolPath();  // the copy, if one is needed, is made before the child is nobody
    ::chmod(dir.path().c_str(), 0755);
    for (const char* name : {".out", ".err"}) {
        dir.write(name, "");
        ::chmod(dir.file(name).c_str(), 0666);
    }
    const dbtest::ChildResult child = dbtest::runInChild([&] {
        return dbtest::dropPrivileges() ? std::to_string(dir.run(args).status) : std::string();
    });
    ToolRun run;
    run.status = child.exitedCleanly() && !child.text.empty() ? std::stoi(child.text) : -1;
    run.out = dir.read(".out");
    run.err = dir.read(".err");
    return run;
}
