/* Resource and command identifiers, shared by the code and the resource script. */
#ifndef ZVFMGR_RESOURCE_H
#define ZVFMGR_RESOURCE_H

/* Items of the extension's menu, the toolbar button's command and the
   command events of FMExtensionProc. */
#define IDM_HEXEDIT 1
#define IDM_ABOUT   2

#define IDR_HEXMENU      101 /* menu handed to File Manager at load */
#define IDB_TOOLBAR      1   /* toolbar button picture */
#define IDS_HEXEDIT_HELP 1   /* toolbar button help */
#define IDI_ABOUTICON    102 /* About box icon */
#define IDC_REMOVEMENU   1000 /* About box check box */

#define ZV_VERSION_INFO  1

#endif
