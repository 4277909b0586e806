/* What the About box and the removal from File Manager share. */
#ifndef ZVFMGR_ABOUT_H
#define ZVFMGR_ABOUT_H

#include "../extension/zvfmgr.h"

/* A WINFILE.INI path: the longest folder the platform allows, File
   Manager's folder below it and the file's name. */
#define PROFILE_FILE_BUFFER (LONGEST_PATH + sizeof FM_PROFILE_FOLDER "\\" FM_PROFILE_NAME)

/* Takes the extension out of both File Managers' add-on lists, names to the
   user what stays, and asks File Manager to reload (removal.cpp). */
void RemoveFromFileManager(HWND hDlg);

/* --- The extension's own entries (ownentry.cpp) ------------------------------- */

/* This module's file, as the file system tells files apart. */
typedef struct {
    BOOL  known;
    DWORD volume, indexHigh, indexLow;
} OWN_FILE;

void GetOwnFile(OWN_FILE *own);

/* Whether a value names this module's file. */
BOOL NamesOwnFile(const OWN_FILE *own, const WCHAR *value);

/* Whether an add-on list's entry is this extension's own: the name
   "Zolvane", or a value that names this module's file. */
BOOL IsOwnEntry(const OWN_FILE *own, const WCHAR *name, SIZE_T nameLength, const WCHAR *value);

/* The names of a list's entries, as many as fit, with the count of all. */
#define KEY_NAMES_KEPT 2048
typedef struct {
    UINT   count;                 /* entries noted */
    UINT   kept;                  /* of them, named in names */
    SIZE_T used;
    WCHAR  names[KEY_NAMES_KEPT]; /* each with its NUL */
} KEY_LIST;

void ClearKeys(KEY_LIST *keys);
/* Notes an entry; one already named is not noted again. */
void NoteKey(KEY_LIST *keys, const WCHAR *name, SIZE_T length);
/* The next name kept after name, or the first for NULL; NULL after the last. */
const WCHAR *NextKey(const KEY_LIST *keys, const WCHAR *name);

/* --- What WINFILE.INI still lists (listcheck.cpp) ------------------------------ */

/* The entries of [AddOns] in the WINFILE.INI on disk that are this
   extension's own, as File Manager will read them. A file that cannot be
   read counts as listing "Zolvane". */
void FindOwnKeys(const WCHAR *file, const OWN_FILE *own, KEY_LIST *keys);

#endif
