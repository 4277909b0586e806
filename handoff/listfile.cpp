/*
 * The list file: the "OpenThis" section of zv.ini, which tells the editor
 * what to open.
 *
 * It holds "Count" = n, then "0" .. "n-1" = the names, keys counting up
 * without gaps over the items that have a name the editor can open. The
 * section is not cleared first, so keys of an earlier, larger hand-off
 * stay; "Count" says how many are current. The file is named to the
 * profile functions by its bare name, so it lives in the Windows directory;
 * a user who may not write there but whose token is virtualization's case
 * gets it in the virtual store instead, where the editor looks for it. Once
 * the virtual store holds a copy of the file, such a user's editor reads
 * that copy even when the Windows directory takes the list again, so the
 * copy gets the same list as well.
 *
 * The section is written in one go: the existing section is read whole,
 * "Count" and the item keys are merged into it just as one profile write
 * per key would leave them, and the result is written back once. A key
 * that exists, matched as the profile functions match keys (the whole
 * name, ignoring case; the first of duplicates), keeps its place and its
 * spelling and takes the new value; new keys are appended in the order
 * "Count", "0", "1" ...; every other line stays, and a line without "="
 * gains one. The wide section functions carry the other lines through as
 * they are, in a file of any encoding.
 *
 * Its working storage grows with the selection, so unlike the rest of the
 * module it comes from the process heap, and it is freed before the
 * handler returns. When it cannot be had, one profile write per key does
 * the same, at a cost that grows with the square of the count: the names
 * are counted in one pass over the selection and written in a second, and
 * "Count" is written again at the end when the host's answers changed in
 * between, so that it always says how many keys were written.
 */
#include "handoff.h"

#include <string.h>
#include <wchar.h>

#define LONGEST_NUMBER 10 /* digits of a 32-bit unsigned number */

/* The section read is kept below 1 GB, so that no size overflows 32 bits. */
#define LONGEST_SECTION_READ 0x20000000u /* characters */

typedef enum {
    WRITE_DONE,
    WRITE_NO_STORAGE,
    WRITE_REFUSED,     /* by the file itself */
    WRITE_COPY_REFUSED /* by its virtual store copy */
} WRITE_RESULT;

/* The name under which the profile functions find the file. */
static const WCHAR *ProfileName(const LIST_FILE *file)
{
    return file->inVirtualStore ? file->path : HANDOFF_FILE;
}

/* The virtual store copy of file, as a list file of its own. */
static void StoreCopyOf(const LIST_FILE *file, LIST_FILE *copy)
{
    copy->inVirtualStore = TRUE;
    wcscpy(copy->path, file->storeCopy);
    copy->storeCopy[0] = L'\0';
}

/* --- The names, collected once ---------------------------------------------- */

typedef struct {
    HANDLE heap;
    char  *text;  /* the names, each with its NUL, one after the other */
    SIZE_T used, size;
    DWORD *start; /* where each name begins in text */
    UINT   count;
} NAMES;

static void FreeNames(NAMES *names)
{
    if (names->text != NULL)
        HeapFree(names->heap, 0, names->text);
    if (names->start != NULL)
        HeapFree(names->heap, 0, names->start);
    names->text = NULL;
    names->start = NULL;
}

/* Asks File Manager for every item once and keeps the names the editor can
   open; FALSE when the storage for them cannot be had. */
