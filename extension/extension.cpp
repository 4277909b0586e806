/*
 * ZVFMGR's module entry and File Manager's one callback.
 *
 * FMExtensionProc routes on the low 16 bits of the event code, one branch
 * per event. Every branch finishes its work before it returns.
 */
#include "zvfmgr.h"

#include <string.h>

/* The module state, zero when the module is mapped. */
HINSTANCE hModuleInstance;

/* How many of this module's windows are open: the About box and the
   message boxes. File Manager handles a reload that is posted to it inside
   such a window's modal loop, and frees the module there; the window would
   then return into code that is no longer mapped. So FMEVENT_UNLOAD keeps
   the module loaded while this is not zero. Nothing else is kept across
   calls. */
LONG cOpenWindows;

/* The loader's entry routine, and the image's entry point: nothing runs
   before it, so nothing here may rely on static constructors. */
extern "C" BOOL WINAPI LibMain(HINSTANCE hInstance, DWORD reason, LPVOID reserved)
{
    (void)reason;
    (void)reserved;
    hModuleInstance = hInstance;
    return TRUE;
}

/* The module's message boxes, counted among its open windows. */
int ShowMessageA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    cOpenWindows++;
    int result = MessageBoxA(owner, text, caption, type);
    cOpenWindows--;
    return result;
}

int ShowMessageW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    cOpenWindows++;
    int result = MessageBoxW(owner, text, caption, type);
    cOpenWindows--;
    return result;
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

/* FMEVENT_INITMENU: the hex-edit item takes its text and state from the
   selection each time the menu opens.

   File Manager of Windows NT passes the offset of the item identifiers in
   the parameter's low half and the menu handle in its high half, so the
   item is D + 1 of menu H. Today's File Manager passes the extension's own
   menu handle as the whole parameter, having renumbered the items itself;
   there the hex-edit item is the menu's first entry, under whatever
   identifier the host gave it. A 64-bit File Manager is always today's. */
static void UpdateMenuState(HWND hwnd, LPARAM param)
{
    HMENU menu;
    UINT item, flags, id;

#ifndef _WIN64
    menu = (HMENU)(UINT_PTR)HIWORD(param);
    item = LOWORD(param) + IDM_HEXEDIT; /* not wrapped at 16 bits */
    flags = MF_BYCOMMAND;
    id = item;
    if (!IsMenu(menu) || GetMenuState(menu, item, MF_BYCOMMAND) == (UINT)-1)
#endif
    {
        menu = (HMENU)param;
        if (!IsMenu(menu))
            return;
        item = 0;
        flags = MF_BYPOSITION;
        id = GetMenuItemID(menu, 0);
        if (id == 0 || id == (UINT)-1)
            return; /* a separator or a drop-down: not the hex-edit item */
    }

    /* The full 32-bit count of every selected item, as for the hand-off
       itself: the short-name count leaves out long-named files. */
    UINT count = (UINT)SendMessageA(hwnd, FM_GETSELCOUNTLFN, 0, 0);

    ModifyMenuA(menu, item, flags | MF_STRING, id, count > 1 ? "&Edit Files" : "&Edit File");
    EnableMenuItem(menu, item, flags | (count != 0 ? MF_ENABLED : MF_GRAYED | MF_DISABLED));
}

/* The one toolbar button, for the hex-edit command. File Manager only reads
   the table, and it lives as long as the module. */
static const EXT_BUTTON ToolbarButtons[] = {
    {IDM_HEXEDIT, IDS_HEXEDIT_HELP, 0},
};

/* FMEVENT_TOOLBARLOAD: nothing is read from the record. */
static void LoadToolbar(FMS_TOOLBARLOAD *toolbar)
{
    toolbar->dwSize = sizeof(FMS_TOOLBARLOAD);
    toolbar->lpButtons = (EXT_BUTTON *)ToolbarButtons;
    toolbar->cButtons = sizeof ToolbarButtons / sizeof ToolbarButtons[0];
    toolbar->cBitmaps = 1;
    toolbar->idBitmap = IDB_TOOLBAR;
    toolbar->hBitmap = NULL;
}

/* FMEVENT_HELPSTRING: status-bar texts for the title (-1) and the items;
   for any other identifier szHelp keeps what File Manager put there. The
   text for the hex-edit item is also string IDS_HEXEDIT_HELP. */
static void GetHelpString(FMS_HELPSTRING *help)
{
    switch (help->idCommand) {
    case -1:
        strcpy(help->szHelp, "Zolvane File Manager Extension");
        break;
    case IDM_HEXEDIT:
        strcpy(help->szHelp, "Hex edit the selected file(s)");
        break;
    case IDM_ABOUT:
        strcpy(help->szHelp, "About Zolvane File Manager Extension");
        break;
    }
}

/* FMEVENT_UNLOAD while a window of this module is open: File Manager's
   FreeLibrary that follows must not unmap the code the window runs on. A
   reference of the module's own, taken by loading its file again and never
   given back, keeps it loaded until File Manager ends. (Pinning it through
   GetModuleHandleExW would be the same, but that function is not there on
   Windows NT, whose File Manager could then not load the module at all.) */
static void KeepModuleLoaded(void)
{
    WCHAR path[LONGEST_PATH];
    DWORD length = GetModuleFileNameW(hModuleInstance, path, LONGEST_PATH);

    if (length > 0 && length < LONGEST_PATH)
        LoadLibraryW(path);
}

extern "C" LONG WINAPI FMExtensionProc(HWND hwnd, WPARAM event, LPARAM param)
{
    /* The record events answer 0 to a host that sends no record. */
    switch (LOWORD(event)) {
    case IDM_HEXEDIT:
        HexEditSelection(hwnd);
        return 0;
    case IDM_ABOUT:
        /* The box's result is of no interest, and nor is a failure to show it. */
        cOpenWindows++;
        DialogBoxParamA(hModuleInstance, "ABOUT", hwnd, AboutDlgProc, 0);
        cOpenWindows--;
        return 0;
    case FMEVENT_LOAD:
        if (param == 0)
            return 0;
        return LoadExtension((FMS_LOAD *)param);
    case FMEVENT_INITMENU:
        UpdateMenuState(hwnd, param);
        return 0;
    case FMEVENT_TOOLBARLOAD:
        if (param == 0)
            return 0;
        LoadToolbar((FMS_TOOLBARLOAD *)param);
        return 1;
    case FMEVENT_HELPSTRING:
        if (param == 0)
            return 0;
        GetHelpString((FMS_HELPSTRING *)param);
        return 0;
    case FMEVENT_UNLOAD:
        if (cOpenWindows > 0)
            KeepModuleLoaded();
        return 0;
    default:
        return 0;
    }
}
