/*
 * Which entries of an add-on list are the extension's own: the name
 * "Zolvane", under which it is registered, and any other entry whose value
 * names this module's file, as a user who registered it by hand may have
 * written it. Files are compared as the file system tells them apart, so
 * a long or a short form of the path, in any case, names the same file. A
 * bare file name names this module when the loader finds this module
 * under it. Also the list of such entries that the removal's warning names.
 */
#include "about.h"

#include <string.h>
#include <wchar.h>

static HANDLE OpenForIdentity(const WCHAR *path)
{
    return CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, NULL);
}

void GetOwnFile(OWN_FILE *own)
{
    WCHAR path[4 + LONGEST_PATH];
    BY_HANDLE_FILE_INFORMATION info;

    own->known = FALSE;
    wcscpy(path, L"\\\\?\\");
    DWORD length = GetModuleFileNameW(hModuleInstance, path + 4, LONGEST_PATH);
    if (length == 0 || length >= LONGEST_PATH)
        return;
    /* Past MAX_PATH only with the long-path prefix. */
    HANDLE handle = OpenForIdentity(length >= MAX_PATH && path[4] != L'\\' ? path : path + 4);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    if (GetFileInformationByHandle(handle, &info)) {
        own->known = TRUE;
        own->volume = info.dwVolumeSerialNumber;
        own->indexHigh = info.nFileIndexHigh;
        own->indexLow = info.nFileIndexLow;
    }
    CloseHandle(handle);
}

BOOL NamesOwnFile(const OWN_FILE *own, const WCHAR *value)
{
    BY_HANDLE_FILE_INFORMATION info;

    if (value[0] == L'\0')
        return FALSE;
    if (wcschr(value, L'\\') == NULL && wcschr(value, L'/') == NULL && wcschr(value, L':') == NULL)
        return GetModuleHandleW(value) == hModuleInstance;
    if (!own->known)
        return FALSE;
    HANDLE handle = OpenForIdentity(value);
    if (handle == INVALID_HANDLE_VALUE)
        return FALSE;
    BOOL same = GetFileInformationByHandle(handle, &info) && info.dwVolumeSerialNumber == own->volume &&
                info.nFileIndexHigh == own->indexHigh && info.nFileIndexLow == own->indexLow;
    CloseHandle(handle);
    return same;
}

BOOL IsOwnEntry(const OWN_FILE *own, const WCHAR *name, SIZE_T nameLength, const WCHAR *value)
{
    if (nameLength == 7 && _wcsnicmp(name, L"Zolvane", 7) == 0)
        return TRUE;
    return value != NULL && NamesOwnFile(own, value);
}

/* --- The entries named in the warning ------------------------------------------ */

void ClearKeys(KEY_LIST *keys)
{
    keys->count = 0;
    keys->kept = 0;
    keys->used = 0;
}

const WCHAR *NextKey(const KEY_LIST *keys, const WCHAR *name)
{
    const WCHAR *next = name == NULL ? keys->names : name + wcslen(name) + 1;

    return next < keys->names + keys->used ? next : NULL;
}

void NoteKey(KEY_LIST *keys, const WCHAR *name, SIZE_T length)
{
    for (const WCHAR *kept = NextKey(keys, NULL); kept != NULL; kept = NextKey(keys, kept))
        if (wcslen(kept) == length && _wcsnicmp(kept, name, length) == 0)
            return;
    keys->count++;
    if (keys->used + length + 1 > KEY_NAMES_KEPT)
        return;
    memcpy(keys->names + keys->used, name, length * sizeof(WCHAR));
    keys->names[keys->used + length] = L'\0';
    keys->used += length + 1;
    keys->kept++;
}
