// Runs a piece of a test in a forked child and brings back the text it returns; the children
// that act as another user are in ../support/other_user.h.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "../support/other_user.h"
#include "kestrovania/database.h"

namespace dbtest {

using testuser::ChildResult;
using testuser::runInChild;

// Saves db over file in a child whose file size limit is limit bytes, with SIGXFSZ left to kill
// it where the limit falls, and standard output to /dev/null. Gives the status waitpid gave.
inline int saveUnderSizeLimit(const Database& db, const std::string& file, rlim_t limit) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        const struct rlimit small = {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &small);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, STDOUT_FILENO);
        Database copy = db;
        copy.save(file);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

using testuser::becomeUser;
using testuser::dropPrivileges;
using testuser::User;

}  // namespace dbtest
