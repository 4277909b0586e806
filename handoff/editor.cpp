/*
 * The editor's start: where the editor is, and the command line that tells
 * it to read the list file.
 *
 * The editor's location is the "Path" value of the "Zolvane" section of
 * WIN.INI, the command that starts it; " :INI:" is appended. A user whose
 * WIN.INI writes land in the virtual store may have it only there.
 *
 * WinExec takes an unquoted command line that holds blanks word by word:
 * it runs the first leading part, up to a blank, that names an existing
 * file, with ".exe" added to a name without an extension of its own. A
 * Path that names the editor's file is therefore quoted; for any other,
 * the program that WinExec would start is worked out the same way before
 * anything is started, and a Path that would start another program than
 * the one it names starts nothing.
 *
 * WinExec also looks for a program named without a folder in the current
 * directory, which File Manager sets to the folder of the window in which
 * the user last opened a file: a folder of downloads may hold a program of
 * the editor's name. So a program named without a folder ("zv.exe",
 * "zv.exe -x") is looked up here in the folders that the platform searches
 * but that one (File Manager's own folder, the system folders, the Windows
 * folder and the full paths of PATH), and started by the full name found,
 * in quotes, with the arguments that followed it. A name relative to a
 * folder or a drive ("tools\zv.exe", "\zv.exe", "C:zv.exe") would be
 * found only through the current directory: it starts nothing.
 */
#include "handoff.h"

#include <string.h>

/* One character more than a value may have, so that a longer one shows. */
#define PATH_BUFFER (MAX_PATH + 1)

/* The folders a program named without a folder is looked for in, as a list
   for SearchPathA: four of the system's and PATH, which the environment
   holds in at most 32,767 characters. */
#define SEARCH_LIST_BUFFER (4 * (MAX_PATH + 1) + 32767)

/* WIN.INI's Path; its length, or PATH_BUFFER - 1 when it is too long. */
static DWORD ReadPath(char path[PATH_BUFFER])
{
    WCHAR file[MAX_PATH], wide[PATH_BUFFER];
    DWORD length = GetProfileStringA("Zolvane", "Path", "", path, PATH_BUFFER);

    if (length != 0 || !IsVirtualizedUser() || !GetVirtualStorePath(L"win.ini", file, FALSE))
        return length;
    length = GetPrivateProfileStringW(L"Zolvane", L"Path", L"", wide, PATH_BUFFER, file);
    if (length == 0 || length >= MAX_PATH)
        return length;
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, path, PATH_BUFFER, NULL, NULL) == 0)
        return PATH_BUFFER - 1; /* longer in the ANSI code page than a path may be */
    return (DWORD)strlen(path);
}

static BOOL IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

static BOOL IsSlash(char c)
{
    return c == '\\' || c == '/';
}

/* A drive and its root folder, or a UNC path: a name that no current
   directory changes. */
static BOOL IsFullPath(const char *name)
{
    if (IsSlash(name[0]) && IsSlash(name[1]))
        return TRUE;
    return ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':' &&
           IsSlash(name[2]);
}

/* Whether a name holds a folder or a drive of its own. */
static BOOL HasFolder(const char *name)
{
    for (; *name != '\0'; name++)
        if (IsSlash(*name) || *name == ':')
            return TRUE;
    return FALSE;
}

/* Adds a folder to the search list, when it is a full path: a relative one
   ("." among them) means the current directory. */
static void AddFolder(char list[SEARCH_LIST_BUFFER], SIZE_T *used, const char *folder, SIZE_T length)
{
    /* "C:\" keeps its backslash, "C:\Windows\" loses it. */
    if (length > 3 && IsSlash(folder[length - 1]))
        length--;
    if (length < 2 || length >= MAX_PATH || !IsFullPath(folder) || *used + length + 2 > SEARCH_LIST_BUFFER)
        return;
    if (*used > 0)
        list[(*used)++] = ';';
    memcpy(list + *used, folder, length);
    *used += length;
    list[*used] = '\0';
}

