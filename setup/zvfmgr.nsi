; The setup program of ZVFMGR: installs both DLLs for the current user,
; without elevation, registers the one that fits today's File Manager in
; the [AddOns] section of its WINFILE.INI, and leaves an uninstaller with an
; entry under "Apps" / "Programs and Features".
;
; The build defines:
;   VERSION   the version, as "2.10"
;   FIXED     the same as a four-part number, as "2.1.0.0"
;   X86_DLL   the 32-bit ZVFMGR.dll
;   X64_DLL   the 64-bit ZVFMGR.dll
;   OUTFILE   the setup program to make
;   SIGN      optional: a command that signs the file named after it; it
;             signs the uninstaller and the setup program
;
; Options, besides NSIS's own /S (silent) and /D=FOLDER (where to install):
;   /FM32     register the 32-bit DLL, for a 32-bit build of today's File
;             Manager on 64-bit Windows

Unicode true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifdef SIGN
  !finalize '${SIGN} "%1"' = 0
  !uninstfinalize '${SIGN} "%1"' = 0
!endif

!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh

!define PRODUCT   "Zolvane File Manager Extension"
!define PUBLISHER "Zolvane Project"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZVFMGR"
!define NT_ADDONS_KEY "SOFTWARE\Microsoft\Windows NT\CurrentVersion\File Manager\AddOns"
!define ADDON_NAME "Zolvane"
!define FM_RELOAD_EXTENSIONS 0x607

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Zolvane\ZVFMGR"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${FIXED}"
VIAddVersionKey /LANG=1033 "ProductName" "Zolvane"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2026 ${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var WinfileIni   ; today's File Manager's profile file
Var MadeFolders  ; which of its folders setup made: "", "Winfile", "Microsoft"

; Today's File Manager's WINFILE.INI, found as File Manager and ZVFMGR's
; About box find it: %APPDATA%\Microsoft\Winfile\WINFILE.INI, or
; %APPDATA%\WINFILE.INI when that folder does not exist, or the Windows
; directory's without APPDATA. With make set, the folder is made first, so
; that both look in the same place from now on.
!macro FindWinfileIni un
Function ${un}FindWinfileIni
    Exch $0 ; "make" or ""
    Push $1
    StrCpy $MadeFolders ""
    ReadEnvStr $1 APPDATA
    ${If} $1 == ""
        StrCpy $WinfileIni "$WINDIR\WINFILE.INI"
    ${Else}
        ${If} $0 == "make"
        ${AndIfNot} ${FileExists} "$1\Microsoft\Winfile\*.*"
            ${IfNot} ${FileExists} "$1\Microsoft\*.*"
                StrCpy $MadeFolders "Microsoft"
            ${Else}
                StrCpy $MadeFolders "Winfile"
            ${EndIf}
            ClearErrors
            CreateDirectory "$1\Microsoft\Winfile"
        ${EndIf}
        ${If} ${FileExists} "$1\Microsoft\Winfile\*.*"
            StrCpy $WinfileIni "$1\Microsoft\Winfile\WINFILE.INI"
        ${Else}
            StrCpy $MadeFolders ""
            StrCpy $WinfileIni "$1\WINFILE.INI"
        ${EndIf}
    ${EndIf}
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro FindWinfileIni ""
!insertmacro FindWinfileIni "un."

; Asks a running File Manager to reload its extensions from its list.
!macro ReloadFileManager
    FindWindow $0 "WFS_Frame"
    ${If} $0 != 0
        System::Call 'user32::PostMessageW(p r0, i ${FM_RELOAD_EXTENSIONS}, p 0, p 0)'
    ${EndIf}
!macroend

Section "ZVFMGR"
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/FM32" $R1
    ${If} ${Errors}
    ${AndIf} ${RunningX64}
        StrCpy $R2 "x64"
    ${Else}
        StrCpy $R2 "x86"
    ${EndIf}

    ; What setup found and made, so that the uninstaller puts it back.
    ReadRegStr $R3 HKCU "${UNINSTALL_KEY}" "AddOnsFile"
    Push "make"
    Call FindWinfileIni
    ${If} $R3 != $WinfileIni
        ; A first install here: remember whether the file and its [AddOns]
        ; section were there before.
        ${If} ${FileExists} $WinfileIni
            StrCpy $R4 "0"
        ${Else}
            StrCpy $R4 "1"
        ${EndIf}
        System::Call 'kernel32::GetPrivateProfileSectionW(w "AddOns", w .r7, i ${NSIS_MAX_STRLEN}, w "$WinfileIni") i .r8'
        ${If} $8 == 0
            StrCpy $R5 "1"
        ${Else}
            StrCpy $R5 "0"
        ${EndIf}
    ${EndIf}

    ; Registered first: when the list cannot be written, nothing is
    ; installed.
    ClearErrors
    WriteINIStr $WinfileIni "AddOns" "${ADDON_NAME}" "$INSTDIR\$R2\ZVFMGR.dll"
    ${If} ${Errors}
        MessageBox MB_OK|MB_ICONSTOP "Cannot register ZVFMGR in $WinfileIni." /SD IDOK
        SetErrorLevel 2
        Abort
    ${EndIf}
    FlushINI $WinfileIni
    ${If} $R3 != $WinfileIni
        WriteRegStr HKCU "${UNINSTALL_KEY}" "AddOnsFile" $WinfileIni
        WriteRegDWORD HKCU "${UNINSTALL_KEY}" "MadeAddOnsFile" $R4
        WriteRegDWORD HKCU "${UNINSTALL_KEY}" "MadeAddOnsSection" $R5
        WriteRegStr HKCU "${UNINSTALL_KEY}" "MadeFolders" $MadeFolders
    ${EndIf}


    ; An upgrade replaces the DLLs in place; one the running File Manager
    ; holds is replaced at the next restart.
    SetOverwrite on
    SetOutPath "$INSTDIR\x86"
    File /oname=ZVFMGR.dll "${X86_DLL}"
    SetOutPath "$INSTDIR\x64"
    File /oname=ZVFMGR.dll "${X64_DLL}"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ${GetSize} "$INSTDIR" "/S=0K" $R6 $R7 $R8
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $R6
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

    ; The "Hex" menu shows at once in a File Manager that is running.
    !insertmacro ReloadFileManager
SectionEnd

Section "Uninstall"
    ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "AddOnsFile"
    ${If} $R0 == ""
        Push ""
        Call un.FindWinfileIni
        StrCpy $R0 $WinfileIni
    ${EndIf}
    ReadRegDWORD $R1 HKCU "${UNINSTALL_KEY}" "MadeAddOnsFile"
    ReadRegDWORD $R2 HKCU "${UNINSTALL_KEY}" "MadeAddOnsSection"
    ReadRegStr $R3 HKCU "${UNINSTALL_KEY}" "MadeFolders"

    ; Out of both File Managers' lists first, then the reload, so that the
    ; DLL is unloaded before its file goes.
    DeleteINIStr $R0 "AddOns" "${ADDON_NAME}"
    ${If} $R2 == 1
        System::Call 'kernel32::GetPrivateProfileSectionW(w "AddOns", w .r7, i ${NSIS_MAX_STRLEN}, w "$R0") i .r8'
        ${If} $8 == 0
            DeleteINISec $R0 "AddOns"
        ${EndIf}
    ${EndIf}
    FlushINI $R0
    ${If} $R1 == 1
        ; Made by setup, and now empty: removed again.
        ClearErrors
        FileOpen $R4 $R0 r
        ${IfNot} ${Errors}
            FileSeek $R4 0 END $R5
            FileClose $R4
            ${If} $R5 == 0
                Delete $R0
            ${EndIf}
        ${EndIf}
    ${EndIf}
    ${If} $R3 != ""
        ReadEnvStr $R4 APPDATA
        RMDir "$R4\Microsoft\Winfile"
        ${If} $R3 == "Microsoft"
            RMDir "$R4\Microsoft"
        ${EndIf}
    ${EndIf}
    DeleteRegValue HKLM "${NT_ADDONS_KEY}" "${ADDON_NAME}"

    !insertmacro ReloadFileManager
    ${If} $0 != 0
        Sleep 500 ; File Manager unloads the DLL as it handles the reload
    ${EndIf}

    Delete /REBOOTOK "$INSTDIR\x86\ZVFMGR.dll"
    Delete /REBOOTOK "$INSTDIR\x64\ZVFMGR.dll"
    RMDir /REBOOTOK "$INSTDIR\x86"
    RMDir /REBOOTOK "$INSTDIR\x64"
    Delete "$INSTDIR\uninstall.exe"
    RMDir /REBOOTOK "$INSTDIR"
    ${If} $INSTDIR == "$LOCALAPPDATA\Programs\Zolvane\ZVFMGR"
        RMDir "$LOCALAPPDATA\Programs\Zolvane" ; when nothing else of it is there
    ${EndIf}
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
