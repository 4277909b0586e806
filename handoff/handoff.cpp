/*
 * Command 1: hand File Manager's selection to the Zolvane editor.
 *
 * The names go into the "OpenThis" section of the profile file "zv.ini" in
 * the Windows directory: "Count" = n, then "0" .. "n-1" = the names, exactly
 * as File Manager reports them. The section is not cleared first, so keys
 * of an earlier, larger hand-off stay; "Count" says how many are current.
 * The editor is then started as the WIN.INI [Zolvane] Path value followed
 * by " :INI:". The file is complete before the editor starts.
 */
#include "../extension/zvfmgr.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define HANDOFF_FILE    "zv.ini"
#define HANDOFF_SECTION "OpenThis"
#define EDITOR_ARGUMENT ":INI:"

/* Writes "Count" and one key per selected item, one profile write each. */
static void WriteHandOffPerKey(HWND hwnd, UINT count)
{
    char number[16];
    FMS_GETFILESEL item;

    _ultoa(count, number, 10);
    WritePrivateProfileStringA(HANDOFF_SECTION, "Count", number, HANDOFF_FILE);
    for (UINT i = 0; i < count; i++) {
        /* Cleared first: an item File Manager leaves unfilled is handed
           over as an empty name, never as the previous item's. */
        memset(&item, 0, sizeof item);
        SendMessageA(hwnd, FM_GETFILESEL, i, (LPARAM)&item);
        item.szName[sizeof item.szName - 1] = '\0';
        _ultoa(i, number, 10);
        WritePrivateProfileStringA(HANDOFF_SECTION, number, item.szName, HANDOFF_FILE);
    }
}

/* After a failed start the editor will never read the file: remove it. */
static void RemoveHandOffFile(void)
{
    char file[MAX_PATH + sizeof "\\" HANDOFF_FILE];
    UINT length = GetWindowsDirectoryA(file, MAX_PATH);

    if (length == 0 || length >= MAX_PATH)
        return;
    strcat(file, "\\" HANDOFF_FILE);
    remove(file);
}

void HexEditSelection(HWND hwnd)
{
    char path[MAX_PATH];
    char command[MAX_PATH + sizeof " " EDITOR_ARGUMENT];

    GetProfileStringA("Zolvane", "Path", "", path, sizeof path);
    if (path[0] == '\0') {
        MessageBoxA(hwnd, "Cannot Find Zolvane Location in WIN.INI", "Error", MB_OK | MB_ICONWARNING);
        return;
    }

    /* The full 32-bit count: its low 16 bits alone would turn 65536
       selected items into none. */
    UINT count = (UINT)SendMessageA(hwnd, FM_GETSELCOUNT, 0, 0);
    if (count == 0) {
        MessageBoxA(hwnd, "Select File(s) to Hex Edit", "Error", MB_OK | MB_ICONINFORMATION);
        return;
    }

    /* The configured command is run as it stands: no quoting is added. */
    strcpy(command, path);
    strcat(command, " " EDITOR_ARGUMENT);

    WriteHandOffPerKey(hwnd, count);

    if (WinExec(command, SW_SHOWNORMAL) >= 32)
        return;

    MessageBoxA(hwnd, command, "Error Loading Zolvane", MB_OK | MB_ICONWARNING);
    RemoveHandOffFile();
}