/* Where WinExec looks for a program named without a folder, in its order,
   less the current directory: the folder of the program that loaded this
   module (File Manager's), the system folder, the 16-bit system folder,
   the Windows folder and the folders of PATH. */
static void GetSearchList(char list[SEARCH_LIST_BUFFER])
{
    char folder[MAX_PATH + sizeof "\\System"], variable[32767];
    SIZE_T used = 0;
    DWORD length = GetModuleFileNameA(NULL, folder, MAX_PATH);

    list[0] = '\0';
    if (length < MAX_PATH) {
        while (length > 0 && !IsSlash(folder[length - 1]))
            length--;
        AddFolder(list, &used, folder, length);
    }
    length = GetSystemDirectoryA(folder, MAX_PATH);
    if (length < MAX_PATH)
        AddFolder(list, &used, folder, length);
    length = GetWindowsDirectoryA(folder, MAX_PATH);
    if (length < MAX_PATH && length > 0) {
        strcpy(folder + length, IsSlash(folder[length - 1]) ? "System" : "\\System");
        AddFolder(list, &used, folder, strlen(folder));
        AddFolder(list, &used, folder, length);
    }
    length = GetEnvironmentVariableA("PATH", variable, sizeof variable);
    if (length == 0 || length >= sizeof variable)
        return;
    for (char *entry = variable, *end; *entry != '\0'; entry = *end != '\0' ? end + 1 : end) {
        for (end = entry; *end != '\0' && *end != ';'; end++)
            ;
        SIZE_T entryLength = (SIZE_T)(end - entry);
        /* A folder in quotes, as PATH may hold one with blanks. */
        if (entryLength >= 2 && entry[0] == '"' && entry[entryLength - 1] == '"')
            AddFolder(list, &used, entry + 1, entryLength - 2);
        else
            AddFolder(list, &used, entry, entryLength);
    }
}

/* Whether the last part of a name has an extension of its own. */
static BOOL HasExtension(const char *name)
{
    BOOL dot = FALSE;

    for (; *name != '\0'; name++) {
        if (*name == '.')
            dot = TRUE;
        else if (*name == '\\' || *name == '/' || *name == ':')
            dot = FALSE;
    }
    return dot;
}

/* Whether name, looked for where WinExec looks for a program (a full path
   where it points, a bare name in the folders of search), is an existing
   file; program then holds its full name. */
