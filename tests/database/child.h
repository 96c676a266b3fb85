// Runs a piece of a test in a forked child and brings back the text it returns.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "database/database.h"

namespace dbtest {

struct ChildResult {
    int status = -1;  // as waitpid gives it
    std::string text;
    bool exitedCleanly() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// The child runs body, writes what it returns to a pipe and leaves with _exit(0), so that none of
// the parent's test machinery runs twice.
inline ChildResult runInChild(const std::function<std::string()>& body) {
    int fds[2];
    ChildResult result;
    if (::pipe(fds) != 0)
        return result;
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const std::string text = body();
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0)
        result.text.append(chunk, n);
    ::close(fds[0]);
    ::waitpid(child, &result.status, 0);
    return result;
}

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

// In the child: as root, become the unprivileged user "nobody" so that file permissions apply.
inline bool dropPrivileges() {
    if (::geteuid() != 0)
        return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// A user by number: no entry in the user database is needed.
struct User {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;  // supplementary groups
};

// In the child: as root, become user (groups first, then group, then user).
inline bool becomeUser(const User& user) {
    return ::setgroups(user.groups.size(), user.groups.data()) == 0 && ::setgid(user.gid) == 0 &&
           ::setuid(user.uid) == 0;
}

}  // namespace dbtest
