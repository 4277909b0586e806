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
    for (int i = 0; i < 400 && GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES; i++)
        Sleep(50);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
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
