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

/* One selected item's record, cleared first: an item File Manager leaves
   unfilled is handed over as an empty name, never as the previous item's. */
static void GetItem(HWND hwnd, UINT index, FMS_GETFILESEL *item)
{
    memset(item, 0, sizeof *item);
    SendMessageA(hwnd, FM_GETFILESEL, index, (LPARAM)item);
    item->szName[sizeof item->szName - 1] = '\0';
}

/* The path of zv.ini in the Windows directory, as the profile functions
   find the bare name; FALSE when the directory cannot be had. */
static BOOL GetHandOffPath(char file[MAX_PATH + sizeof "\\" HANDOFF_FILE])
{
    UINT length = GetWindowsDirectoryA(file, MAX_PATH);

    if (length == 0 || length >= MAX_PATH)
        return FALSE;
    strcat(file, "\\" HANDOFF_FILE);
    return TRUE;
}

/* Writes "Count" and one key per selected item, one profile write each.
   Each write rewrites the whole file, so this costs time in proportion to
   the square of the count; it serves when the merge below cannot have its
   working storage. */
static void WriteHandOffPerKey(HWND hwnd, UINT count)
{
    char number[16];
    FMS_GETFILESEL item;

    _ultoa(count, number, 10);
    WritePrivateProfileStringA(HANDOFF_SECTION, "Count", number, HANDOFF_FILE);
    for (UINT i = 0; i < count; i++) {
        GetItem(hwnd, i, &item);
        _ultoa(i, number, 10);
        WritePrivateProfileStringA(HANDOFF_SECTION, number, item.szName, HANDOFF_FILE);
    }
}

/* --- The hand-off as one section write --------------------------------------
   The existing "OpenThis" section is read whole, "Count" and the keys "0" ..
   "n-1" are merged into it just as the per-key writes would leave them, and
   the section is written back once:
   - an existing key, matched as the profile functions match keys (the whole
     name, ignoring case; the first of duplicates), keeps its place and its
     spelling and takes the new value;
   - a new key is appended, in the order "Count", "0", "1" ...;
   - every other line stays as it is; a line without "=" gains one.
   Its working storage grows with the selection, so unlike the rest of the
   module it comes from the process heap; it is freed before the handler
   returns. */

#define LONGEST_NAME (sizeof(((FMS_GETFILESEL *)0)->szName) - 1)
#define LONGEST_NUMBER 10 /* digits of a 32-bit unsigned number */

/* Sizes stay far from overflowing a 32-bit SIZE_T: the section read is kept
   below 2 GB, and 4,194,304 entries take at most 1.1 GB. Larger selections
   take the per-key writes. */
#define LONGEST_SECTION_READ 0x40000000u
#define MOST_MERGED_ITEMS    0x400000u

/* The merged section being built: counted only, while out is NULL. */
typedef struct {
    char  *out;
    SIZE_T size;
} SECTION_WRITER;

static void Put(SECTION_WRITER *writer, const char *text, SIZE_T length)
{
    if (writer->out != NULL)
        memcpy(writer->out + writer->size, text, length);
    writer->size += length;
}

/* key=value and its NUL. While counting, a value stands at its longest. */
static void PutEntry(SECTION_WRITER *writer, const char *key, SIZE_T keyLength, const char *value, SIZE_T longest)
{
    Put(writer, key, keyLength);
    Put(writer, "=", 1);
    if (writer->out != NULL)
        Put(writer, value, strlen(value));
    else
        writer->size += longest;
    Put(writer, "", 1);
}

/* The number that a key names when it is "0" or a decimal number without
   leading zeros below count; FALSE for every other key. */
static BOOL KeyNumber(const char *key, SIZE_T length, UINT count, UINT *number)
{
    ULONGLONG value = 0;

    if (length == 0 || length > LONGEST_NUMBER || (key[0] == '0' && length > 1))
        return FALSE;
    for (SIZE_T i = 0; i < length; i++) {
        if (key[i] < '0' || key[i] > '9')
            return FALSE;
        value = value * 10 + (ULONGLONG)(key[i] - '0');
    }
    if (value >= count)
        return FALSE;
    *number = (UINT)value;
    return TRUE;
}

/* One pass over the existing section; seen marks the item keys that it
   already holds. Names are asked for only while writing. */
