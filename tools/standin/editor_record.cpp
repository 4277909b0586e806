#include "editor_record.h"

#include <windows.h>

#include <fstream>
#include <sstream>

#include "fm_standin.h"

namespace standin {

std::string StandInEditor()
{
    return ProgramFolder() + "zolvane-standin.exe";
}

std::string PrepareEditorRecord()
{
    std::string path = ProgramFolder() + "editor-record.txt";
    DeleteFileA(path.c_str());
    SetEnvironmentVariableA("ZV_EDITOR_RECORD", path.c_str());
    return path;
}

std::optional<EditorRecord> WaitForEditorRecord(const std::string &path)
{
    // The editor is a process of its own: on a busy machine it may take many
    // seconds to start, and its record, renamed into place, may be there a
    // moment before it can be opened. Only a record that can be read ends
    // the wait; a minute without one is "the editor did not start".
    const ULONGLONG deadline = GetTickCount64() + 60000;
    std::ifstream in;
    for (;;) {
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            in.open(path, std::ios::binary);
            if (in)
                break;
            in.clear();
        }
        if (GetTickCount64() >= deadline)
            return std::nullopt;
        Sleep(50);
    }
    EditorRecord record;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("program ", 0) == 0)
            record.program = line.substr(8);
        else if (line.rfind("command ", 0) == 0)
            record.command = line.substr(8);
        else if (line.rfind("count ", 0) == 0)
            record.count = line.substr(6);
        else
            record.names.push_back(line.substr(line.find(' ') + 1));
    }
    return record;
}

} // namespace standin
