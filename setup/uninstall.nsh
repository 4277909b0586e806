; The uninstaller: its steps, and how it runs.
;
; It runs in place, from the installation folder, as QuietUninstallString
; starts it ("uninstall.exe /S _?=FOLDER"): it returns when it is done, with
; its own exit code. Started without "_?=" (as "Apps" starts it, or a
; double click), NSIS first copies it to %TEMP%\~nsuN.tmp and runs the copy;
; that copy hands over to the installed uninstaller in place at once, which
; deletes the copy and its folder once the copy has ended.
;
; A file that runs cannot delete itself: once the in-place run has ended,
; a clean-up copy of it in %TEMP%, started by cmd.exe, deletes uninstall.exe
; and the folders setup made, under the lock, and only when no installation
; has been registered in that folder meanwhile; cmd.exe then deletes the
; copy. Nothing of the uninstaller's stays in %TEMP%.

Var UnMadeFile     ; "1" when setup made the list file
Var UnMadeSection  ; "1" when setup made its [AddOns]
Var UnMadeFolders  ; the list's folder that setup made, or ""
Var UnMadeWhich    ; for an earlier setup program's entry: which it made
Var UnLevels       ; the folders setup made for INSTDIR, INSTDIR included
Var UnPackagedMadeSection ; "1" when setup made [AddOns] of the Store's list
Var UnHeld         ; "1" when a DLL that File Manager holds was left
Var UnInPlace      ; "1" when this run is $INSTDIR\uninstall.exe itself

!define TEMP_COPY "ZVFMGR_TEMPCOPY" ; names NSIS's copy for the in-place run

; --- How it runs ---------------------------------------------------------------------

Function un.onInit
    Call un.MakePluginsDir
    Call un.FullInstDir
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/CLEANUP=" $1
    ${IfNot} ${Errors}
        ${GetOptions} $0 "/LEVELS=" $2
        Call un.CleanUp
    ${EndIf}
    ; Only NSIS's copy hands over, and only once: the run it hands over to
    ; has TEMP_COPY set, whatever form its path was started in.
    ReadEnvStr $1 ${TEMP_COPY}
    ${If} $UnInPlace != 1
    ${AndIf} $1 == ""
    ${AndIf} ${FileExists} "$INSTDIR\uninstall.exe"
        Call un.HandOver
    ${EndIf}
    !insertmacro TakeLockOrQuit "un." "the uninstaller"
    ; What a killed setup left: its plug-ins' folder, the removals it took
    ; out of RunOnce.
    Call un.RemoveStalePluginsDirs
    Call un.RequeueRemovals
    Call un.RemoveTempCopy
FunctionEnd

