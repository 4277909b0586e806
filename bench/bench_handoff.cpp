// Times the hand-off of n selected names: command 1 sent to ZVFMGR.dll in
// the stand-in File Manager, with the editor's start stubbed out so that
// only the writing of zv.ini is measured; the DLL of the bench's own width
// (tools/setup.sh bench runs both). Prints, with a legend, in milliseconds:
//
//   merged     the module's hand-off, one section write, from no file
//   over old   the same over an earlier hand-off of the same names
//   per-key    the module's per-key fallback (one profile write per key),
//              reached by refusing it heap storage; up to 3,000 names, or
//              until a run passes 10 s
//   section    the platform's floor: WritePrivateProfileSectionW of the same
//              final section alone
//   WriteFile  the physical floor: the same bytes written with WriteFile
//
// and then the peak heap storage of the merge for 65,536 names of 259
// characters against the size of the section, in UTF-16 as it is written.
//
//   zvbench [N...]      (default: 1 100 1000 3000 10000 65536)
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

LPVOID WINAPI NoHeap(HANDLE, DWORD, SIZE_T)
{
    return nullptr;
}

// The module's heap use, followed through its imports.
SIZE_T heapNow = 0, heapPeak = 0;
LPVOID WINAPI CountingAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    LPVOID p = HeapAlloc(heap, flags, bytes);
    if (p) {
        heapNow += bytes;
        heapPeak = std::max(heapPeak, heapNow);
    }
    return p;
}
LPVOID WINAPI CountingReAlloc(HANDLE heap, DWORD flags, LPVOID old, SIZE_T bytes)
{
    SIZE_T before = HeapSize(heap, 0, old);
    LPVOID p = HeapReAlloc(heap, flags, old, bytes);
    if (p) {
        heapNow += bytes - before;
        heapPeak = std::max(heapPeak, heapNow);
    }
    return p;
}
BOOL WINAPI CountingFree(HANDLE heap, DWORD flags, LPVOID p)
{
    if (p)
        heapNow -= HeapSize(heap, 0, p);
    return HeapFree(heap, flags, p);
}

// About 60 characters, as File Manager's full paths often are.
std::vector<std::string> Names(uint32_t n, size_t length = 0)
{
    std::vector<std::string> names;
    names.reserve(n);
    char name[MAX_PATH];
    for (uint32_t i = 0; i < n; i++) {
        std::snprintf(name, sizeof name, "C:\\Projects\\Firmware images\\release\\build-%06u\\image.bin", i);
        std::string s = name;
        if (length > s.size())
            s.insert(3, length - s.size(), 'x');
        names.push_back(s);
    }
    return names;
}

double Now()
{
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return 1000.0 * double(t.QuadPart) / double(f.QuadPart);
}

std::string HandOffFile()
{
    char dir[MAX_PATH];
    GetWindowsDirectoryA(dir, MAX_PATH);
    return std::string(dir) + "\\zv.ini";
}

void RemoveHandOff()
{
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, "zv.ini");
    DeleteFileA(HandOffFile().c_str());
}

double TimeHandOff(standin::FileManager &fm, bool fresh)
{
    if (fresh)
        RemoveHandOff();
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, "zv.ini");
    double t0 = Now();
    fm.Call(1, 0);
    return Now() - t0;
}

template <typename F> double Best(uint32_t n, F run)
{
    int runs = n <= 100 ? 5 : 2;
    double best = 1e30;
    for (int r = 0; r < runs; r++)
        best = std::min(best, run());
    return best;
}

std::wstring FinalSection()
{
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, "zv.ini");
    std::vector<wchar_t> buf(64 << 20);
    DWORD n = GetPrivateProfileSectionW(L"OpenThis", buf.data(), DWORD(buf.size()), L"zv.ini");
    return std::wstring(buf.data(), n + 1) + L'\0';
}

std::string FileBytes()
{
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, "zv.ini");
    std::string bytes;
    if (FILE *f = std::fopen(HandOffFile().c_str(), "rb")) {
        char buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            bytes.append(buf, n);
        std::fclose(f);
    }
    return bytes;
}

double TimeSectionWrite(const std::wstring &section)
{
    RemoveHandOff();
    double t0 = Now();
    WritePrivateProfileSectionW(L"OpenThis", section.data(), L"zv.ini");
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, "zv.ini");
    return Now() - t0;
}