static void MergeSection(HWND hwnd, UINT count, const char *existing, BYTE *seen, SECTION_WRITER *writer)
{
    char countText[16], number[16];
    FMS_GETFILESEL item;
    BOOL countSeen = FALSE;
    UINT i;

    _ultoa(count, countText, 10);
    memset(seen, 0, count / 8 + 1);
    for (const char *line = existing; *line != '\0'; line += strlen(line) + 1) {
        SIZE_T lineLength = strlen(line);
        const char *equals = strchr(line, '=');
        SIZE_T keyLength = equals != NULL ? (SIZE_T)(equals - line) : lineLength;

        if (!countSeen && keyLength == 5 && _strnicmp(line, "Count", 5) == 0) {
            countSeen = TRUE;
            PutEntry(writer, line, keyLength, countText, LONGEST_NUMBER);
        } else if (KeyNumber(line, keyLength, count, &i) && !(seen[i / 8] & (1 << (i % 8)))) {
            seen[i / 8] |= (BYTE)(1 << (i % 8));
            if (writer->out != NULL)
                GetItem(hwnd, i, &item);
            PutEntry(writer, line, keyLength, item.szName, LONGEST_NAME);
        } else if (equals == NULL) {
            /* A line without "=" is a key without a value to the profile
               functions, but a section write drops it: it is written as a
               key with an empty value, which reads back the same. */
            PutEntry(writer, line, lineLength, "", 0);
        } else {
            Put(writer, line, lineLength + 1);
        }
    }
    if (!countSeen)
        PutEntry(writer, "Count", 5, countText, LONGEST_NUMBER);
    for (i = 0; i < count; i++) {
        if (seen[i / 8] & (1 << (i % 8)))
            continue;
        _ultoa(i, number, 10);
        if (writer->out != NULL)
            GetItem(hwnd, i, &item);
        PutEntry(writer, number, strlen(number), item.szName, LONGEST_NAME);
    }
    Put(writer, "", 1); /* the section ends with an empty string */
}

/* Reads the existing section whole, into a buffer sized from the file and
   grown until the section fits. NULL when the storage cannot be had. */
static char *ReadSection(HANDLE heap)
{
    char file[MAX_PATH + sizeof "\\" HANDOFF_FILE];
    WIN32_FILE_ATTRIBUTE_DATA data;
    SIZE_T size = 4096;

    /* The section, with a NUL for each line end, is no longer than the file. */
    if (GetHandOffPath(file) && GetFileAttributesExA(file, GetFileExInfoStandard, &data) &&
        data.nFileSizeHigh == 0 && data.nFileSizeLow < LONGEST_SECTION_READ)
        size += data.nFileSizeLow;
    for (;;) {
        char *buffer = (char *)HeapAlloc(heap, 0, size);
        if (buffer == NULL)
            return NULL;
        DWORD length = GetPrivateProfileSectionA(HANDOFF_SECTION, buffer, (DWORD)size, HANDOFF_FILE);
        if (length < size - 2)
            return buffer;
        HeapFree(heap, 0, buffer);
        if (size >= LONGEST_SECTION_READ)
            return NULL;
        size *= 2;
    }
}

/* The merged hand-off; FALSE, having written nothing, when the working
   storage cannot be had, or the selection is too large for it. */
static BOOL WriteHandOffMerged(HWND hwnd, UINT count)
{
    HANDLE heap = GetProcessHeap();
    SECTION_WRITER writer = {NULL, 0};
    BOOL written = FALSE;

    if (count > MOST_MERGED_ITEMS)
        return FALSE;
    BYTE *seen = (BYTE *)HeapAlloc(heap, 0, count / 8 + 1);
    char *existing = seen != NULL ? ReadSection(heap) : NULL;
    if (existing != NULL) {
        MergeSection(hwnd, count, existing, seen, &writer); /* sizes it */
        writer.out = (char *)HeapAlloc(heap, 0, writer.size);
        if (writer.out != NULL) {
            writer.size = 0;
            MergeSection(hwnd, count, existing, seen, &writer);
            WritePrivateProfileSectionA(HANDOFF_SECTION, writer.out, HANDOFF_FILE);
            HeapFree(heap, 0, writer.out);
            written = TRUE;
        }
        HeapFree(heap, 0, existing);
    }
    if (seen != NULL)
        HeapFree(heap, 0, seen);
    return written;
}

/* After a failed start the editor will never read the file: remove it. */
static void RemoveHandOffFile(void)
{
    char file[MAX_PATH + sizeof "\\" HANDOFF_FILE];

    if (GetHandOffPath(file))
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

    if (!WriteHandOffMerged(hwnd, count))
        WriteHandOffPerKey(hwnd, count);

    if (WinExec(command, SW_SHOWNORMAL) >= 32)
        return;

    MessageBoxA(hwnd, command, "Error Loading Zolvane", MB_OK | MB_ICONWARNING);
    RemoveHandOffFile();
}
