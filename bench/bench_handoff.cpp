// Times the hand-off of n selected names: command 1 sent to ZVFMGR.dll in
// the stand-in File Manager, with the editor's start stubbed out so that
// only the writing of zv.ini is measured. Prints n against milliseconds.
//
//   zvbench [N...]      (default: 1 10 100 1000 3000)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/support/import_spy.h"
#include "../tools/standin/fm_standin.h"

namespace {

UINT WINAPI NoStart(LPCSTR, UINT)
{
    return 33; // "started"
}

// About 60 characters, as File Manager's full paths often are.
std::vector<std::string> Names(uint32_t n)
{
    std::vector<std::string> names;
    names.reserve(n);
    char name[MAX_PATH];
    for (uint32_t i = 0; i < n; i++) {
        std::snprintf(name, sizeof name, "C:\\Projects\\Firmware images\\release\\build-%06u\\image.bin", i);
        names.emplace_back(name);
    }
    return names;
}

double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return 1000.0 * double(to.QuadPart - from.QuadPart) / double(f.QuadPart);
}

double TimeHandOff(standin::FileManager &fm)
{
    std::string file;
    char dir[MAX_PATH];
    GetWindowsDirectoryA(dir, MAX_PATH);
    file = std::string(dir) + "\\zv.ini";
    DeleteFileA(file.c_str());
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, "zv.ini");
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    fm.Call(1, 0);
    QueryPerformanceCounter(&t1);
    return Milliseconds(t0, t1);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<uint32_t> sizes;
    for (int i = 1; i < argc; i++)
        sizes.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
    if (sizes.empty())
        sizes = {1, 10, 100, 1000, 3000};

    standin::FileManager fm;
    if (!fm.Load(standin::ProgramFolder() + "ZVFMGR.dll")) {
        std::fprintf(stderr, "ZVFMGR.dll was not loaded\n");
        return 1;
    }
    zvtest::ImportPatch start(fm.module(), "WinExec", reinterpret_cast<void *>(&NoStart));
    WriteProfileStringA("Zolvane", "Path", "C:\\Zolvane\\ZOLVANE.EXE");

    std::printf("%8s  %12s\n", "names", "hand-off ms");
    for (uint32_t n : sizes) {
        fm.selection = Names(n);
        // The best of a few runs for the small sizes, one run for the large.
        int runs = n <= 100 ? 5 : 1;
        double best = 1e30;
        for (int r = 0; r < runs; r++)
            best = std::min(best, TimeHandOff(fm));
        std::printf("%8u  %12.1f\n", n, best);
        std::fflush(stdout);
    }
    WriteProfileStringA("Zolvane", "Path", nullptr);
    return 0;
}
