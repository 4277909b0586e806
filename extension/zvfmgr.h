/* What the parts of ZVFMGR share: the module state, its message boxes and
   the handlers that FMExtensionProc routes commands to. */
#ifndef ZVFMGR_ZVFMGR_H
#define ZVFMGR_ZVFMGR_H

#include <windows.h>

#include "fmhost.h"
#include "../resources/resource.h"

/* The module instance handle: written by LibMain at every call, read when
   the menu and the About box are loaded from the module's resources. */
extern HINSTANCE hModuleInstance;

/* The number of the module's windows that are open (extension.cpp says
   why it is kept). */
extern LONG cOpenWindows;

/* MessageBoxA and MessageBoxW for every box the module shows, so that each
   is counted in cOpenWindows while it is open. */
int ShowMessageA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
int ShowMessageW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

/* The longest path of a file the platform allows, in characters. */
#define LONGEST_PATH 32768

/* Command 1: hand the selection to the editor. */
void HexEditSelection(HWND hwnd);

/* Command 2's dialog procedure. */
INT_PTR CALLBACK AboutDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);

#endif
