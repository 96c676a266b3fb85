/*
 * Runs the store's load and save through DatabaseIo with this object as the message sink. Every
 * message, plain or formatted, ends in message(), which without verbose keeps only failures and
 * the lines always shown, and prints one only while limit_ admits its digit-free kind; finish()
 * then counts what was held back.
 */
#include "dbtool/store_io.h"

#include <cctype>
#include <cstdio>

#include "dbtool/escape.h"

namespace dbtool {

namespace {

// The messages differ only in their numbers (positions, counts) within one kind.
std::string kindOf(const std::string& text) {
    // Each run of digits becomes one '#', so "bad byte at 120 of 4096" and "bad byte at 7 of 9"
    // share the kind "bad byte at # of #"; a '#' already in the text absorbs the digits right
    // after it.
    std::string kind;
    for (char c : text) {
        const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
        if (!digit) {
            kind += c;
        } else if (kind.empty() || kind.back() != '#') {
            kind += '#';
        }
    }
    return kind;
}

}  // namespace

bool StoreMessages::load(Database& db, int fd) {
    return DatabaseIo::load(db, fd, *this);
}

bool StoreMessages::save(const Database& db, const std::string& path) {
    return DatabaseIo::save(db, path, *this).ok();
}

void StoreMessages::line(const char* text) {
    message(text);
}

void StoreMessages::format(const char* format, std::va_list args) {
    // vsnprintf consumes a va_list, so the sizing pass works on a copy and args stays fresh for
    // the real write.
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (length < 0) {
        return;
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    message(text);
}

void StoreMessages::message(const std::string& text) {
    // Failures, and a killed save's journal finished (or read), are always shown.
    const bool backup = text.find(" zapis") != std::string::npos;
    if (!verbose_ && !backup && text.compare(0, 5, "FAIL:") != 0) {
        return;
    }
    if (limit_.admit(kindOf(text))) {
        const std::string shown = escapeUnprintable(text) + "\n";
        std::fwrite(shown.data(), 1, shown.size(), stderr);
    }
}

void StoreMessages::finish() {
    limit_.forHidden([this](const std::string& kind, std::uint64_t hidden) {
        std::fprintf(stderr, "dbtool: %s: %llu more messages like \"%s\" not shown\n",
                     escapeBytes(file_).c_str(), static_cast<unsigned long long>(hidden),
                     escapeUnprintable(kind).c_str());
    });
}

}  // namespace dbtool
