/*
 * The removal of the extension from File Manager: the key "Zolvane" out of
 * [AddOns] of today's File Manager's WINFILE.INI, the value "Zolvane" out of
 * NT's File Manager's list in the registry, a warning that names what stays,
 * and the reload.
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
void RemoveFromFileManager(HWND hDlg)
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
        ShowMessageW(GetParent(hDlg), text, L"Zolvane", MB_OK | MB_ICONWARNING);
    }

    /* Posted, never sent: the box closes at once, and File Manager unloads
       this module only after the call that showed the box has returned. */
    HWND frame = FindWindowA(FM_FRAME_CLASS, NULL);
    if (frame != NULL)
        PostMessageA(frame, FM_RELOAD_EXTENSIONS, 0, 0);
}