static BOOL CollectNames(HWND hwnd, UINT count, NAMES *names, LEFT_OUT *leftOut)
{
    char name[MAX_PATH];
    WCHAR shown[SHOWN_LENGTH];
    SIZE_T longest = (SIZE_T)count * MAX_PATH; /* at most 1.1 GB */

    names->heap = GetProcessHeap();
    names->used = 0;
    names->count = 0;
    names->size = longest < 65536 ? longest : 65536;
    names->start = (DWORD *)HeapAlloc(names->heap, 0, (SIZE_T)count * sizeof(DWORD));
    names->text = (char *)HeapAlloc(names->heap, 0, names->size);
    if (names->start == NULL || names->text == NULL)
        return FALSE;
    for (UINT i = 0; i < count; i++) {
        switch (GetItemName(hwnd, i, name, shown)) {
        case ITEM_NAMED: {
            SIZE_T length = strlen(name) + 1;
            if (names->used + length > names->size) {
                SIZE_T size = names->size * 2 < longest ? names->size * 2 : longest;
                char *text = (char *)HeapReAlloc(names->heap, 0, names->text, size);
                if (text == NULL)
                    return FALSE;
                names->text = text;
                names->size = size;
            }
            memcpy(names->text + names->used, name, length);
            names->start[names->count++] = (DWORD)names->used;
            names->used += length;
            break;
        }
        case ITEM_UNNAMED:
            NoteLeftOut(leftOut, shown);
            break;
        case ITEM_ABSENT: /* no name at all: nothing to hand over or to name */
            break;
        }
    }
    return TRUE;
}

/* The same count without storage, for the per-key writes; leftOut gets
   what this pass leaves out, which is shown when nothing is written. */
static UINT CountNames(HWND hwnd, UINT count, LEFT_OUT *leftOut)
{
    char name[MAX_PATH];
    WCHAR shown[SHOWN_LENGTH];
    UINT named = 0;

    for (UINT i = 0; i < count; i++) {
        ITEM_KIND kind = GetItemName(hwnd, i, name, shown);
        if (kind == ITEM_NAMED)
            named++;
        else if (kind == ITEM_UNNAMED)
            NoteLeftOut(leftOut, shown);
    }
    return named;
}

/* --- Writing, and what a refused write leaves ----------------------------- */

static WRITE_RESULT Refused(const LIST_FILE *file, DWORD *error)
{
    *error = GetLastError();
    if (*error == ERROR_SUCCESS)
        *error = ERROR_WRITE_FAULT;
    /* The platform may keep the unwritten change in its cache of the file:
       drop it, so that nothing written later carries it to disk. */
    WritePrivateProfileStringW(NULL, NULL, NULL, ProfileName(file));
    return WRITE_REFUSED;
}

/* --- The merged section ------------------------------------------------------- */

/* The merged section being built: counted only, while out is NULL. */
typedef struct {
    WCHAR *out;
    SIZE_T size;
} SECTION_WRITER;

static void Put(SECTION_WRITER *writer, const WCHAR *text, SIZE_T length)
{
    if (writer->out != NULL)
        memcpy(writer->out + writer->size, text, length * sizeof(WCHAR));
    writer->size += length;
}

/* key=value and its NUL; value is wide, or the ANSI name when name is set.
   While counting, a name stands at one character per byte, its longest. */
static void PutEntry(SECTION_WRITER *writer, const WCHAR *key, SIZE_T keyLength, const WCHAR *value, const char *name)
{
    Put(writer, key, keyLength);
    Put(writer, L"=", 1);
    if (name == NULL) {
        Put(writer, value, wcslen(value));
    } else if (writer->out == NULL) {
        writer->size += strlen(name);
    } else {
        int n = MultiByteToWideChar(CP_ACP, 0, name, -1, writer->out + writer->size, MAX_PATH);
        if (n > 0)
            writer->size += (SIZE_T)n - 1;
    }
    Put(writer, L"", 1);
}

/* The number that a key names when it is "0" or a decimal number without
   leading zeros below count; FALSE for every other key. */
static BOOL KeyNumber(const WCHAR *key, SIZE_T length, UINT count, UINT *number)
{
    ULONGLONG value = 0;

    if (length == 0 || length > LONGEST_NUMBER || (key[0] == L'0' && length > 1))
        return FALSE;
    for (SIZE_T i = 0; i < length; i++) {
        if (key[i] < L'0' || key[i] > L'9')
            return FALSE;
        value = value * 10 + (ULONGLONG)(key[i] - L'0');
    }
    if (value >= count)
        return FALSE;
    *number = (UINT)value;
    return TRUE;
}

