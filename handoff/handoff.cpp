/*
 * Command 1: hand File Manager's selection to the Zolvane editor.
 *
 * The editor is found through WIN.INI, the names of the selected items go
 * into the list file, and the editor is started to read it; the file is
 * complete before it starts. Each failure the user can act on is shown,
 * and nothing is started on a list that was not written.
 */
#include "handoff.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* "Cannot write the list ..." with the path and the system's reason. */
static void ShowWriteFailure(HWND hwnd, const LIST_FILE *file, DWORD error)
{
    WCHAR text[MAX_PATH + 600];
    SIZE_T length;

    wcscpy(text, L"Cannot write the list of files for Zolvane to ");
    wcscat(text, file->path[0] != L'\0' ? file->path : HANDOFF_FILE);
    wcscat(text, L".\n");
    length = wcslen(text);
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0, text + length,
                       (DWORD)(sizeof text / sizeof text[0] - length), NULL) == 0) {
        wcscat(text, L"Error ");
        _ultow(error, text + wcslen(text), 10);
        wcscat(text, L".");
    }
    /* The system's text ends with a line break of its own. */
    for (length = wcslen(text); length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n'); length--)
        text[length - 1] = L'\0';
    ShowMessageW(hwnd, text, L"Error", MB_OK | MB_ICONWARNING);
}

/* A Path that WinExec would take for another program than the one it
   names, as "C:\Program Files\Missing\ZOLVANE.EXE" is taken for a
   "C:\Program.exe" when the editor is not there. */
static void ShowOtherProgram(HWND hwnd, const EDITOR_COMMAND *editor)
{
    char text[sizeof editor->path + sizeof editor->program + 160];

    strcpy(text, "Zolvane was not started, because its location in WIN.INI, ");
    strcat(text, editor->path);
    strcat(text, ", would start the program ");
    strcat(text, editor->program);
    strcat(text, " instead.");
    ShowMessageA(hwnd, text, "Error Loading Zolvane", MB_OK | MB_ICONWARNING);
}

static void ShowTooMany(HWND hwnd, UINT count)
{
    char text[128], number[16];

    _ultoa(count, number, 10);
    strcpy(text, "Too many files are selected for Zolvane: ");
    strcat(text, number);
    strcat(text, ". Select at most 4,194,304.");
    ShowMessageA(hwnd, text, "Error", MB_OK | MB_ICONWARNING);
}

void HexEditSelection(HWND hwnd)
{
    EDITOR_COMMAND editor;
    LEFT_OUT leftOut;
    LIST_FILE file;
    DWORD error = ERROR_SUCCESS;

    switch (GetEditorCommand(&editor)) {
    case EDITOR_MISSING:
        ShowMessageA(hwnd, "Cannot Find Zolvane Location in WIN.INI", "Error", MB_OK | MB_ICONWARNING);
        return;
    case EDITOR_TOO_LONG:
        ShowMessageA(hwnd, "The Zolvane location in WIN.INI is longer than 259 characters.", "Error",
                    MB_OK | MB_ICONWARNING);
        return;
    case EDITOR_OTHER_PROGRAM:
        ShowOtherProgram(hwnd, &editor);
        return;
    case EDITOR_NOT_FOUND:
        /* As for an editor that does not start, but before anything is
           written: no program of that name runs from the current folder. */
        ShowMessageA(hwnd, editor.command, "Error Loading Zolvane", MB_OK | MB_ICONWARNING);
        return;
    case EDITOR_FOUND:
        break;
    }

    /* Every selected item, long-named or not, in the full 32 bits. */
    UINT count = (UINT)SendMessageA(hwnd, FM_GETSELCOUNTLFN, 0, 0);
    if (count == 0) {
        ShowMessageA(hwnd, "Select File(s) to Hex Edit", "Error", MB_OK | MB_ICONINFORMATION);
        return;
    }
    if (count > MOST_ITEMS) {
        ShowTooMany(hwnd, count);
        return;
    }

    /* Tens of thousands of names take seconds. */
    HCURSOR cursor = SetCursor(LoadCursorA(NULL, (LPCSTR)IDC_WAIT));
    LIST_RESULT listed = WriteList(hwnd, count, &leftOut, &file, &error);
    SetCursor(cursor);

    switch (listed) {
    case LIST_FAILED:
        ShowWriteFailure(hwnd, &file, error);
        return;
    case LIST_NOTHING:
        ShowLeftOut(hwnd, &leftOut);
        return;
    case LIST_WRITTEN:
        break;
    }

    if (WinExec(editor.command, SW_SHOWNORMAL) < 32) {
        ShowMessageA(hwnd, editor.command, "Error Loading Zolvane", MB_OK | MB_ICONWARNING);
        RemoveList(&file);
    }
    ShowLeftOut(hwnd, &leftOut);
}
