/*
 * The editor's start: where the editor is, and the command line that tells
 * it to read the list file.
 *
 * The editor's location is the "Path" value of the "Zolvane" section of
 * WIN.INI, the command that starts it; " :INI:" is appended. A user whose
 * WIN.INI writes land in the virtual store may have it only there.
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

/* Whether path followed by ending names a file that exists. */
static BOOL IsFile(const char *path, const char *ending)
{
    char name[PATH_BUFFER + sizeof ".exe"];

    strcpy(name, path);
    strcat(name, ending);
    DWORD attributes = GetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

EDITOR_RESULT GetEditorCommand(char command[MAX_PATH + sizeof "\"\" " EDITOR_ARGUMENT])
{
    char path[PATH_BUFFER];
    DWORD length = ReadPath(path);

    if (length == 0)
        return EDITOR_MISSING;
    /* Cut, the value could name another program. */
    if (length >= MAX_PATH)
        return EDITOR_TOO_LONG;

    /* A value that names the editor's file, and holds a space, is quoted,
       or WinExec would run the first program that a part of it names
       ("C:\Program.exe" for "C:\Program Files\..."). WinExec adds ".exe"
       to a name without one, so a value that names the file only with it
       added is the editor's file too. Any other value is a command of its
       own, with its arguments and quotes, and runs as it stands. */
    if (strchr(path, ' ') != NULL && (IsFile(path, "") || IsFile(path, ".exe"))) {
        strcpy(command, "\"");
        strcat(command, path);
        strcat(command, "\" " EDITOR_ARGUMENT);
    } else {
        strcpy(command, path);
        strcat(command, " " EDITOR_ARGUMENT);
    }
    return EDITOR_FOUND;
}
