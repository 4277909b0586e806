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

/* --- Whether the file still lists "Zolvane" -------------------------------------
   Checked on the file on disk after the removal, as File Manager will read
   it. A file that cannot be read counts as listing it: the user is told
   where it may be, rather than told nothing. */

/* What the profile functions find, which is what File Manager reads. A key
   that is listed reads back as its own value whatever the default; a key
   that is not reads back as the default. Two reads with two defaults tell
   the two apart, whatever the value. */
static BOOL ProfileFunctionsFindKey(const WCHAR *file)
{
    WCHAR first[4], second[4];

    GetPrivateProfileStringW(L"" FM_PROFILE_ADDONS, L"Zolvane", L"0", first, 4, file);
    GetPrivateProfileStringW(L"" FM_PROFILE_ADDONS, L"Zolvane", L"1", second, 4, file);
    return wcscmp(first, L"0") != 0 || wcscmp(second, L"1") != 0;
}

/* Past MAX_PATH the profile functions cannot open the file, so it is read
   here as they read it: UTF-16 in either byte order and UTF-8 by their
   marks, anything else in the ANSI code page; section and key names
   trimmed and compared ignoring case. It is read whole, in pieces, up to
   MOST_LIST_BYTES; a larger file, which no File Manager writes, counts as
   listing the key. Only the start of each line can name a section or the
   key, so LINE_KEPT characters of it are kept. */
#define MOST_LIST_BYTES (16u * 1024 * 1024)
#define LINE_KEPT 128

typedef enum { TEXT_ANSI, TEXT_UTF8, TEXT_UTF16LE, TEXT_UTF16BE } TEXT_FORM;

typedef struct {
    TEXT_FORM form;
    BYTE  bytes[LINE_KEPT];  /* the start of the line being read, in a byte form */
    WCHAR units[LINE_KEPT];  /* the same in UTF-16 */
    DWORD kept;              /* bytes or units of it kept */
    BOOL  halfUnit;          /* UTF-16: one byte of the next unit read */
    BYTE  firstByte;
    BOOL  inAddOns, found;
} LIST_READER;

static const WCHAR *SkipBlanks(const WCHAR *text)
{
    while (*text == L' ' || *text == L'\t')
        text++;
    return text;
}

static SIZE_T TrimmedLength(const WCHAR *start, const WCHAR *end)
{
    while (end > start && (end[-1] == L' ' || end[-1] == L'\t'))
        end--;
    return (SIZE_T)(end - start);
}

/* One whole line: a section's start, or a key of the section it is in. */
static void ReadLine(LIST_READER *reader)
{
    WCHAR line[LINE_KEPT + 1];
    int n = (int)reader->kept;

    if (reader->form == TEXT_UTF16LE || reader->form == TEXT_UTF16BE)
        memcpy(line, reader->units, reader->kept * sizeof(WCHAR));
    else if (reader->kept > 0)
        n = MultiByteToWideChar(reader->form == TEXT_UTF8 ? CP_UTF8 : CP_ACP, 0, (const char *)reader->bytes,
                                (int)reader->kept, line, LINE_KEPT);
    line[n > 0 ? n : 0] = L'\0';
    reader->kept = 0;

    const WCHAR *start = SkipBlanks(line);
    if (*start == L'[') {
        const WCHAR *end = wcschr(start, L']');
        if (end != NULL) {
            start = SkipBlanks(start + 1);
            SIZE_T length = TrimmedLength(start, end);
            reader->inAddOns = length == 6 && _wcsnicmp(start, L"" FM_PROFILE_ADDONS, 6) == 0;
        }
        return;
    }
    if (!reader->inAddOns || *start == L';')
        return;
    const WCHAR *end = wcschr(start, L'=');
    SIZE_T length = TrimmedLength(start, end != NULL ? end : start + wcslen(start));
    if (length == 7 && _wcsnicmp(start, L"Zolvane", 7) == 0)
        reader->found = TRUE;
}

/* The next piece of the file; the first one begins with the mark, if any. */
static void ReadPiece(LIST_READER *reader, const BYTE *piece, DWORD length, BOOL first)
{
    DWORD i = 0;

    if (first) {
        if (length >= 3 && piece[0] == 0xEF && piece[1] == 0xBB && piece[2] == 0xBF) {
            reader->form = TEXT_UTF8;
            i = 3;
        } else if (length >= 2 && piece[0] == 0xFF && piece[1] == 0xFE) {
            reader->form = TEXT_UTF16LE;
            i = 2;
        } else if (length >= 2 && piece[0] == 0xFE && piece[1] == 0xFF) {
            reader->form = TEXT_UTF16BE;
            i = 2;
        }
    }
    for (; i < length; i++) {
        if (reader->form == TEXT_UTF16LE || reader->form == TEXT_UTF16BE) {
            if (!reader->halfUnit) {
                reader->firstByte = piece[i];
                reader->halfUnit = TRUE;
                continue;
            }
            reader->halfUnit = FALSE;
            WCHAR unit = reader->form == TEXT_UTF16LE ? (WCHAR)(reader->firstByte | (piece[i] << 8))
                                                      : (WCHAR)((reader->firstByte << 8) | piece[i]);
            if (unit == L'\r' || unit == L'\n')
                ReadLine(reader);
            else if (reader->kept < LINE_KEPT)
                reader->units[reader->kept++] = unit;
        } else if (piece[i] == '\r' || piece[i] == '\n') {
            ReadLine(reader);
        } else if (reader->kept < LINE_KEPT) {
            reader->bytes[reader->kept++] = piece[i];
        }
    }
}

/* Reads the open file whole; TRUE when it lists the key, or is too large
   or cannot be read to the end. */
static BOOL FileListsKey(HANDLE handle)
{
    LIST_READER reader;
    BYTE piece[4096];
    DWORD length = 0, total = 0;

    memset(&reader, 0, sizeof reader);
    reader.form = TEXT_ANSI;
    for (;;) {
        if (!ReadFile(handle, piece, sizeof piece, &length, NULL))
            return TRUE;
        if (length == 0)
            break;
        ReadPiece(&reader, piece, length, total == 0);
        total += length;
        if (reader.found || total > MOST_LIST_BYTES)
            return TRUE;
    }
    ReadLine(&reader); /* the last line, without a line end */
    return reader.found;
}

/* Whether the file on disk still lists "Zolvane" in [AddOns]. */
static BOOL ProfileListHasKey(const WCHAR *file)
{
    WCHAR longPath[PROFILE_FILE_BUFFER + 4];

    wcscpy(longPath, L"\\\\?\\");
    wcscat(longPath, file);
    HANDLE handle = CreateFileW(file[0] == L'\\' ? file : longPath, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND;
    BOOL listed = wcslen(file) < MAX_PATH ? ProfileFunctionsFindKey(file) : FileListsKey(handle);
    CloseHandle(handle);
    return listed;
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
        ShowMessageW(GetParent(hDlg), text, L"Zolvane", MB_OK | MB_ICONWARNING);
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
