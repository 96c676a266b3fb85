/*
 * Runs the store's load and save with this object as DatabaseIo's message sink. Every message,
 * plain or formatted, reaches message(), which without verbose passes only failures and
 * recoveries, and writes it escaped to standard error while limit_ admits its kind's label.
 * finish() then tells, per label, how many were held back.
 */
#include "dbtool/store_messages.h"

#include <cstdio>

#include "database/store_io.h"
#include "dbtool/escape.h"

namespace dbtool {

bool StoreMessages::load(Database& db, int fd) {
    return DatabaseIo::load(db, fd, *this);
}

DatabaseIo::Outcome StoreMessages::save(const Database& db, const std::string& path) {
    return DatabaseIo::save(db, path, *this);
}

void StoreMessages::line(DatabaseIo::Message kind, const char* text) {
    message(kind, text);
}

void StoreMessages::format(DatabaseIo::Message kind, const char* format, std::va_list args) {
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (length < 0) {
        return;
    }
    // One byte more than the length leaves room for vsnprintf's terminating NUL; the resize drops
    // it again, and a single trailing newline is removed so that each message prints as one line.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    message(kind, text);
}

void StoreMessages::message(DatabaseIo::Message kind, const std::string& text) {
    // Failures, and a killed save met and mended, are always shown.
    const bool always =
        DatabaseIo::levelOf(kind) == DatabaseIo::Level::Fail || DatabaseIo::isRecovery(kind);
    if (!verbose_ && !always) {
        return;
    }
    if (limit_.admit(DatabaseIo::labelOf(kind))) {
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
