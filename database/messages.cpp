// Every message of load and save, in one table, and the sink that prints them as puts and printf.
#include <cstdio>

#include "database/database_io.h"

namespace DatabaseIo {

namespace {

struct Entry {
    Message kind;
    Level level;
    const char* label;
    bool recovery = false;  // see isRecovery
};

const Entry kMessages[] = {
    {Message::LoadOpenFailed, Level::Fail, "FAIL: Database.load: Nie udalo sie otworzyc pliku"},
    {Message::LoadTextCount, Level::Info, "INFO: Database.load: Ilosc zmiennych tekstowych: #"},
    {Message::LoadNumericCount, Level::Info, "INFO: Database.load: Ilosc zmiennych liczbowych: #"},
    {Message::LoadZeroTextKey, Level::Fail, "FAIL: Database.load: Zerowa dlugosc klucza (str)"},
    {Message::LoadZeroText, Level::Fail, "FAIL: Database.load: Zerowa dlugosc klucza (str) - #"},
    {Message::LoadZeroNumericKey, Level::Fail,
     "FAIL: Database.load: Zerowa dlugosc klucza (val) - #"},
    {Message::LoadNoMemoryText, Level::Fail,
     "FAIL: Database.load: Nie udalo sie zajac pamieci na klucz (str)"},
    {Message::LoadNoMemoryNumeric, Level::Fail,
     "FAIL: Database.load: Nie udalo sie zajac pamieci na klucz (val)"},
    {Message::LoadShortText, Level::Fail, "FAIL: Database.load: Nieoczekiwany koniec pliku (str)"},
    {Message::LoadShortNumeric, Level::Fail,
     "FAIL: Database.load: Nieoczekiwany koniec pliku (val)"},
    {Message::LoadFinishedJournal, Level::Info, "INFO: Database.load: Dokonczono zapis pliku",
     true},
    {Message::LoadReadJournal, Level::Info, "INFO: Database.load: Wczytano plik z dziennika zapisu",
     true},
    {Message::SaveOpenFailed, Level::Fail, "FAIL: Database.save: Nie udalo sie otworzyc pliku"},
    {Message::SaveWriteFailed, Level::Fail, "FAIL: Database.save: Zapis nie powiodl sie (str)"},
    {Message::SaveFinishedJournal, Level::Info, "INFO: Database.save: Dokonczono zapis pliku",
     true},
};

const Entry& entryOf(Message kind) {
    for (const Entry& entry : kMessages) {
        if (entry.kind == kind)
            return entry;
    }
    return kMessages[0];
}

class StandardOutput : public MessageSink {
  public:
    void line(Message, const char* text) override { std::puts(text); }
    void format(Message, const char* format, std::va_list args) override {
        std::vprintf(format, args);
    }
};

}  // namespace

Level levelOf(Message kind) {
    return entryOf(kind).level;
}

const char* labelOf(Message kind) {
    return entryOf(kind).label;
}

bool isRecovery(Message kind) {
    return entryOf(kind).recovery;
}

MessageSink& standardOutput() {
    static StandardOutput sink;
    return sink;
}

}  // namespace DatabaseIo
