// The sink that prints the store's messages as puts and printf, and what a message's row tells of
// its kind.
#include <cstdio>
#include <string>
#include <vector>

#include "database/message_table.h"
#include "kestrovania/database_io.h"

namespace DatabaseIo {

namespace {

class StandardOutput : public MessageSink {
  public:
    void line(Message, const char* text) override { std::puts(text); }
    void format(Message, const char* format, std::va_list args) override {
        std::vprintf(format, args);
    }
};

// The text without its name (and the blank and quotes around it), "#" for its number, and no
// newline.
std::string labelFromText(const char* text) {
    std::string label(text);
    const std::size_t name = label.find(" \"%s\"");
    if (name != std::string::npos)
        label.erase(name, 5);
    const std::size_t number = label.find("%u");
    if (number != std::string::npos)
        label.replace(number, 2, "#");
    if (!label.empty() && label.back() == '\n')
        label.pop_back();
    return label;
}

}  // namespace

Level levelOf(Message kind) {
    return levelOfText(rowOf(kind).text);
}

// The rows are in the order of their kinds (message_table.h checks it).
const char* labelOf(Message kind) {
    static const auto labels = [] {
        std::vector<std::string> all;
        for (const MessageRow& row : kMessageRows)
            all.push_back(labelFromText(row.text));
        return all;
    }();
    return labels[static_cast<std::size_t>(kind)].c_str();
}

bool isRecovery(Message kind) {
    return rowOf(kind).recovery;
}

MessageSink& standardOutput() {
    static StandardOutput sink;
    return sink;
}

}  // namespace DatabaseIo
