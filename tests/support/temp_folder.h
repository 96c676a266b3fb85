// A fresh folder of a test's own, removed with everything in it when it goes.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

// The system's temporary folder: $TMPDIR when set, else /tmp.
inline std::string systemTempFolder() {
    const char* given = std::getenv("TMPDIR");
    return given != nullptr && *given != '\0' ? given : "/tmp";
}

namespace detail {

// Tests leave folders closed (read-only, or not even searchable) on purpose; they are opened up
// for their owner first, so that removal does not depend on running as root.
inline void openForOwner(const std::string& folder, const struct stat& info) {
    if ((info.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(folder.c_str(), (info.st_mode & 07777) | S_IRWXU);
}

inline std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

// Symbolic links are removed, never followed.
inline void removeTree(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return;
    if (!S_ISDIR(info.st_mode)) {
        ::unlink(path.c_str());
        return;
    }
    openForOwner(path, info);
    for (const std::string& name : namesIn(path))
        removeTree(path + "/" + name);
    ::rmdir(path.c_str());
}

}  // namespace detail

class TempFolder {
  public:
    // A folder named prefix and six random characters, made in parent (mode 0700).
    explicit TempFolder(const std::string& prefix = "kestrovania-",
                        const std::string& parent = systemTempFolder()) {
        std::string pattern = parent + "/" + prefix + "XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr)
            throw std::runtime_error("mkdtemp " + pattern);
        path_ = pattern;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() { detail::removeTree(path_); }

    const std::string& path() const { return path_; }

    // Removes everything in it; the folder itself, and its mode, stay.
    void empty() const {
        for (const std::string& name : detail::namesIn(path_))
            detail::removeTree(path_ + "/" + name);
    }

  private:
    std::string path_;
};

}  // namespace testsupport
