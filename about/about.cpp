/*
 * Command 2: the About box, and the removal of the extension from File
 * Manager when the user ticks "Remove this menu" and presses OK.
 */
#include "../extension/zvfmgr.h"

#include <string.h>
#include <wchar.h>

/* Places the box in the middle of its parent. The position stays signed:
   a box larger than its parent, or a parent on a monitor left of or above
   the primary one, gives negative coordinates, which SetWindowPos takes as
   they are. */
static void CentreOnParent(HWND hDlg)
{
    RECT dialog, parent;
    HWND hParent = GetParent(hDlg);

    if (hParent == NULL)
        return;
    GetWindowRect(hDlg, &dialog);
    GetWindowRect(hParent, &parent);
    int x = parent.left + ((parent.right - parent.left) - (dialog.right - dialog.left)) / 2;
    int y = parent.top + ((parent.bottom - parent.top) - (dialog.bottom - dialog.top)) / 2;
    SetWindowPos(hDlg, NULL, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

/* --- Today's File Manager's list: [AddOns] of its WINFILE.INI -----------------
   The file is found as File Manager finds it: %APPDATA%\Microsoft\Winfile\
   WINFILE.INI, or %APPDATA%\WINFILE.INI when that folder does not exist, or
   WINFILE.INI in the Windows directory without APPDATA. A profile may live
   at a path as long as the platform allows, so the lookup is wide and
   takes its longest. */

#define LONGEST_PATH 32768
#define PROFILE_FILE_BUFFER (LONGEST_PATH + sizeof FM_PROFILE_FOLDER "\\" FM_PROFILE_NAME)

/* The path of the WINFILE.INI that exists; FALSE when there is none. */
static BOOL FindProfileList(WCHAR file[PROFILE_FILE_BUFFER])
{
    DWORD length = GetEnvironmentVariableW(L"APPDATA", file, LONGEST_PATH);

    if (length >= LONGEST_PATH)
        return FALSE; /* a path no File Manager could use */
    if (length == 0) {
        length = GetWindowsDirectoryW(file, MAX_PATH);
        if (length == 0 || length >= MAX_PATH)
            return FALSE;
    } else {
        wcscat(file, L"" FM_PROFILE_FOLDER);
        DWORD attributes = GetFileAttributesW(file);
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            file[length] = L'\0';
    }
    wcscat(file, L"\\" FM_PROFILE_NAME);
    DWORD attributes = GetFileAttributesW(file);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

/* Whether [AddOns] of the file on disk still lists "Zolvane", read as the
   profile functions read it: section and key names trimmed and compared
   ignoring case. Read past the profile functions, because they cannot open
   a file whose path is MAX_PATH or longer. A file that cannot be read, or
   is larger than any such list, counts as listing it. */
static BOOL ProfileListHasKey(const WCHAR *file)
{
    WCHAR longPath[PROFILE_FILE_BUFFER + 4];
    BYTE bytes[16384];
    DWORD length = 0;

    wcscpy(longPath, L"\\\\?\\");
    wcscat(longPath, file);
    HANDLE handle = CreateFileW(file[0] == L'\\' ? file : longPath, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND;
    BOOL read = ReadFile(handle, bytes, sizeof bytes, &length, NULL);
    CloseHandle(handle);
    if (!read || length == sizeof bytes)
        return TRUE;

    /* UTF-16 with its mark, or a byte encoding: the names sought are ASCII. */
    BOOL wide = length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
    DWORD step = wide ? 2 : 1, i = wide ? 2 : 0;
    BOOL inAddOns = FALSE;
    while (i < length) {
        char line[64];
        DWORD n = 0;
        for (; i < length; i += step) {
            WORD c = wide ? (WORD)(bytes[i] | (bytes[i + 1] << 8)) : bytes[i];
            if (c == '\n' || c == '\r')
                break;
            if (n < sizeof line - 1)
                line[n++] = c < 0x80 ? (char)c : '\x7F';
        }
        i += step;
        line[n] = '\0';
        char *start = line, *end;
        while (*start == ' ' || *start == '\t')
            start++;
        if (*start == '[') {
            end = strchr(start, ']');
            if (end != NULL) {
                start++;
                while (*start == ' ' || *start == '\t')
                    start++;
                while (end > start && (end[-1] == ' ' || end[-1] == '\t'))
                    end--;
                inAddOns = end - start == 6 && _strnicmp(start, FM_PROFILE_ADDONS, 6) == 0;
            }
            continue;
        }
        if (!inAddOns || *start == ';')
            continue;
        end = strchr(start, '=');
        if (end == NULL)
            end = start + strlen(start);
        while (end > start && (end[-1] == ' ' || end[-1] == '\t'))
            end--;
        if (end - start == 7 && _strnicmp(start, "Zolvane", 7) == 0)
            return TRUE;
    }
    return FALSE;
}

/* Deletes the key "Zolvane" from [AddOns] of the file that exists; TRUE
   when the file still lists it afterwards. */
static BOOL RemoveFromProfileList(const WCHAR *file)
{
    if (wcslen(file) < MAX_PATH) {
        WritePrivateProfileStringW(L"" FM_PROFILE_ADDONS, L"Zolvane", NULL, file);
        /* To disk now, and out of the cache, so that the file is read back
           as File Manager will read it. */
        WritePrivateProfileStringW(NULL, NULL, NULL, file);
    }
    return ProfileListHasKey(file);
}

/* --- NT's File Manager's list: the registry ------------------------------------ */

/* Deletes the value "Zolvane"; TRUE when it is still there afterwards. */
static BOOL RemoveFromRegistryList(void)
{
    HKEY key;
    LONG result;

    /* Opens the key, or creates it, empty, when it is missing. */
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, FM_ADDONS_KEY, &key) == ERROR_SUCCESS) {
        result = RegDeleteValueA(key, "Zolvane");
        RegCloseKey(key);
        return result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND;
    }
    /* Not writable for this user: left, if it is there at all. */
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, FM_ADDONS_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return FALSE;
    result = RegQueryValueExA(key, "Zolvane", NULL, NULL, NULL, NULL);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

/* Takes the extension out of both File Managers' add-on lists and asks File
   Manager to reload its extensions. What cannot be deleted is named to the
   user, who can then remove it by hand. */
static void RemoveFromFileManager(HWND hDlg)
{
    WCHAR file[PROFILE_FILE_BUFFER];
    WCHAR text[PROFILE_FILE_BUFFER + 512];
    BOOL profileLeft = FindProfileList(file) && RemoveFromProfileList(file);
    BOOL registryLeft = RemoveFromRegistryList();

    if (profileLeft || registryLeft) {
        wcscpy(text, L"Zolvane could not be removed from the File Manager completely. It stays listed in:");
        if (profileLeft) {
            wcscat(text, L"\n\nthe key \"Zolvane\" in the [" FM_PROFILE_ADDONS L"] section of ");
            wcscat(text, file);
        }
        if (registryLeft)
            wcscat(text, L"\n\nthe value \"Zolvane\" of the registry key HKEY_LOCAL_MACHINE\\" FM_ADDONS_KEY);
        wcscat(text, L"\n\nRemove it there by hand, and restart the File Manager.");
        /* Shown before the reload is posted: File Manager must not unload
           this module while the box is up. */
        MessageBoxW(GetParent(hDlg), text, L"Zolvane", MB_OK | MB_ICONWARNING);
    }

    /* Posted, never sent: the box closes at once, and File Manager unloads
       this module only after the call that showed the box has returned. */
    HWND frame = FindWindowA(FM_FRAME_CLASS, NULL);
    if (frame != NULL)
        PostMessageA(frame, FM_RELOAD_EXTENSIONS, 0, 0);
}

INT_PTR CALLBACK AboutDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (message) {
    case WM_INITDIALOG:
        SendDlgItemMessageA(hDlg, IDC_REMOVEMENU, BM_SETCHECK, BST_UNCHECKED, 0);
        CentreOnParent(hDlg);
        return TRUE; /* the platform chooses the first focus */

    case WM_COMMAND:
        /* The whole wParam: a notification code in its high half makes it
           some other command, even with IDOK or IDCANCEL below it. */
        if (wParam == IDOK) {
            if (SendDlgItemMessageA(hDlg, IDC_REMOVEMENU, BM_GETCHECK, 0, 0) != 0)
                RemoveFromFileManager(hDlg);
            EndDialog(hDlg, 0);
        } else if (wParam == IDCANCEL) {
            EndDialog(hDlg, 0);
        }
        return TRUE;

    default:
        return FALSE;
    }
}
