/* What the parts of ZVFMGR share: the module state and the handlers that
   FMExtensionProc routes commands to. */
#ifndef ZVFMGR_ZVFMGR_H
#define ZVFMGR_ZVFMGR_H

#include <windows.h>

#include "fmhost.h"
#include "../resources/resource.h"

/* The module instance handle: written by LibMain at every call, read when
   the menu and the About box are loaded from the module's resources. */
extern HINSTANCE hModuleInstance;

/* Command 1: hand the selection to the editor. */
void HexEditSelection(HWND hwnd);

/* Command 2's dialog procedure. */
INT_PTR CALLBACK AboutDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);

#endif
