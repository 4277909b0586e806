/*
 * The user's virtual store, for a File Manager that is not virtualized but
 * runs for a user who is.
 *
 * A 32-bit program without elevation runs under the platform's file
 * virtualization: its writes to the Windows directory land in
 * %LOCALAPPDATA%\VirtualStore\<that path without its drive>, and its reads
 * find them there. The editor is such a program. A File Manager that is not
 * virtualized (every 64-bit one, and a 32-bit one whose manifest turns it
 * off) cannot write to the Windows directory either, and so does the same
 * by itself: the editor then reads from the virtual store what this module
 * wrote there.
 */
#include "handoff.h"

#include <wchar.h>

#define VIRTUAL_STORE L"\\VirtualStore"

BOOL IsVirtualizedUser(void)
{
    HANDLE token;
    DWORD allowed = 0, enabled = 0, size;
    BOOL asked;

    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return FALSE;
    /* A token that cannot be asked is not virtualization's case. */
    asked = GetTokenInformation(token, TokenVirtualizationAllowed, &allowed, sizeof allowed, &size) &&
            GetTokenInformation(token, TokenVirtualizationEnabled, &enabled, sizeof enabled, &size);
    CloseHandle(token);
    return asked && allowed != 0 && enabled == 0;
}

BOOL GetVirtualStorePath(const WCHAR *name, WCHAR path[MAX_PATH], BOOL makeFolders)
{
    WCHAR windows[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", path, MAX_PATH);
    UINT windowsLength = GetWindowsDirectoryW(windows, MAX_PATH);

    if (length == 0 || length >= MAX_PATH || windowsLength < 3 || windowsLength >= MAX_PATH)
        return FALSE;
    if (windows[1] != L':' || windows[2] != L'\\')
        return FALSE; /* only a Windows directory on a drive is virtualized */
    if (length + wcslen(VIRTUAL_STORE) + (windowsLength - 2) + 1 + wcslen(name) >= MAX_PATH)
        return FALSE;
    wcscat(path, VIRTUAL_STORE);
    if (makeFolders)
        CreateDirectoryW(path, NULL);
    /* The Windows directory's own folders, one at a time. */
    for (const WCHAR *part = windows + 2; *part != L'\0';) {
        const WCHAR *end = wcschr(part + 1, L'\\');
        SIZE_T partLength = end != NULL ? (SIZE_T)(end - part) : wcslen(part);
        wcsncat(path, part, partLength);
        if (makeFolders)
            CreateDirectoryW(path, NULL);
        part += partLength;
    }
    if (path[wcslen(path) - 1] != L'\\')
        wcscat(path, L"\\");
    wcscat(path, name);
    return TRUE;
}