double TimeWriteFile(const std::string &bytes)
{
    std::string path = HandOffFile() + ".floor";
    double t0 = Now();
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(h);
    double t = Now() - t0;
    DeleteFileA(path.c_str());
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<uint32_t> sizes;
    for (int i = 1; i < argc; i++)
        sizes.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
    if (sizes.empty())
        sizes = {1, 100, 1000, 3000, 10000, 65536};

    standin::FileManager fm;
    if (!fm.Load(standin::ProgramFolder() + "ZVFMGR.dll")) {
        std::fprintf(stderr, "ZVFMGR.dll was not loaded\n");
        return 1;
    }
    zvtest::ImportPatch start(fm.module(), "WinExec", reinterpret_cast<void *>(&NoStart));
    WriteProfileStringA("Zolvane", "Path", "C:\\Zolvane\\ZOLVANE.EXE");

    std::printf("The hand-off of growing selections, ZVFMGR.dll %d-bit; times in milliseconds, the best of\n"
                "several runs.\n"
                "  ZVFMGR's:    merged    its hand-off, one section write, from no zv.ini\n"
                "               over old  the same over an earlier hand-off of the same names\n"
                "               per-key   its fallback without heap storage, one profile write per name\n"
                "                         (up to 3000 names, or until a run passes 10 s; else \"-\")\n"
                "  The floors:  section   WritePrivateProfileSectionW of the same section alone\n"
                "               WriteFile the same bytes written with WriteFile\n"
                "  /section:    merged divided by section: 1.00 is as fast as the platform writes it\n\n",
                int(sizeof(void *) * 8));
    std::printf("%8s %10s %10s %10s %10s %10s %8s\n", "names", "merged", "over old", "per-key", "section",
                "WriteFile", "/section");
    std::printf("%8s %10s %10s %10s %10s %10s %8s\n", "", "ms", "ms", "ms", "ms", "ms", "ratio");
    bool perKeyDone = false;
    for (uint32_t n : sizes) {
        fm.selection = Names(n);
        double merged = Best(n, [&] { return TimeHandOff(fm, true); });
        std::wstring section = FinalSection();
        std::string bytes = FileBytes();
        double over = Best(n, [&] { return TimeHandOff(fm, false); });
        double floorSection = Best(n, [&] { return TimeSectionWrite(section); });
        double floorFile = Best(n, [&] { return TimeWriteFile(bytes); });
        char perKey[32] = "-";
        if (!perKeyDone && n <= 3000) {
            zvtest::ImportPatch heap(fm.module(), "HeapAlloc", reinterpret_cast<void *>(&NoHeap));
            double t = Best(n, [&] { return TimeHandOff(fm, true); });
            std::snprintf(perKey, sizeof perKey, "%.1f", t);
            perKeyDone = t > 10000;
        }
        std::printf("%8u %10.1f %10.1f %10s %10.1f %10.2f %8.2f\n", n, merged, over, perKey, floorSection, floorFile,
                    merged / floorSection);
        std::fflush(stdout);
    }

    // Peak working storage for 65,536 names of 259 characters.
    fm.selection = Names(65536, 259);
    std::printf("\n65536 names of %zu characters:\n", fm.selection[0].size());
    {
        zvtest::ImportPatch alloc(fm.module(), "HeapAlloc", reinterpret_cast<void *>(&CountingAlloc));
        zvtest::ImportPatch realloc(fm.module(), "HeapReAlloc", reinterpret_cast<void *>(&CountingReAlloc));
        zvtest::ImportPatch free(fm.module(), "HeapFree", reinterpret_cast<void *>(&CountingFree));
        for (bool fresh : {true, false}) {
            heapNow = heapPeak = 0;
            TimeHandOff(fm, fresh);
            double sectionBytes = double(FinalSection().size() * sizeof(wchar_t));
            std::printf("    %-28s peak heap %6.1f MB, section %6.1f MB, ratio %.2f\n",
                        fresh ? "from no file:" : "over the same hand-off:", heapPeak / 1048576.0,
                        sectionBytes / 1048576.0, double(heapPeak) / sectionBytes);
        }
    }
    RemoveHandOff();
    WriteProfileStringA("Zolvane", "Path", nullptr);
    return 0;
}