#define NAME_OF(names, i) ((names)->text + (names)->start[i])

/* One pass over the existing section; seen marks the item keys that it
   already holds. */
static void MergeSection(const NAMES *names, const WCHAR *existing, BYTE *seen, SECTION_WRITER *writer)
{
    WCHAR countText[16], number[16];
    BOOL countSeen = FALSE;
    UINT count = names->count, i;

    _ultow(count, countText, 10);
    memset(seen, 0, count / 8 + 1);
    for (const WCHAR *line = existing; *line != L'\0'; line += wcslen(line) + 1) {
        SIZE_T lineLength = wcslen(line);
        const WCHAR *equals = wcschr(line, L'=');
        SIZE_T keyLength = equals != NULL ? (SIZE_T)(equals - line) : lineLength;

        if (!countSeen && keyLength == 5 && _wcsnicmp(line, L"Count", 5) == 0) {
            countSeen = TRUE;
            PutEntry(writer, line, keyLength, countText, NULL);
        } else if (KeyNumber(line, keyLength, count, &i) && !(seen[i / 8] & (1 << (i % 8)))) {
            seen[i / 8] |= (BYTE)(1 << (i % 8));
            PutEntry(writer, line, keyLength, NULL, NAME_OF(names, i));
        } else if (equals == NULL) {
            /* A line without "=" is a key without a value to the profile
               functions, but a section write drops it: it is written as a
               key with an empty value, which reads back the same. */
            PutEntry(writer, line, lineLength, L"", NULL);
        } else {
            Put(writer, line, lineLength + 1);
        }
    }
    if (!countSeen)
        PutEntry(writer, L"Count", 5, countText, NULL);
    for (i = 0; i < count; i++) {
        if (seen[i / 8] & (1 << (i % 8)))
            continue;
        _ultow(i, number, 10);
        PutEntry(writer, number, wcslen(number), NULL, NAME_OF(names, i));
    }
    Put(writer, L"", 1); /* the section ends with an empty string */
}

/* Reads the existing section whole, into a buffer sized from the file and
   grown until the section fits. NULL when the storage cannot be had. */
static WCHAR *ReadSection(HANDLE heap, const LIST_FILE *file)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    SIZE_T size = 4096;

    /* The section, in characters with a NUL for each line end, is no
       longer than the file is in bytes. */
    if (GetFileAttributesExW(file->path, GetFileExInfoStandard, &data) && data.nFileSizeHigh == 0 &&
        data.nFileSizeLow < LONGEST_SECTION_READ)
        size += data.nFileSizeLow;
    for (;;) {
        WCHAR *buffer = (WCHAR *)HeapAlloc(heap, 0, size * sizeof(WCHAR));
        if (buffer == NULL)
            return NULL;
        DWORD length = GetPrivateProfileSectionW(HANDOFF_SECTION, buffer, (DWORD)size, ProfileName(file));
        if (length < size - 2)
            return buffer;
        HeapFree(heap, 0, buffer);
        if (size >= LONGEST_SECTION_READ)
            return NULL;
        size *= 2;
    }
}

static WRITE_RESULT WriteMerged(const NAMES *names, const LIST_FILE *file, DWORD *error)
{
    HANDLE heap = names->heap;
    SECTION_WRITER writer = {NULL, 0};
    WRITE_RESULT result = WRITE_NO_STORAGE;

    BYTE *seen = (BYTE *)HeapAlloc(heap, 0, names->count / 8 + 1);
    WCHAR *existing = seen != NULL ? ReadSection(heap, file) : NULL;
    if (existing != NULL) {
        MergeSection(names, existing, seen, &writer); /* sizes it */
        writer.out = (WCHAR *)HeapAlloc(heap, 0, writer.size * sizeof(WCHAR));
        if (writer.out != NULL) {
            writer.size = 0;
            MergeSection(names, existing, seen, &writer);
            if (WritePrivateProfileSectionW(HANDOFF_SECTION, writer.out, ProfileName(file)))
                result = WRITE_DONE;
            else
                result = Refused(file, error);
            HeapFree(heap, 0, writer.out);
        }
        HeapFree(heap, 0, existing);
    }
    if (seen != NULL)
        HeapFree(heap, 0, seen);
    return result;
}

