// The stand-in File Manager as a program of its own, so that a test can run
// one of another width than its own (a 32-bit File Manager on 64-bit
// Windows): today's File Manager's frame window, which loads what its list
// names at each reload, until the event named on its command line is set.
// Its exit code is then the machine of the extension it holds
// (IMAGE_FILE_MACHINE_I386, _AMD64 or _ARM64), or 0 when none is loaded;
// 1 when it cannot start.
//
//   fm-standin.exe EVENT
#include <windows.h>

#include <cstdio>
#include <exception>

#include "fm_standin.h"

namespace {

WORD ModuleMachine(HMODULE module)
{
    const BYTE *base = reinterpret_cast<const BYTE *>(module);
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    return nt->FileHeader.Machine;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fm-standin EVENT\n");
        return 1;
    }
    HANDLE quit = CreateEventA(nullptr, TRUE, FALSE, argv[1]);
    if (!quit) {
        std::fprintf(stderr, "cannot make the event %s: %s\n", argv[1], standin::SystemText(GetLastError()).c_str());
        return 1;
    }
    try {
        standin::FileManager fm(standin::Host::Today);
        while (MsgWaitForMultipleObjects(1, &quit, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1)
            fm.Pump();
        return fm.loaded() ? ModuleMachine(fm.module()) : 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
