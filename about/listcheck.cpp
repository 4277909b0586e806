/*
 * Which of the extension's own entries a WINFILE.INI still lists in
 * [AddOns], read as the profile functions, and so File Manager, read it:
 * the key "Zolvane", and every key whose value names this module's file
 * (ownentry.cpp).
 */
#include "about.h"

#include <string.h>
#include <wchar.h>

/* --- What the file still lists -------------------------------------------------
   Checked on the file on disk after the removal, as File Manager will read
   it. A file that cannot be read counts as listing "Zolvane": the user is
   told where it may be, rather than told nothing. A value of MAX_PATH
   characters or more, which File Manager cannot load a module from, names
   no module. */

/* The key names of [AddOns], each with its NUL. */
#define KEY_NAMES_READ 16384

/* What the profile functions find, which is what File Manager reads. */
static void ProfileFunctionsFindKeys(const WCHAR *file, const OWN_FILE *own, KEY_LIST *keys)
{
    WCHAR first[4], second[4], names[KEY_NAMES_READ], value[MAX_PATH + 1];

    /* A key that is listed reads back as its own value whatever the
       default; a key that is not reads back as the default. Two reads with
       two defaults tell the two apart, whatever the value. */
    GetPrivateProfileStringW(L"" FM_PROFILE_ADDONS, L"Zolvane", L"0", first, 4, file);
    GetPrivateProfileStringW(L"" FM_PROFILE_ADDONS, L"Zolvane", L"1", second, 4, file);
    if (wcscmp(first, L"0") != 0 || wcscmp(second, L"1") != 0)
        NoteKey(keys, L"Zolvane", 7);

    DWORD length = GetPrivateProfileStringW(L"" FM_PROFILE_ADDONS, NULL, L"", names, KEY_NAMES_READ, file);
    if (length >= KEY_NAMES_READ - 2) {
        NoteKey(keys, L"Zolvane", 7); /* not read whole */
        return;
    }
    for (const WCHAR *name = names; *name != L'\0'; name += wcslen(name) + 1) {
        DWORD valueLength = GetPrivateProfileStringW(L"" FM_PROFILE_ADDONS, name, L"", value, MAX_PATH + 1, file);
        /* "Zolvane" is the read above, with or without a value. */
        if (valueLength < MAX_PATH && NamesOwnFile(own, value))
            NoteKey(keys, name, wcslen(name));
    }
}

/* Past MAX_PATH the profile functions cannot open the file, so it is read
   here as they read it: UTF-16 in either byte order and UTF-8 by their
   marks, anything else in the ANSI code page; section and key names
   trimmed and compared ignoring case, values trimmed and taken out of one
   pair of quotes. It is read whole, in pieces, up to MOST_LIST_BYTES; a
   larger file, which no File Manager writes, counts as listing "Zolvane".
   Of each line LINE_KEPT characters are kept: a section's or a key's name
   and a value that may name a module fit in them. */
#define MOST_LIST_BYTES (16u * 1024 * 1024)
#define LINE_KEPT 1024

typedef enum { TEXT_ANSI, TEXT_UTF8, TEXT_UTF16LE, TEXT_UTF16BE } TEXT_FORM;

typedef struct {
    const OWN_FILE *own;
    KEY_LIST *keys;
    TEXT_FORM form;
    BYTE  bytes[LINE_KEPT];  /* the start of the line being read, in a byte form */
    WCHAR units[LINE_KEPT];  /* the same in UTF-16 */
    DWORD kept;              /* bytes or units of it kept */
    BOOL  cut;               /* the line is longer than what is kept */
    BOOL  halfUnit;          /* UTF-16: one byte of the next unit read */
    BYTE  firstByte;
    BOOL  inAddOns;
} LIST_READER;