; A path as Windows keeps it: full, with long names, "\" between them and
; none at the end. The path as given when Windows cannot tell.
;   Push PATH, Call un.LongPath, Pop PATH
Function un.LongPath
    Exch $0
    Push $1
    Push $2
    System::Call 'kernel32::GetFullPathNameW(w r0, i ${NSIS_MAX_STRLEN}, w .r1, p 0) i .r2'
    ${If} $2 <> 0
    ${AndIf} $2 < ${NSIS_MAX_STRLEN}
        StrCpy $0 $1
        System::Call 'kernel32::GetLongPathNameW(w r0, w .r1, i ${NSIS_MAX_STRLEN}) i .r2'
        ${If} $2 <> 0
        ${AndIf} $2 < ${NSIS_MAX_STRLEN}
            StrCpy $0 $1
        ${EndIf}
    ${EndIf}
    StrCpy $1 $0 1 -1
    StrLen $2 $0
    ${If} $1 == "\"
    ${AndIf} $2 > 3 ; not a drive's root
        StrCpy $0 $0 -1
    ${EndIf}
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; "_?=" may name the installation folder in another form than the one
; setup registered (a short name, "." or "..", a "\" at the end): the
; uninstaller works on the form Windows keeps, so that it finds its own
; file, its entry and WINFILE.INI's key as setup wrote them, and runs in
; place instead of handing over to itself. UnInPlace tells whether this
; run is that folder's uninstall.exe.
Function un.FullInstDir
    Push $0
    Push $INSTDIR
    Call un.LongPath
    Pop $INSTDIR
    Push $EXEPATH
    Call un.LongPath
    Pop $0
    StrCpy $UnInPlace 0
    ${If} $0 == "$INSTDIR\uninstall.exe"
        StrCpy $UnInPlace 1
    ${EndIf}
    Pop $0
FunctionEnd

; NSIS's copy in %TEMP%: the installed uninstaller runs in place instead,
; and is told which copy to delete once this one has ended.
Function un.HandOver
    System::Call 'kernel32::GetCurrentProcessId() i .r1'
    System::Call 'kernel32::SetEnvironmentVariableW(w "${TEMP_COPY}", w "$EXEPATH")'
    System::Call 'kernel32::SetEnvironmentVariableW(w "${TEMP_COPY}_PID", w "$1")'
    StrCpy $2 ""
    ${If} ${Silent}
        StrCpy $2 "/S "
    ${EndIf}
    Push '"$INSTDIR\uninstall.exe" $2_?=$INSTDIR'
    Push $TEMP
    Call un.StartHidden
    ${IfNot} ${Errors}
        SetErrorLevel 0
        Quit
    ${EndIf}
    ; Else this copy does the work, as NSIS meant it to.
    System::Call 'kernel32::SetEnvironmentVariableW(w "${TEMP_COPY}", p 0)'
FunctionEnd

; The in-place run that NSIS's copy handed over to: the copy and its folder
; go once the copy has ended (only such a copy: ~nsu*.tmp in %TEMP%).
Function un.RemoveTempCopy
    ReadEnvStr $2 ${TEMP_COPY}
    ReadEnvStr $1 ${TEMP_COPY}_PID
    ${If} $2 != ""
        System::Call 'kernel32::SetEnvironmentVariableW(w "${TEMP_COPY}", p 0)'
        System::Call 'kernel32::SetEnvironmentVariableW(w "${TEMP_COPY}_PID", p 0)'
        ${GetParent} $2 $3
        ${GetParent} $3 $4
        ${GetFileName} $3 $5
        StrCpy $5 $5 4
        ${If} $4 == $TEMP
        ${AndIf} $5 == "~nsu"
            Push $1
            Push 30000
            Call un.WaitForProcess
            Delete $2
            RMDir $3
        ${EndIf}
    ${EndIf}
FunctionEnd

; The clean-up copy: once the in-place run has ended, and under the lock,
; uninstall.exe and the folders setup made go, unless an installation has
; been registered in the folder since.
Function un.CleanUp
    SetOutPath $TEMP ; not in a folder that is to go
    Push $1
    Push 30000
    Call un.WaitForProcess
    ; Nobody waits for this copy: it may wait for a setup that runs.
    Push ${CLEANUP_LOCK_WAIT}
    Call un.TakeLock
    ${IfNot} ${Errors}
        ReadRegStr $3 HKCU "${UNINSTALL_KEY}" "InstallLocation"
        ${If} $3 != $INSTDIR
            Delete "$INSTDIR\uninstall.exe"
            Push $INSTDIR
            Push $2
            Call un.RemoveFolders
        ${EndIf}
    ${EndIf}
    SetErrorLevel 0
    Quit
FunctionEnd

; A text for cmd.exe, outside quotes: its special characters escaped.
Function un.CmdEscape
    Exch $0
    Push $1
    Push $2
    Push $3
    Push $4
    StrCpy $1 ""
    StrLen $2 $0
    StrCpy $3 0
    ${DoWhile} $3 < $2
        StrCpy $4 $0 1 $3
        ${If} $4 == "^"
        ${OrIf} $4 == "&"
        ${OrIf} $4 == "|"
        ${OrIf} $4 == "<"
        ${OrIf} $4 == ">"
        ${OrIf} $4 == "("
        ${OrIf} $4 == ")"
            StrCpy $1 "$1^"
        ${EndIf}
        StrCpy $1 "$1$4"
        IntOp $3 $3 + 1
    ${Loop}
    StrCpy $0 $1
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; Once the uninstaller's window has closed: the clean-up copy, which waits
; for this run to end.
Function un.onUninstSuccess
    ${If} $UnInPlace != 1
        Return ; not in place: uninstall.exe went already
    ${EndIf}
    System::Call 'kernel32::GetCurrentProcessId() i .r1'
    StrCpy $2 "$TEMP\ZVFMGR-uninstall-$1.exe"
    ClearErrors
    CopyFiles /SILENT $EXEPATH $2
    ${IfNot} ${Errors}
        Push $INSTDIR
        Call un.CmdEscape
        Pop $3
        Push '"$SYSDIR\cmd.exe" /s /c ""$2" /S /CLEANUP=$1 /LEVELS=$UnLevels _?=$3& del /f /q "$2""'
        Push $TEMP
        Call un.StartHidden
    ${EndIf}
    ${If} ${Errors}
        Delete $2
        MessageBox MB_OK|MB_ICONEXCLAMATION "ZVFMGR was removed, but $INSTDIR\uninstall.exe was left: remove it by hand." /SD IDOK
    ${EndIf}
FunctionEnd

; --- Its steps -----------------------------------------------------------------------

; What setup found and made, from the uninstall entry.
Function un.ReadEntry
    ReadRegStr $WinfileIni HKCU "${UNINSTALL_KEY}" "AddOnsFile"
    ${If} $WinfileIni == ""
        Push ""
        Call un.FindWinfileIni
    ${EndIf}
    ReadRegDWORD $UnMadeFile HKCU "${UNINSTALL_KEY}" "MadeAddOnsFile"
    ReadRegDWORD $UnMadeSection HKCU "${UNINSTALL_KEY}" "MadeAddOnsSection"
    ReadRegStr $UnMadeFolders HKCU "${UNINSTALL_KEY}" "MadeFolders"
    ReadRegDWORD $UnLevels HKCU "${UNINSTALL_KEY}" "MadeLevels"
    ${If} $UnLevels == ""
        ; As an earlier setup program made them.
        ${If} $INSTDIR == "${DEFAULT_DIR}"
            StrCpy $UnLevels 2
        ${Else}
            StrCpy $UnLevels 1
        ${EndIf}
    ${EndIf}
    ; Earlier setup programs wrote which folders, not their path.
    ReadEnvStr $0 APPDATA
    ${If} $UnMadeFolders == "Winfile"
    ${OrIf} $UnMadeFolders == "Microsoft"
        StrCpy $UnMadeWhich $UnMadeFolders
        StrCpy $UnMadeFolders "$0\Microsoft\Winfile"
    ${EndIf}
    Call un.FindPackagedIni
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "PackagedAddOnsFile"
    ReadRegDWORD $UnPackagedMadeSection HKCU "${UNINSTALL_KEY}" "PackagedMadeSection"
    ${If} $0 != $PackagedIni
        StrCpy $UnPackagedMadeSection 0 ; not made by setup
    ${EndIf}
FunctionEnd

!macro CannotTakeOut list
    !insertmacro Fail 2 "Cannot take ZVFMGR out of ${list}, File Manager's list of extensions: it is read-only or held open by another program. Nothing was removed; close that program and uninstall again."
!macroend

; Out of File Manager's lists first: when that cannot be done, nothing else
; is removed, so that no list names a deleted DLL. The Store's File
; Manager's list goes first, and gets its key back when today's cannot be
; written.
Function un.Unregister
    StrCpy $1 ""
    ${If} $PackagedIni != ""
        ClearErrors
        ReadINIStr $1 $PackagedIni "AddOns" "${ADDON_NAME}"
        ${If} ${Errors}
            StrCpy $1 ""
        ${Else}
            Push $PackagedIni
            Push $UnPackagedMadeSection
            Call un.RemoveRegistration
            ${If} ${Errors}
                !insertmacro CannotTakeOut $PackagedIni
            ${EndIf}
            !insertmacro Say "Took ${ADDON_NAME} out of [AddOns] of $PackagedIni"
        ${EndIf}
    ${EndIf}
    ClearErrors
    ReadINIStr $0 $WinfileIni "AddOns" "${ADDON_NAME}"
    ${IfNot} ${Errors}
        Push $WinfileIni
        Push $UnMadeSection
        Call un.RemoveRegistration
        ${If} ${Errors}
            ${If} $1 != ""
                ClearErrors
                WriteINIStr $PackagedIni "AddOns" "${ADDON_NAME}" $1
                ${If} ${Errors}
                    !insertmacro Say "Could not register ZVFMGR in $PackagedIni again: add ${ADDON_NAME}=$1 to its [AddOns] section by hand."
                ${EndIf}
                !insertmacro FlushINI $PackagedIni
            ${EndIf}
            !insertmacro CannotTakeOut $WinfileIni
        ${EndIf}
        !insertmacro Say "Took ${ADDON_NAME} out of [AddOns] of $WinfileIni"
    ${EndIf}
FunctionEnd

; WINFILE.INI itself and its folder, when setup made them and nothing else
; is left in them.
Function un.RemoveListFiles
    ${If} $UnMadeFile == 1
        Push $WinfileIni
        Call un.DeleteIfEmpty
    ${EndIf}
    ${If} $UnMadeFolders != ""
        RMDir $UnMadeFolders
        ${If} $UnMadeWhich == "Microsoft"
            ${GetParent} $UnMadeFolders $0
            RMDir $0
        ${EndIf}
    ${EndIf}
FunctionEnd

; The value in the list of File Manager of Windows NT, when there is one.
Function un.RemoveNtValue
    ReadRegStr $0 HKLM "${NT_ADDONS_KEY}" "${ADDON_NAME}"
    ${If} $0 != ""
        ClearErrors
        DeleteRegValue HKLM "${NT_ADDONS_KEY}" "${ADDON_NAME}"
        ${If} ${Errors}
            StrCpy $0 "The list of File Manager of Windows NT still names ZVFMGR: the value ${ADDON_NAME} under HKEY_LOCAL_MACHINE\${NT_ADDONS_KEY} needs an administrator to remove."
            !insertmacro Say $0
            MessageBox MB_OK|MB_ICONEXCLAMATION $0 /SD IDOK
        ${EndIf}
    ${EndIf}
FunctionEnd

; The reload lets the DLL go; one that File Manager keeps goes later.
Function un.RemoveInstalledFiles
    Call un.ReloadFileManagers
    !insertmacro Say "Asked File Manager to reload its extensions."
    SetOutPath $TEMP ; not in a folder that is to go
    Push ""
    Push $INSTDIR
    Push $UnLevels
    Call un.RemoveDlls
    Pop $UnHeld
FunctionEnd

; The uninstall entry, and uninstall.exe itself when this run is not it
; (the clean-up copy removes it otherwise).
Function un.RemoveEntry
    ClearErrors
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ${If} ${Errors}
        !insertmacro Say "Could not remove the uninstall entry HKEY_CURRENT_USER\${UNINSTALL_KEY}: remove it by hand."
    ${Else}
        !insertmacro Say "Removed the uninstall entry and $INSTDIR"
    ${EndIf}
    ${If} $UnInPlace != 1
        Delete "$INSTDIR\uninstall.exe"
        Push $INSTDIR
        Push $UnLevels
        Call un.RemoveFolders
    ${EndIf}
FunctionEnd

; Exit code 3 when a DLL was left for the next sign-in: the message and
; the last page's header name the files that File Manager still holds.
!macro HeldFile arch
    ${If} ${FileExists} "$INSTDIR\${arch}\ZVFMGR.dll"
        ${If} $1 != ""
            StrCpy $1 "$1 and "
        ${EndIf}
        StrCpy $1 "$1$INSTDIR\${arch}\ZVFMGR.dll"
        StrCpy $2 "${arch}\ZVFMGR.dll"
    ${EndIf}
!macroend
Function un.SayHeld
    StrCpy $UnDoneTitle "Uninstallation Complete"
    StrCpy $UnDoneText "Uninstall was completed successfully."
    ${If} $UnHeld == 1
        StrCpy $1 ""
        StrCpy $2 ""
        !insertmacro HeldFile x86
        !insertmacro HeldFile x64
        !insertmacro HeldFile arm64
        StrCpy $0 "ZVFMGR was removed, but File Manager still holds $1. It is deleted the next time you sign in to Windows, once File Manager is closed."
        MessageBox MB_OK|MB_ICONINFORMATION $0 /SD IDOK
        !insertmacro Say $0
        StrCpy $UnDoneTitle "Uninstallation Complete but for a File in Use"
        StrCpy $UnDoneText "File Manager still holds $2 of $INSTDIR: it is deleted at the next sign-in."
        SetErrorLevel 3
    ${EndIf}
FunctionEnd
