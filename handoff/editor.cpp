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
 */
#include "handoff.h"

#include <string.h>

/* One character more than a value may have, so that a longer one shows. */
#define PATH_BUFFER (MAX_PATH + 1)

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

/* Whether name, searched for as WinExec searches for a program, is an
   existing file; program then holds its full name. */
static BOOL FindFile(const char *name, const char *extension, char program[EDITOR_PROGRAM_BUFFER])
{
    DWORD length = SearchPathA(NULL, name, extension, EDITOR_PROGRAM_BUFFER, program, NULL);

    if (length == 0)
        return FALSE;
    if (length >= EDITOR_PROGRAM_BUFFER) {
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
   very name without an extension. */
static BOOL FindProgram(const char *name, char program[EDITOR_PROGRAM_BUFFER])
{
    if (HasExtension(name))
        return FindFile(name, NULL, program);
    return FindFile(name, ".exe", program) || FindFile(name, NULL, program);
}

typedef enum {
    START_QUOTED,    /* the whole value names the program: quoted */
    START_AS_IT_IS,  /* a program with arguments, or a value in quotes of its own */
    START_OTHER      /* a leading part names another program */
} START_FORM;

/* How the value is to be started; for START_OTHER, program names the
   program that would run in its place. */
static START_FORM StartForm(const char *path, char program[EDITOR_PROGRAM_BUFFER])
{
    char part[PATH_BUFFER];
    SIZE_T length = strlen(path);

    if (path[0] == '"')
        return START_AS_IT_IS;
    /* The whole value names a file: quoted, that file runs, whatever a
       part of it names. */
    if (FindProgram(path, program))
        return START_QUOTED;
    for (SIZE_T end = 1; end < length; end++) {
        if (!IsBlank(path[end]) || IsBlank(path[end - 1]))
            continue; /* not the end of a part, or the second of two blanks */
        memcpy(part, path, end);
        part[end] = '\0';
        if (!FindProgram(part, program))
            continue;
        /* A program with arguments, as "C:\Tools\zv.exe /r" is; but a part
           that WinExec completes with ".exe", or a file without an
           extension, is not what the value names: "C:\Program" of
           "C:\Program Files\...". */
        return HasExtension(part) ? START_AS_IT_IS : START_OTHER;
    }
    /* Nothing of it exists: quoted whole, the start fails, and the error
       names the editor that is missing. */
    return START_QUOTED;
}

EDITOR_RESULT GetEditorCommand(EDITOR_COMMAND *editor)
{
    DWORD length = ReadPath(editor->path);

    editor->program[0] = '\0';
    if (length == 0)
        return EDITOR_MISSING;
    /* Cut, the value could name another program. */
    if (length >= MAX_PATH)
        return EDITOR_TOO_LONG;

    /* Without a blank there is nothing to mistake. */
    START_FORM form = strchr(editor->path, ' ') != NULL || strchr(editor->path, '\t') != NULL
                          ? StartForm(editor->path, editor->program)
                          : START_AS_IT_IS;
    switch (form) {
    case START_OTHER:
        return EDITOR_OTHER_PROGRAM;
    case START_QUOTED:
        strcpy(editor->command, "\"");
        strcat(editor->command, editor->path);
        strcat(editor->command, "\" " EDITOR_ARGUMENT);
        break;
    case START_AS_IT_IS:
        strcpy(editor->command, editor->path);
        strcat(editor->command, " " EDITOR_ARGUMENT);
        break;
    }
    return EDITOR_FOUND;
}