static WCHAR *SkipBlanks(WCHAR *text)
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
    BOOL cut = reader->cut;

    if (reader->form == TEXT_UTF16LE || reader->form == TEXT_UTF16BE)
        memcpy(line, reader->units, reader->kept * sizeof(WCHAR));
    else if (reader->kept > 0)
        n = MultiByteToWideChar(reader->form == TEXT_UTF8 ? CP_UTF8 : CP_ACP, 0, (const char *)reader->bytes,
                                (int)reader->kept, line, LINE_KEPT);
    line[n > 0 ? n : 0] = L'\0';
    reader->kept = 0;
    reader->cut = FALSE;

    WCHAR *start = SkipBlanks(line);
    if (*start == L'[') {
        WCHAR *end = wcschr(start, L']');
        if (end != NULL) {
            start = SkipBlanks(start + 1);
            SIZE_T length = TrimmedLength(start, end);
            reader->inAddOns = length == 6 && _wcsnicmp(start, L"" FM_PROFILE_ADDONS, 6) == 0;
        }
        return;
    }
    if (!reader->inAddOns || *start == L';')
        return;
    WCHAR *equals = wcschr(start, L'=');
    SIZE_T keyLength = TrimmedLength(start, equals != NULL ? equals : start + wcslen(start));
    WCHAR *value = NULL;
    if (equals != NULL && !cut) {
        value = SkipBlanks(equals + 1);
        SIZE_T length = TrimmedLength(value, value + wcslen(value));
        if (length >= 2 && value[0] == L'"' && value[length - 1] == L'"') {
            value++;
            length -= 2;
        }
        value[length] = L'\0';
        if (length >= MAX_PATH)
            value = NULL;
    }
    if (keyLength > 0 && IsOwnEntry(reader->own, start, keyLength, value))
        NoteKey(reader->keys, start, keyLength);
}

static void Keep(LIST_READER *reader, BYTE byte, WCHAR unit, BOOL wide)
{
    if (reader->kept >= LINE_KEPT) {
        reader->cut = TRUE;
    } else if (wide) {
        reader->units[reader->kept++] = unit;
    } else {
        reader->bytes[reader->kept++] = byte;
    }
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
            else
                Keep(reader, 0, unit, TRUE);
        } else if (piece[i] == '\r' || piece[i] == '\n') {
            ReadLine(reader);
        } else {
            Keep(reader, piece[i], 0, FALSE);
        }
    }
}

/* Reads the open file whole into keys; a file too large or that cannot be
   read to the end counts as listing "Zolvane". */
static void FileFindsKeys(HANDLE handle, const OWN_FILE *own, KEY_LIST *keys)
{
    LIST_READER reader;
    BYTE piece[4096];
    DWORD length = 0, total = 0;

    memset(&reader, 0, sizeof reader);
    reader.own = own;
    reader.keys = keys;
    reader.form = TEXT_ANSI;
    for (;;) {
        if (!ReadFile(handle, piece, sizeof piece, &length, NULL)) {
            NoteKey(keys, L"Zolvane", 7);
            return;
        }
        if (length == 0)
            break;
        ReadPiece(&reader, piece, length, total == 0);
        total += length;
        if (total > MOST_LIST_BYTES) {
            NoteKey(keys, L"Zolvane", 7);
            return;
        }
    }
    ReadLine(&reader); /* the last line, without a line end */
}

void FindOwnKeys(const WCHAR *file, const OWN_FILE *own, KEY_LIST *keys)
{
    WCHAR longPath[PROFILE_FILE_BUFFER + 4];

    ClearKeys(keys);
    wcscpy(longPath, L"\\\\?\\");
    wcscat(longPath, file);
    HANDLE handle = CreateFileW(file[0] == L'\\' ? file : longPath, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND)
            NoteKey(keys, L"Zolvane", 7);
        return;
    }
    if (wcslen(file) < MAX_PATH)
        ProfileFunctionsFindKeys(file, own, keys);
    else
        FileFindsKeys(handle, own, keys);
    CloseHandle(handle);
}
