/*
 * The stand-in for the Zolvane editor, for ARM64: started by the hand-off
 * with the argument ":INI:", it reads the names back from "zv.ini" with
 * the profile functions, as the editor does, and records what it received
 * in the file that ZV_EDITOR_RECORD names (or prints it when that is
 * unset), as the stand-in of the other builds does:
 *
 *   program <the path of this program>
 *   command <the whole command line>
 *   count <the "Count" value>
 *   <i> <the value of key i>          one line per i < count
 *
 * The record is written under another name and then renamed, so a reader
 * that sees it sees all of it.
 */
#include "arm64test.h"

#include <stdlib.h>
#include <string.h>

/* The longest record: the three heading lines and up to MOST_KEYS keys. */
#define MOST_KEYS 64
#define LINE 1100

static char record[(3 + MOST_KEYS) * LINE];

static void Append(const char *text)
{
    if (strlen(record) + strlen(text) < sizeof record)
        strcat(record, text);
}

int RunProgram(void)
{
    char program[MAX_PATH], value[1024], key[16], line[LINE];
    char target[MAX_PATH], partial[MAX_PATH + 8];

    GetModuleFileNameA(NULL, program, MAX_PATH);
    wsprintfA(line, "program %s\n", program);
    Append(line);
    /* wsprintfA writes at most 1024 characters: the command line goes as
       it is. */
    Append("command ");
    Append(GetCommandLineA());
    Append("\n");
    GetPrivateProfileStringA("OpenThis", "Count", "", value, sizeof value, "zv.ini");
    wsprintfA(line, "count %s\n", value);
    Append(line);
    unsigned long count = strtoul(value, NULL, 10);
    for (unsigned long i = 0; i < count && i < MOST_KEYS; i++) {
        wsprintfA(key, "%lu", i);
        GetPrivateProfileStringA("OpenThis", key, "", value, sizeof value, "zv.ini");
        wsprintfA(line, "%s %s\n", key, value);
        Append(line);
    }

    DWORD length = GetEnvironmentVariableA("ZV_EDITOR_RECORD", target, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        Out(record);
        return 0;
    }
    wsprintfA(partial, "%s.partial", target);
    HANDLE file = CreateFileA(partial, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    BOOL ok = WriteFile(file, record, (DWORD)strlen(record), &written, NULL) && written == strlen(record);
    CloseHandle(file);
    return ok && MoveFileExA(partial, target, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
