#include "files.h"

#include <fstream>
#include <sstream>

#include "../../tools/standin/fm_standin.h"

namespace zvtest {

std::string WindowsFolder()
{
    char dir[MAX_PATH];
    UINT n = GetWindowsDirectoryA(dir, MAX_PATH);
    return std::string(dir, n);
}

std::string HandOffFile()
{
    return WindowsFolder() + "\\zv.ini";
}

std::optional<std::string> ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteBytes(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool Exists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void FlushProfile(const char *file)
{
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, file);
}

void SetEditorPath(const std::optional<std::string> &path)
{
    WriteProfileStringA("Zolvane", "Path", path ? path->c_str() : nullptr);
    WriteProfileStringA(nullptr, nullptr, nullptr);
}

std::string FreshFolder(const std::string &name)
{
    std::string dir = standin::ProgramFolder() + "testdata\\";
    CreateDirectoryA(dir.c_str(), nullptr);
    dir += name;
    // Empty it of files from an earlier run; the tests make no subfolders.
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA((dir + "\\" + fd.cFileName).c_str());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

} // namespace zvtest
