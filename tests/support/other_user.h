// Acting as another user in a test: a forked child that switches users, and the programs it runs
// placed where that user can reach them. The checkout, and so the build, may be in a folder only
// its owner may enter (root's home is 0700): a program run from there as another user fails to
// start (status 127).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace testuser {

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

constexpr uid_t kNobody = 65534;

// In the child: as root, become the unprivileged user "nobody" so that file permissions apply.
inline bool dropPrivileges() {
    if (::geteuid() != 0)
        return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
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

// Whether any user may reach path: every folder above it searchable by others, and the file
// itself readable (and, for a program, runnable) by them.
inline bool othersCanReach(const std::string& path, bool program = true) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return false;
    std::string walked = real;
    std::free(real);
    struct stat info {};
    const mode_t wanted = program ? S_IROTH | S_IXOTH : S_IROTH;
    if (::stat(walked.c_str(), &info) != 0 || (info.st_mode & wanted) != wanted)
        return false;
    for (std::size_t slash = walked.rfind('/'); slash != 0 && slash != std::string::npos;
         slash = walked.rfind('/')) {
        walked.resize(slash);
        if (::stat(walked.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
            return false;
    }
    return true;
}

namespace detail {

// One folder under /tmp per test process for the copies, removed when that process exits (not
// by the forked children, which leave with _exit or exec). /tmp whatever TMPDIR says: other users
// must reach it.
inline const std::string& copiesFolder() {
    static const std::string folder = [] {
        static testsupport::TempFolder* made = nullptr;
        try {
            made = new testsupport::TempFolder("kestrovania-programs-", "/tmp");
        } catch (const std::runtime_error&) {
            return std::string();
        }
        if (::chmod(made->path().c_str(), 0755) != 0)
            return std::string();
        static const pid_t maker = ::getpid();
        std::atexit([] {
            if (::getpid() == maker)
                delete made;
        });
        return made->path();
    }();
    return folder;
}

inline bool copyFile(const std::string& from, const std::string& to, mode_t mode) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    bool ok = in >= 0 && out >= 0;
    char chunk[65536];
    ssize_t n = 0;
    while (ok && (n = ::read(in, chunk, sizeof chunk)) > 0)
        ok = ::write(out, chunk, static_cast<std::size_t>(n)) == n;
    ok = ok && n == 0 && ::fchmod(out, mode) == 0;
    if (in >= 0)
        ::close(in);
    if (out >= 0 && ::close(out) != 0)
        ok = false;
    return ok;
}

}  // namespace detail

// A path to program that any user may run: program itself where they can reach it, else a copy
// of it under /tmp (made once per process, of the same name). Empty when neither can be had;
// whyNotRunnable then says why. Ask before forking: the copy goes with the process that made it.
inline std::string runnableByOthers(const std::string& program) {
    static std::map<std::string, std::string> copies;
    if (othersCanReach(program))
        return program;
    const auto known = copies.find(program);
    if (known != copies.end())
        return known->second;
    const std::string& folder = detail::copiesFolder();
    std::string copy;
    if (!folder.empty()) {
        copy = folder + "/" + std::to_string(copies.size()) + "/";
        copy += program.substr(program.rfind('/') + 1);
        const std::string sub = copy.substr(0, copy.rfind('/'));
        if (::mkdir(sub.c_str(), 0755) != 0 || ::chmod(sub.c_str(), 0755) != 0 ||
            !detail::copyFile(program, copy, 0755) || !othersCanReach(copy))
            copy.clear();
    }
    copies[program] = copy;
    return copy;
}

inline std::string whyNotRunnable(const std::string& program) {
    return program +
           " is out of other users' reach (a folder above it is closed to them) and "
           "no copy of it could be made under /tmp";
}

}  // namespace testuser
