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

/* Whether the WINFILE.INI on disk still lists "Zolvane" in [AddOns], as
   File Manager will read it (listcheck.cpp). */
BOOL ProfileListHasKey(const WCHAR *file);

#endif
