/*
 * What the files of the hand-off share: the selection's names
 * (selection.cpp), the list file (listfile.cpp), the user's virtual store
 * (virtualstore.cpp) and the editor's start (editor.cpp). HexEditSelection
 * (handoff.cpp) puts them together.
 */
#ifndef ZVFMGR_HANDOFF_H
#define ZVFMGR_HANDOFF_H

#include "../extension/zvfmgr.h"

#define HANDOFF_FILE    L"zv.ini"
#define HANDOFF_SECTION L"OpenThis"

/* The most items one hand-off takes: what the merged section can hold
   without any size overflowing on 32 bits. */
#define MOST_ITEMS 0x400000u

/* --- The selection's names (selection.cpp) ---------------------------------- */

typedef enum {
    ITEM_NAMED,   /* name holds what the editor opens */
    ITEM_UNNAMED, /* no name the editor can open; shown holds the host's */
    ITEM_ABSENT   /* the host filled in nothing at all */
} ITEM_KIND;

/* An item's name as the warning shows it: at most 259 characters, and "…"
   after them for a name that the host's record holds without its end. */
#define SHOWN_LENGTH (MAX_PATH + 1)

/* Item index of the selection, asked in its wide long-name form first and
   in its ANSI long-name form when the host does not fill that in. */
ITEM_KIND GetItemName(HWND hwnd, UINT index, char name[MAX_PATH], WCHAR shown[SHOWN_LENGTH]);

/* The items left out of a hand-off: how many, and the text of the warning
   that names the first few of them. */
#define MOST_NAMES_SHOWN 10
typedef struct {
    UINT   count;
    SIZE_T length;
    WCHAR  text[160 + MOST_NAMES_SHOWN * SHOWN_LENGTH + 40];
} LEFT_OUT;

void ClearLeftOut(LEFT_OUT *leftOut);
void NoteLeftOut(LEFT_OUT *leftOut, const WCHAR *shown);
void ShowLeftOut(HWND hwnd, LEFT_OUT *leftOut); /* when any was left out */

/* --- The user's virtual store (virtualstore.cpp) ---------------------------- */

/* TRUE when this process is not virtualized although its token is of the
   kind that would be: its writes to the Windows directory fail where a
   virtualized program's would land in the virtual store. */
BOOL IsVirtualizedUser(void);

/* The virtual store's copy of name in the Windows directory:
   %LOCALAPPDATA%\VirtualStore\<Windows directory without its drive>\name.
   makeFolders creates the folders on the way. FALSE when there is none. */
BOOL GetVirtualStorePath(const WCHAR *name, WCHAR path[MAX_PATH], BOOL makeFolders);

/* --- The list file (listfile.cpp) -------------------------------------------- */

/* The file a hand-off goes to: zv.ini of the Windows directory, named to
   the profile functions by its bare name, or the virtual store's copy. A
   list in the Windows directory's file also goes to the virtual store's
   copy, when there is one that a virtualized editor reads in its place. */
typedef struct {
    BOOL  inVirtualStore;
    WCHAR path[MAX_PATH];      /* its full path; empty when the Windows directory cannot be had */
    WCHAR storeCopy[MAX_PATH]; /* the virtual store's copy, written as well; empty when none */
} LIST_FILE;

typedef enum {
    LIST_WRITTEN,       /* file holds this hand-off */
    LIST_NOTHING,       /* no item had a name the editor can open */
    LIST_FAILED         /* the write was refused; error says why */
} LIST_RESULT;

/* Writes the names of the count selected items into the list file; the
   items without an openable name go into leftOut. When the write is
   refused, file names the file that refused it. */
LIST_RESULT WriteList(HWND hwnd, UINT count, LEFT_OUT *leftOut, LIST_FILE *file, DWORD *error);

/* After a failed start: takes this hand-off out of the files again. */
void RemoveList(const LIST_FILE *file);

/* --- The editor's start (editor.cpp) ------------------------------------------ */

typedef enum {
    EDITOR_FOUND,         /* command starts the editor */
    EDITOR_MISSING,       /* no Path */
    EDITOR_TOO_LONG,      /* a Path longer than 259 characters */
    EDITOR_OTHER_PROGRAM, /* the Path would start program instead */
    EDITOR_NOT_FOUND      /* a program named without a full path, found in none
                             of the folders searched: command names the Path */
} EDITOR_RESULT;

/* The full name of a program found on the way WinExec searches. */
#define EDITOR_PROGRAM_BUFFER (2 * MAX_PATH)

/* The command that starts the editor on the list file: WIN.INI's [Zolvane]
   Path followed by " :INI:". A Path that holds a blank is quoted when it
   names the editor's file, or when no part of it names a file at all; a
   program named without a folder is started by the full name found, in
   quotes, and the arguments that follow it (editor.cpp). */
#define EDITOR_ARGUMENT ":INI:"
typedef struct {
    char path[MAX_PATH + 1]; /* the Path, as WIN.INI holds it */
    /* What WinExec is handed: room for a program's full name in quotes and
       the rest of the Path after it. */
    char command[EDITOR_PROGRAM_BUFFER + MAX_PATH + sizeof "\"\" " EDITOR_ARGUMENT];
    /* The program found, or for EDITOR_OTHER_PROGRAM the one in its place. */
    char program[EDITOR_PROGRAM_BUFFER];
} EDITOR_COMMAND;

EDITOR_RESULT GetEditorCommand(EDITOR_COMMAND *editor);

#endif