/* --- One write per key -------------------------------------------------------- */

/* key = value into the file, and into its store copy when there is one. */
static WRITE_RESULT PutKey(const LIST_FILE *file, const LIST_FILE *copy, const WCHAR *key, const WCHAR *value,
                           DWORD *error)
{
    if (!WritePrivateProfileStringW(HANDOFF_SECTION, key, value, ProfileName(file)))
        return Refused(file, error);
    if (copy != NULL && !WritePrivateProfileStringW(HANDOFF_SECTION, key, value, ProfileName(copy))) {
        Refused(copy, error);
        return WRITE_COPY_REFUSED;
    }
    return WRITE_DONE;
}

/* One pass over the selection, which writes the names as it meets them and
   notes in leftOut what it leaves out. named is what the pass before
   counted: it goes first, so that a new "Count" stands before the items. */
static WRITE_RESULT WritePerKey(HWND hwnd, UINT count, UINT named, const LIST_FILE *file, LEFT_OUT *leftOut,
                                DWORD *error)
{
    WCHAR number[16], value[MAX_PATH], shown[SHOWN_LENGTH];
    char name[MAX_PATH];
    LIST_FILE copy;
    const LIST_FILE *withCopy = NULL;
    UINT key = 0;

    if (file->storeCopy[0] != L'\0') {
        StoreCopyOf(file, &copy);
        withCopy = &copy;
    }
    ClearLeftOut(leftOut);
    _ultow(named, number, 10);
    WRITE_RESULT written = PutKey(file, withCopy, L"Count", number, error);
    for (UINT i = 0; i < count && written == WRITE_DONE; i++) {
        switch (GetItemName(hwnd, i, name, shown)) {
        case ITEM_NAMED:
            if (MultiByteToWideChar(CP_ACP, 0, name, -1, value, MAX_PATH) == 0)
                value[0] = L'\0';
            _ultow(key++, number, 10);
            written = PutKey(file, withCopy, number, value, error);
            break;
        case ITEM_UNNAMED:
            NoteLeftOut(leftOut, shown);
            break;
        case ITEM_ABSENT:
            break;
        }
    }
    /* The host answered otherwise than when the names were counted. */
    if (written == WRITE_DONE && key != named) {
        _ultow(key, number, 10);
        written = PutKey(file, withCopy, L"Count", number, error);
    }
    return written;
}

/* --- Where the list goes -------------------------------------------------------- */

static void UseWindowsDirectory(LIST_FILE *file)
{
    UINT length = GetWindowsDirectoryW(file->path, MAX_PATH);

    file->inVirtualStore = FALSE;
    file->storeCopy[0] = L'\0';
    if (length == 0 || length + wcslen(L"\\" HANDOFF_FILE) >= MAX_PATH)
        file->path[0] = L'\0';
    else
        wcscat(file->path, L"\\" HANDOFF_FILE);
}

/* The virtual store's copy of the Windows directory's file, for a user
   whose token is virtualization's case, when something of that name is
   there: a virtualized editor reads it in place of the other. (Not a file,
   it refuses the write, which is then shown.) */
static void UseStoreCopy(LIST_FILE *file)
{
    if (!IsVirtualizedUser() || !GetVirtualStorePath(HANDOFF_FILE, file->storeCopy, FALSE) ||
        GetFileAttributesW(file->storeCopy) == INVALID_FILE_ATTRIBUTES)
        file->storeCopy[0] = L'\0';
}

/* The virtual store's file, for a user whose writes to the Windows
   directory a virtualized editor would not see either. */
static BOOL UseVirtualStore(LIST_FILE *file)
{
    WCHAR path[MAX_PATH];

    if (!IsVirtualizedUser() || !GetVirtualStorePath(HANDOFF_FILE, path, TRUE))
        return FALSE;
    file->inVirtualStore = TRUE;
    wcscpy(file->path, path);
    file->storeCopy[0] = L'\0';
    return TRUE;
}

