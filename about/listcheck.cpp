/*
 * Whether a WINFILE.INI still lists the key "Zolvane" in [AddOns], read as
 * the profile functions, and so File Manager, read it.
 */
#include "about.h"

#include <string.h>
#include <wchar.h>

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
BOOL ProfileListHasKey(const WCHAR *file)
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
