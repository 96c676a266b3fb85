// Every message of load and save, one row each: its kind and its text. The level, the argument
// it takes and the label a count of hidden messages uses all come from the text, so a kind and
// its text cannot disagree. Load and save print through say(), which takes the argument the row's
// text asks for, checked when it is compiled.
#pragma once

#include <cstddef>

#include "kestrovania/database_io.h"

namespace DatabaseIo {

struct MessageRow {
    Message kind;
    const char* text;       // a line as puts prints it, or a printf format ending in "\n"
    bool recovery = false;  // see isRecovery
};

constexpr MessageRow kMessageRows[] = {
    {Message::LoadOpenFailed, "FAIL: Database.load: Nie udalo sie otworzyc pliku \"%s\"\n"},
    {Message::LoadTextCount, "INFO: Database.load: Ilosc zmiennych tekstowych: %u\n"},
    {Message::LoadNumericCount, "INFO: Database.load: Ilosc zmiennych liczbowych: %u\n"},
    {Message::LoadZeroTextKey, "FAIL: Database.load: Zerowa dlugosc klucza (str)"},
    {Message::LoadZeroText, "FAIL: Database.load: Zerowa dlugosc klucza (str) - %u\n"},
    {Message::LoadZeroNumericKey, "FAIL: Database.load: Zerowa dlugosc klucza (val) - %u\n"},
    {Message::LoadNoMemoryText, "FAIL: Database.load: Nie udalo sie zajac pamieci na klucz (str)"},
    {Message::LoadNoMemoryNumeric,
     "FAIL: Database.load: Nie udalo sie zajac pamieci na klucz (val)"},
    {Message::LoadShortText, "FAIL: Database.load: Nieoczekiwany koniec pliku (str)"},
    {Message::LoadShortNumeric, "FAIL: Database.load: Nieoczekiwany koniec pliku (val)"},
    {Message::LoadFinishedJournal, "INFO: Database.load: Dokonczono zapis pliku \"%s\"\n", true},
    {Message::LoadReadJournal, "INFO: Database.load: Wczytano plik z dziennika zapisu \"%s\"\n",
     true},
    {Message::SaveOpenFailed, "FAIL: Database.save: Nie udalo sie otworzyc pliku \"%s\"\n"},
    {Message::SaveWriteFailed, "FAIL: Database.save: Zapis nie powiodl sie (str)"},
    {Message::SaveFinishedJournal, "INFO: Database.save: Dokonczono zapis pliku \"%s\"\n", true},
};

// What a row's text asks for: nothing (a line), a number (%u) or a name (%s).
enum class Argument { None, Number, Name };

namespace table {

constexpr bool startsWith(const char* text, const char* prefix) {
    return *prefix == '\0' || (*text == *prefix && startsWith(text + 1, prefix + 1));
}

constexpr int count(const char* text, const char* what) {
    return *text == '\0' ? 0 : (startsWith(text, what) ? 1 : 0) + count(text + 1, what);
}

constexpr bool endsInNewline(const char* text) {
    return *text != '\0' && (text[1] == '\0' ? *text == '\n' : endsInNewline(text + 1));
}

constexpr Argument argumentOf(const char* text) {
    return count(text, "%s") == 1 ? Argument::Name
                                  : (count(text, "%u") == 1 ? Argument::Number : Argument::None);
}

// One conversion at most, the only "%" of the text; a format ends in its newline, a line has none.
constexpr bool wellFormed(const MessageRow& row) {
    const bool format = argumentOf(row.text) != Argument::None;
    return (startsWith(row.text, "FAIL: ") || startsWith(row.text, "INFO: ")) &&
           count(row.text, "%") == (format ? 1 : 0) && endsInNewline(row.text) == format &&
           count(row.text, "\n") == (format ? 1 : 0);
}

constexpr bool inKindOrder() {
    std::size_t i = 0;
    for (const MessageRow& row : kMessageRows) {
        if (static_cast<std::size_t>(row.kind) != i++ || !wellFormed(row))
            return false;
    }
    return true;
}

}  // namespace table

static_assert(table::inKindOrder(),
              "one well-formed row per message kind, in the order of the kinds");

constexpr const MessageRow& rowOf(Message kind) {
    return kMessageRows[static_cast<std::size_t>(kind)];
}

constexpr Level levelOfText(const char* text) {
    return table::startsWith(text, "FAIL: ") ? Level::Fail : Level::Info;
}

template <Message kind>
void say(MessageSink& sink) {
    static_assert(table::argumentOf(rowOf(kind).text) == Argument::None, "this message is a line");
    sink.line(kind, rowOf(kind).text);
}

template <Message kind>
void say(MessageSink& sink, unsigned number) {
    static_assert(table::argumentOf(rowOf(kind).text) == Argument::Number,
                  "this message takes a number");
    sink.printf(kind, rowOf(kind).text, number);
}

template <Message kind>
void say(MessageSink& sink, const char* name) {
    static_assert(table::argumentOf(rowOf(kind).text) == Argument::Name,
                  "this message takes a name");
    sink.printf(kind, rowOf(kind).text, name);
}

}  // namespace DatabaseIo