/* The list into file, and into its store copy when it has one. */
static WRITE_RESULT WriteFiles(HWND hwnd, UINT count, UINT named, const NAMES *names, LIST_FILE *file,
                               LEFT_OUT *leftOut, DWORD *error)
{
    LIST_FILE copy;
    WRITE_RESULT written = WRITE_NO_STORAGE;

    if (names->text != NULL) {
        written = WriteMerged(names, file, error);
        if (written == WRITE_DONE && file->storeCopy[0] != L'\0') {
            StoreCopyOf(file, &copy);
            written = WriteMerged(names, &copy, error);
            if (written == WRITE_REFUSED)
                written = WRITE_COPY_REFUSED;
        }
    }
    /* Without storage for either merge, both files are written key by
       key, in the same pass. */
    if (written == WRITE_NO_STORAGE)
        written = WritePerKey(hwnd, count, named, file, leftOut, error);
    return written;
}

LIST_RESULT WriteList(HWND hwnd, UINT count, LEFT_OUT *leftOut, LIST_FILE *file, DWORD *error)
{
    NAMES names = {NULL, NULL, 0, 0, NULL, 0};
    LIST_RESULT result = LIST_FAILED;
    LIST_FILE copy;
    UINT named;

    ClearLeftOut(leftOut);
    if (CollectNames(hwnd, count, &names, leftOut)) {
        named = names.count;
    } else {
        FreeNames(&names);
        ClearLeftOut(leftOut);
        named = CountNames(hwnd, count, leftOut);
    }
    if (named == 0) {
        FreeNames(&names);
        return LIST_NOTHING;
    }

    UseWindowsDirectory(file);
    UseStoreCopy(file);
    for (int attempt = 0;; attempt++) {
        WRITE_RESULT written = WriteFiles(hwnd, count, named, &names, file, leftOut, error);
        if (written == WRITE_DONE) {
            result = LIST_WRITTEN;
            break;
        }
        if (written == WRITE_COPY_REFUSED) {
            StoreCopyOf(file, &copy); /* the file named in the warning */
            *file = copy;
            break;
        }
        if (attempt > 0 || !UseVirtualStore(file))
            break;
    }
    FreeNames(&names);
    return result;
}

/* --- The clean-up after a failed start ------------------------------------------ */

/* TRUE when what is left of the file is at most a byte-order mark and
   white space. */
static BOOL HoldsNothing(const WCHAR *path)
{
    BYTE bytes[64];
    DWORD length = 0, i = 0;
    HANDLE handle = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);

    if (handle == INVALID_HANDLE_VALUE)
        return FALSE;
    BOOL read = ReadFile(handle, bytes, sizeof bytes, &length, NULL) && GetFileSize(handle, NULL) == length;
    CloseHandle(handle);
    if (!read || length == sizeof bytes)
        return FALSE;
    if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        i = 3;
    else if (length >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
        i = 2;
    for (; i < length; i++)
        if (bytes[i] != ' ' && bytes[i] != '\t' && bytes[i] != '\r' && bytes[i] != '\n' && bytes[i] != 0)
            return FALSE;
    return TRUE;
}

static void RemoveFrom(const LIST_FILE *file)
{
    /* The editor keeps other sections of its own in the file. */
    WritePrivateProfileStringW(HANDOFF_SECTION, NULL, NULL, ProfileName(file));
    WritePrivateProfileStringW(NULL, NULL, NULL, ProfileName(file)); /* to disk, now */
    if (file->path[0] != L'\0' && HoldsNothing(file->path))
        DeleteFileW(file->path);
}

void RemoveList(const LIST_FILE *file)
{
    LIST_FILE copy;

    RemoveFrom(file);
    if (file->storeCopy[0] != L'\0') {
        StoreCopyOf(file, &copy);
        RemoveFrom(&copy);
    }
}
