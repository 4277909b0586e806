/*
 * ZVFMGR's module entry and File Manager's one callback.
 *
 * FMExtensionProc routes on the low 16 bits of the event code, one branch
 * per event. Every branch finishes its work before it returns.
 */
#include "zvfmgr.h"

#include <string.h>

/* The only module state: zero when the module is mapped. */
HINSTANCE hModuleInstance;

/* The loader's entry routine, and the image's entry point: nothing runs
   before it, so nothing here may rely on static constructors. */
extern "C" BOOL WINAPI LibMain(HINSTANCE hInstance, DWORD reason, LPVOID reserved)
{
    (void)reason;
    (void)reserved;
    hModuleInstance = hInstance;
    return TRUE;
}

extern "C" int WINAPI WEP(int param)
{
    (void)param;
    return 1;
}

/* FMEVENT_LOAD: hand File Manager the "He&x" menu. Nothing is read from the
   record, the incoming dwSize included. */
static LONG LoadExtension(FMS_LOAD *load)
{
    load->dwSize = sizeof(FMS_LOAD);
    strcpy(load->szMenuName, "He&x");
    load->hMenu = LoadMenuA(hModuleInstance, MAKEINTRESOURCEA(IDR_HEXMENU));
    return load->hMenu != NULL ? 1 : 0;
}

extern "C" LONG WINAPI FMExtensionProc(HWND hwnd, WPARAM event, LPARAM param)
{
    switch (LOWORD(event)) {
    case IDM_HEXEDIT:
        HexEditSelection(hwnd);
        return 0;
    case IDM_ABOUT:
        return 0;
    case FMEVENT_LOAD:
        return LoadExtension((FMS_LOAD *)param);
    case FMEVENT_INITMENU:
        return 0;
    case FMEVENT_TOOLBARLOAD:
        return 0;
    case FMEVENT_HELPSTRING:
        return 0;
    default: /* FMEVENT_UNLOAD among them */
        return 0;
    }
}
