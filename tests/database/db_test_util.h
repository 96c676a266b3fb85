// Helpers shared by the Database tests: temporary directories, byte-exact files, captured
// standard output and an independent encoder of the store file.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/temp_folder.h"
#include "kestrovania/database.h"
#include "kestrovania/database_io.h"

namespace dbtest {

using StrMap = std::map<std::string, std::string>;
using ValMap = std::map<std::string, std::int32_t>;

// The names in a directory, sorted.
inline std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    std::string command = "ls -A '" + dir + "'";
    if (FILE* list = ::popen(command.c_str(), "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, list) != nullptr) {
            std::string name(line);
            if (!name.empty() && name.back() == '\n')
                name.pop_back();
            names.push_back(name);
        }
        ::pclose(list);
    }
    return names;
}

// A fresh directory under /tmp (whatever TMPDIR says: tests that switch users need a folder they
// can reach), removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir() : folder_("kestrovania-db-", "/tmp") {}
    const std::string& path() const { return folder_.path(); }
    std::string file(const std::string& name) const { return path() + "/" + name; }
    // The names in the directory, sorted.
    std::vector<std::string> entries() const { return listDir(path()); }
    // Empties it.
    void clear() const { folder_.empty(); }

  private:
    testsupport::TempFolder folder_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Standard output of everything run between construction and text(), byte for byte.
class CaptureStdout {
  public:
    CaptureStdout() {
        std::fflush(stdout);
        char name[] = "/tmp/kestrovania-out-XXXXXX";
        fd_ = ::mkstemp(name);
        if (fd_ < 0)
            throw std::runtime_error("mkstemp");
        ::unlink(name);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(fd_, STDOUT_FILENO);
    }
    CaptureStdout(const CaptureStdout&) = delete;
    CaptureStdout& operator=(const CaptureStdout&) = delete;
    ~CaptureStdout() {
        restore();
        ::close(fd_);
    }

    std::string text() {
        restore();
        std::string out;
        ::lseek(fd_, 0, SEEK_SET);
        char chunk[4096];
        ssize_t got;
        while ((got = ::read(fd_, chunk, sizeof chunk)) > 0)
            out.append(chunk, got);
        return out;
    }

  private:
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    int fd_ = -1;
    int saved_ = -1;
};

// Keeps the store's messages as standard output would show them: a line with its newline added.
class RecordingSink : public DatabaseIo::MessageSink {
  public:
    std::string text;
    std::vector<DatabaseIo::Message> kinds;
    void line(DatabaseIo::Message kind, const char* message) override {
        kinds.push_back(kind);
        text += std::string(message) + "\n";
    }
    void format(DatabaseIo::Message kind, const char* format, std::va_list args) override {
        kinds.push_back(kind);
        char buffer[4096];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        text += buffer;
    }
};

// Save and load with their messages kept off the test's own output (assert on the result after).
inline bool quietSave(Database& db, const std::string& path) {
    CaptureStdout out;
    return db.save(path);
}
inline bool quietLoad(Database& db, const std::string& path) {
    CaptureStdout out;
    return db.load(path);
}

// A load's result and everything it printed.
struct Loaded {
    bool result;
    std::string output;
};
inline Loaded loadCaptured(Database& db, const std::string& path) {
    CaptureStdout out;
    const bool result = db.load(path);
    return {result, out.text()};
}

// An access list, as the platform stores it, that gives user uid read access besides the owner's
// read and write.
inline std::string readAccessList(unsigned uid) {
    std::string acl;
    auto u16 = [&acl](unsigned v) {
        acl.push_back(static_cast<char>(v & 0xFF));
        acl.push_back(static_cast<char>(v >> 8));
    };
    auto u32 = [&](unsigned v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    u32(2);  // version
    const unsigned entries[][3] = {{0x01, 6, 0xFFFFFFFF},
                                   {0x02, 4, uid},
                                   {0x04, 4, 0xFFFFFFFF},
                                   {0x10, 4, 0xFFFFFFFF},
                                   {0x20, 0, 0xFFFFFFFF}};
    for (const auto& e : entries) {
        u16(e[0]);
        u16(e[1]);
        u32(e[2]);
    }
    return acl;
}

// Builds byte-exact files: u32() appends a 4-byte little-endian field, s() raw bytes.
class Bytes {
  public:
    Bytes& u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            data_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    Bytes& s(const std::string& raw) {
        data_ += raw;
        return *this;
    }
    Bytes& text(const std::string& key, const std::string& value) {
        return u32(static_cast<std::uint32_t>(key.size()))
            .s(key)
            .u32(static_cast<std::uint32_t>(value.size()))
            .s(value);
    }
    Bytes& val(const std::string& key, std::uint32_t bits) {
        return u32(static_cast<std::uint32_t>(key.size())).s(key).u32(bits);
    }
    std::string str() const { return data_; }
    operator std::string() const { return data_; }

  private:
    std::string data_;
};

// The file save must write, built independently of the store's own writer.
inline std::string encodeStore(const StrMap& strVars, const ValMap& valVars) {
    Bytes b;
    b.u32(static_cast<std::uint32_t>(strVars.size()));
    for (const auto& e : strVars)
        b.text(e.first, e.second);
    b.u32(static_cast<std::uint32_t>(valVars.size()));
    for (const auto& e : valVars)
        b.val(e.first, static_cast<std::uint32_t>(e.second));
    return b.str();
}

inline std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

// A store of `texts` text and `values` numeric variables, its texts of 40 to 46 bytes of fill.
inline Database storeOf(int texts, int values, char fill) {
    Database db;
    for (int i = 0; i < texts; ++i)
        db.setStr("text/" + std::to_string(i), std::string(40 + i % 7, fill));
    for (int i = 0; i < values; ++i)
        db.setVal("value/" + std::to_string(i), i * 31 + fill);
    return db;
}

// Whether db holds exactly expected's variables.
inline bool holds(const Database& db, const Database& expected) {
    return db.strVars == expected.strVars && db.valVars == expected.valVars;
}

// db's bytes as a save writes them.
inline std::string bytesOf(const Database& db) {
    return encodeStore(db.strVars, db.valVars);
}

}  // namespace dbtest