static BOOL FindFile(const char *search, const char *name, const char *extension,
                     char program[EDITOR_PROGRAM_BUFFER])
{
    DWORD length = SearchPathA(search, name, extension, EDITOR_PROGRAM_BUFFER, program, NULL);

    if (length == 0)
        return FALSE;
    if (length >= EDITOR_PROGRAM_BUFFER) {
        /* A bare name is started by its full name, which does not fit. */
        if (search != NULL)
            return FALSE;
        /* Found, under a full name too long to show: shown as written. */
        strcpy(program, name);
        if (extension != NULL)
            strcat(program, extension);
        return TRUE;
    }
    DWORD attributes = GetFileAttributesA(program);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

/* The program that WinExec would start for a name: the file as named when
   it has an extension; else the name with ".exe" added, or a file of that
   very name without an extension. A bare name is looked for in the folders
   of search; a name relative to a folder or a drive is looked for nowhere. */
static BOOL FindProgram(const char *search, const char *name, char program[EDITOR_PROGRAM_BUFFER])
{
    const char *folders = NULL;

    if (!IsFullPath(name)) {
        if (HasFolder(name))
            return FALSE;
        folders = search;
    }
    if (HasExtension(name))
        return FindFile(folders, name, NULL, program);
    return FindFile(folders, name, ".exe", program) || FindFile(folders, name, NULL, program);
}

typedef enum {
    START_QUOTED,    /* the whole value names the program: quoted */
    START_AS_IT_IS,  /* a program with arguments, or a value in quotes of its own */
    START_FOUND,     /* a program named without a folder: its full name, quoted, then the rest */
    START_OTHER,     /* a leading part names another program */
    START_NOWHERE    /* a program named without a full path, and found nowhere */
} START_FORM;

/* How the value is to be started; for START_OTHER and START_FOUND, program
   names the program, and for START_FOUND, the value goes on from end. */
static START_FORM StartForm(const char *path, const char *search, char program[EDITOR_PROGRAM_BUFFER],
                            SIZE_T *end)
{
    char part[PATH_BUFFER];
    SIZE_T length = strlen(path);

    if (path[0] == '"') {
        /* The program is what the quotes hold (the rest of the value when
           they are not closed). */
        const char *close = strchr(path + 1, '"');
        SIZE_T partLength = close != NULL ? (SIZE_T)(close - path) - 1 : length - 1;
        memcpy(part, path + 1, partLength);
        part[partLength] = '\0';
        if (IsFullPath(part))
            return START_AS_IT_IS;
        *end = close != NULL ? partLength + 2 : length;
        return FindProgram(search, part, program) ? START_FOUND : START_NOWHERE;
    }
    BOOL full = IsFullPath(path);
    BOOL blank = FALSE;
    for (SIZE_T i = 0; i < length; i++)
        blank = blank || IsBlank(path[i]);
    /* A full path without a blank: there is nothing to mistake. */
    if (full && !blank)
        return START_AS_IT_IS;
    /* The whole value names a file: quoted, that file runs, whatever a
       part of it names. */
    *end = length;
    if (FindProgram(search, path, program))
        return full ? START_QUOTED : START_FOUND;
    for (SIZE_T at = 1; at < length; at++) {
        if (!IsBlank(path[at]) || IsBlank(path[at - 1]))
            continue; /* not the end of a part, or the second of two blanks */
        memcpy(part, path, at);
        part[at] = '\0';
        if (!FindProgram(search, part, program))
            continue;
        /* A program with arguments, as "C:\Tools\zv.exe /r" is; but a part
           that WinExec completes with ".exe", or a file without an
           extension, is not what the value names: "C:\Program" of
           "C:\Program Files\...". */
        if (!HasExtension(part))
            return START_OTHER;
        *end = at;
        return full ? START_AS_IT_IS : START_FOUND;
    }
    /* Nothing of it exists. A full path is quoted whole: the start fails,
       and the error names the editor that is missing. */
    return full ? START_QUOTED : START_NOWHERE;
}

EDITOR_RESULT GetEditorCommand(EDITOR_COMMAND *editor)
{
    char search[SEARCH_LIST_BUFFER];
    SIZE_T end = 0;
    DWORD length = ReadPath(editor->path);

    editor->program[0] = '\0';
    if (length == 0)
        return EDITOR_MISSING;
    /* Cut, the value could name another program. */
    if (length >= MAX_PATH)
        return EDITOR_TOO_LONG;

    GetSearchList(search);
    switch (StartForm(editor->path, search, editor->program, &end)) {
    case START_OTHER:
        return EDITOR_OTHER_PROGRAM;
    case START_NOWHERE:
        strcpy(editor->command, editor->path);
        strcat(editor->command, " " EDITOR_ARGUMENT);
        return EDITOR_NOT_FOUND;
    case START_QUOTED:
        strcpy(editor->command, "\"");
        strcat(editor->command, editor->path);
        strcat(editor->command, "\" " EDITOR_ARGUMENT);
        break;
    case START_FOUND:
        strcpy(editor->command, "\"");
        strcat(editor->command, editor->program);
        strcat(editor->command, "\"");
        strcat(editor->command, editor->path + end);
        strcat(editor->command, " " EDITOR_ARGUMENT);
        break;
    case START_AS_IT_IS:
        strcpy(editor->command, editor->path);
        strcat(editor->command, " " EDITOR_ARGUMENT);
        break;
    }
    return EDITOR_FOUND;
}
