/*
 * The removal of the extension from File Manager: its own entries, the
 * name "Zolvane" and any other that names this module's file (ownentry.cpp),
 * out of [AddOns] of today's File Manager's WINFILE.INI and out of NT's File
 * Manager's list in the registry, a warning that names what stays, and the
 * reload.
 */
#include "about.h"

#include <string.h>
#include <wchar.h>

/* --- Today's File Manager's list: [AddOns] of its WINFILE.INI -----------------
   The file is found as File Manager finds it: %APPDATA%\Microsoft\Winfile\
   WINFILE.INI, or %APPDATA%\WINFILE.INI when that folder does not exist, or
   WINFILE.INI in the Windows directory without APPDATA. A profile may live
   at a path as long as the platform allows, so the lookup is wide and
   takes its longest. */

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

/* Deletes the extension's own keys from [AddOns] of the file that exists;
   left gets those that it still lists afterwards. */
static void RemoveFromProfileList(const WCHAR *file, const OWN_FILE *own, KEY_LIST *left)
{
    KEY_LIST found;

    if (wcslen(file) < MAX_PATH) {
        FindOwnKeys(file, own, &found);
        for (const WCHAR *name = NextKey(&found, NULL); name != NULL; name = NextKey(&found, name))
            WritePrivateProfileStringW(L"" FM_PROFILE_ADDONS, name, NULL, file);
        /* To disk now, and out of the cache, so that the file is read back
           as File Manager will read it. */
        WritePrivateProfileStringW(NULL, NULL, NULL, file);
    }
    FindOwnKeys(file, own, left);
}

/* --- NT's File Manager's list: the registry ------------------------------------ */

/* The longest value name the registry allows, with its NUL. */
#define VALUE_NAME_BUFFER 16384

/* The values of the open AddOns key that are the extension's own. A value
   whose text does not fit in MAX_PATH characters names no module. */
static void FindOwnValues(HKEY key, const OWN_FILE *own, KEY_LIST *keys)
{
    WCHAR name[VALUE_NAME_BUFFER], value[MAX_PATH + 1];

    ClearKeys(keys);
    for (DWORD i = 0;; i++) {
        DWORD nameLength = VALUE_NAME_BUFFER, type = REG_NONE, size = MAX_PATH * sizeof(WCHAR);
        LONG result = RegEnumValueW(key, i, name, &nameLength, NULL, &type, NULL, NULL);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS)
            continue;
        BOOL text = (type == REG_SZ || type == REG_EXPAND_SZ) &&
                    RegQueryValueExW(key, name, NULL, NULL, (BYTE *)value, &size) == ERROR_SUCCESS;
        if (text) {
            value[size / sizeof(WCHAR)] = L'\0'; /* the registry may hold it without one */
            text = wcslen(value) < MAX_PATH;
        }
        if (IsOwnEntry(own, name, nameLength, text ? value : NULL))
            NoteKey(keys, name, nameLength);
    }
}

/* Deletes the extension's own values; left gets those still there
   afterwards. */
static void RemoveFromRegistryList(const OWN_FILE *own, KEY_LIST *left)
{
    KEY_LIST found;
    HKEY key;

    ClearKeys(left);
    /* Opens the key, or creates it, empty, when it is missing. */
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, FM_ADDONS_KEY, &key) == ERROR_SUCCESS) {
        FindOwnValues(key, own, &found);
        for (const WCHAR *name = NextKey(&found, NULL); name != NULL; name = NextKey(&found, name))
            RegDeleteValueW(key, name);
        FindOwnValues(key, own, left);
        RegCloseKey(key);
        return;
    }
    /* Not writable for this user: left, if it is there at all. */
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, FM_ADDONS_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return;
    FindOwnValues(key, own, left);
    RegCloseKey(key);
}

/* --- The warning ------------------------------------------------------------------ */

/* Room for a list's names in the text: quotes and separators take at most
   three characters for each one of a name and its NUL. */
#define NAMES_TEXT (3 * KEY_NAMES_KEPT + 64)

/* 'the key "A"', 'the keys "A" and "B"', 'the keys "A", "B" and 3 more'. */
static void AppendNames(WCHAR *text, const KEY_LIST *keys, const WCHAR *one, const WCHAR *several)
{
    WCHAR number[16];
    UINT i = 0;

    _ultow(keys->count - keys->kept, number, 10);
    if (keys->kept == 0) {
        wcscat(text, number);
        wcscat(text, keys->count == 1 ? L" entry whose name is too long to show" : L" entries whose names are too long to show");
        return;
    }
    wcscat(text, keys->count == 1 ? one : several);
    for (const WCHAR *name = NextKey(keys, NULL); name != NULL; name = NextKey(keys, name), i++) {
        if (i > 0)
            wcscat(text, i + 1 == keys->count ? L" and " : L", ");
        wcscat(text, L"\"");
        wcscat(text, name);
        wcscat(text, L"\"");
    }
    if (keys->kept < keys->count) {
        wcscat(text, L" and ");
        wcscat(text, number);
        wcscat(text, L" more");
    }
}

/* Takes the extension out of both File Managers' add-on lists and asks File
   Manager to reload its extensions. What cannot be deleted is named to the
   user, who can then remove it by hand. */
void RemoveFromFileManager(HWND hDlg)
{
    WCHAR file[PROFILE_FILE_BUFFER];
    WCHAR text[PROFILE_FILE_BUFFER + 2 * NAMES_TEXT + 512];
    OWN_FILE own;
    KEY_LIST profileLeft, registryLeft;

    GetOwnFile(&own);
    ClearKeys(&profileLeft);
    if (FindProfileList(file))
        RemoveFromProfileList(file, &own, &profileLeft);
    RemoveFromRegistryList(&own, &registryLeft);

    if (profileLeft.count > 0 || registryLeft.count > 0) {
        wcscpy(text, L"Zolvane could not be removed from the File Manager completely. It stays listed in:");
        if (profileLeft.count > 0) {
            wcscat(text, L"\n\n");
            AppendNames(text, &profileLeft, L"the key ", L"the keys ");
            wcscat(text, L" in the [" FM_PROFILE_ADDONS L"] section of ");
            wcscat(text, file);
        }
        if (registryLeft.count > 0) {
            wcscat(text, L"\n\n");
            AppendNames(text, &registryLeft, L"the value ", L"the values ");
            wcscat(text, L" of the registry key HKEY_LOCAL_MACHINE\\" FM_ADDONS_KEY);
        }
        wcscat(text, L"\n\nRemove it there by hand, and restart the File Manager.");
        /* Shown before the reload is posted: File Manager must not unload
           this module while the box is up. */
        ShowMessageW(GetParent(hDlg), text, L"Zolvane", MB_OK | MB_ICONWARNING);
    }

    /* Posted, never sent: the box closes at once, and File Manager unloads
       this module only after the call that showed the box has returned. */
    HWND frame = FindWindowA(FM_FRAME_CLASS, NULL);
    if (frame != NULL)
        PostMessageA(frame, FM_RELOAD_EXTENSIONS, 0, 0);
}
