// A stand-in for the Zolvane editor. Started by the hand-off with the
// argument ":INI:", it reads the names back from "zv.ini" with the profile
// functions, as the editor does, and records what it received in the file
// named by ZV_EDITOR_RECORD (or prints it when that is unset):
//
//   program <the path of this program>
//   command <the whole command line>
//   count <the "Count" value>
//   <i> <the value of key i>          one line per i < count
//
// With ZV_EDITOR_VIRTUALIZED set, it reads as a program under the
// platform's file virtualization would: the virtual store's copy of zv.ini,
// when there is one, in place of the Windows directory's.
//
// The record is written under another name and then renamed, so a reader
// that sees it sees all of it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// "zv.ini", or its copy in the virtual store.
std::string ListFile()
{
    const char *virtualized = std::getenv("ZV_EDITOR_VIRTUALIZED");
    char local[MAX_PATH], windows[MAX_PATH];
    if (!virtualized || !*virtualized || !GetEnvironmentVariableA("LOCALAPPDATA", local, MAX_PATH) ||
        GetWindowsDirectoryA(windows, MAX_PATH) < 3)
        return "zv.ini";
    std::string copy = std::string(local) + "\\VirtualStore" + (windows + 2) + "\\zv.ini";
    return GetFileAttributesA(copy.c_str()) != INVALID_FILE_ATTRIBUTES ? copy : "zv.ini";
}

} // namespace

int main()
{
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    std::string record = "program " + std::string(program) + "\n";
    record += "command " + std::string(GetCommandLineA()) + "\n";
    std::string file = ListFile();
    char value[1024];
    GetPrivateProfileStringA("OpenThis", "Count", "", value, sizeof value, file.c_str());
    record += "count " + std::string(value) + "\n";
    unsigned long count = std::strtoul(value, nullptr, 10);
    for (unsigned long i = 0; i < count; i++) {
        std::string key = std::to_string(i);
        GetPrivateProfileStringA("OpenThis", key.c_str(), "", value, sizeof value, file.c_str());
        record += key + " " + value + "\n";
    }

    const char *target = std::getenv("ZV_EDITOR_RECORD");
    if (!target || !*target) {
        std::fputs(record.c_str(), stdout);
        return 0;
    }
    std::string partial = std::string(target) + ".partial";
    FILE *f = std::fopen(partial.c_str(), "wb");
    if (!f)
        return 1;
    std::fwrite(record.data(), 1, record.size(), f);
    std::fclose(f);
    return MoveFileExA(partial.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
