; File Manager's lists of extensions: finding today's File Manager's
; WINFILE.INI as it does, and the private one of File Manager installed from
; the Store; the registration of ZVFMGR in [AddOns] of both, read back as
; File Manager reads it; taking it out again.
;
; The Store's File Manager is a packaged app. The platform documents that a
; packaged app's new files under %APPDATA% go to a private place of the
; app's, %LOCALAPPDATA%\Packages\<family name>\LocalCache\Roaming\..., which
; the app sees in place of them: once that File Manager has saved its
; settings, it reads the copy there. Setup registers in that copy as well
; when it exists, and never makes it.

; Today's File Manager's WINFILE.INI, found as File Manager finds it:
; %APPDATA%\Microsoft\Winfile\WINFILE.INI when that folder exists or one
; CreateDirectory makes it (never %APPDATA%\Microsoft as well), else
; %APPDATA%\WINFILE.INI, and the Windows directory's without APPDATA. The
; folder is made only when "make" is pushed; MadeFolder names it then.
!macro FindWinfileIni un
Function ${un}FindWinfileIni
    Exch $0 ; "make" or ""
    Push $1
    Push $2
    StrCpy $MadeFolder ""
    ReadEnvStr $1 APPDATA
    ${If} $1 == ""
        StrCpy $WinfileIni "$WINDIR\WINFILE.INI"
    ${Else}
        ${If} $0 == "make"
            System::Call 'kernel32::CreateDirectoryW(w "$1\Microsoft\Winfile", p 0) i .r2'
            ${If} $2 != 0
                StrCpy $MadeFolder "$1\Microsoft\Winfile"
            ${EndIf}
        ${EndIf}
        ${If} ${FileExists} "$1\Microsoft\Winfile\*.*"
            StrCpy $WinfileIni "$1\Microsoft\Winfile\WINFILE.INI"
        ${Else}
            StrCpy $WinfileIni "$1\WINFILE.INI"
        ${EndIf}
    ${EndIf}
    Pop $2
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro Shared FindWinfileIni

; The Store's File Manager's private WINFILE.INI when it exists, else "".
!macro FindPackagedIni un
Function ${un}FindPackagedIni
    Push $0
    ReadEnvStr $0 LOCALAPPDATA
    ${If} $0 == ""
        StrCpy $0 $LOCALAPPDATA
    ${EndIf}
    StrCpy $PackagedIni "$0\Packages\${FM_PACKAGE_FAMILY}\LocalCache\Roaming\Microsoft\Winfile\WINFILE.INI"
    ${IfNot} ${FileExists} $PackagedIni
    ${OrIf} ${FileExists} "$PackagedIni\*.*"
        StrCpy $PackagedIni ""
    ${EndIf}
    Pop $0
FunctionEnd
!macroend
!insertmacro Shared FindPackagedIni

; Whether a list has an [AddOns] section: "0" when it has, "1" when this
; run makes it.
!macro NoSection list result
    System::Call 'kernel32::GetPrivateProfileSectionW(w "AddOns", w .r7, i ${NSIS_MAX_STRLEN}, w "${list}") i .r8'
    ${If} $8 == 0
        StrCpy ${result} 1
    ${Else}
        StrCpy ${result} 0
    ${EndIf}
!macroend

; Setup's step: the lists and what they hold before this run. The folder of
; today's File Manager's list is made here when missing, as File Manager
; makes it.
Function FindLists
    Push "make"
    Call FindWinfileIni
    ${If} ${FileExists} $WinfileIni
        StrCpy $NewIniFile 0
    ${Else}
        StrCpy $NewIniFile 1
    ${EndIf}
    !insertmacro NoSection $WinfileIni $NewSection
    ClearErrors
    ReadINIStr $OldReg $WinfileIni "AddOns" "${ADDON_NAME}"
    DetailPrint "File Manager's list of extensions: $WinfileIni"
    Call FindPackagedIni
    ${If} $PackagedIni != ""
        !insertmacro NoSection $PackagedIni $PackagedNewSection
        ClearErrors
        ReadINIStr $PackagedOldReg $PackagedIni "AddOns" "${ADDON_NAME}"
        DetailPrint "The Store's File Manager's list of extensions: $PackagedIni"
    ${EndIf}
FunctionEnd

!macro CannotWrite list
    !insertmacro Fail 2 "Cannot write ${list}, File Manager's list of extensions: it is read-only or held open by another program. Nothing was changed."
!macroend

; Setup's step: a File Manager that runs lets the earlier DLL go before it
; is replaced: out of its list, and a reload.
Function UnregisterEarlier
    ${If} $OldReg != ""
        ClearErrors
        DeleteINIStr $WinfileIni "AddOns" "${ADDON_NAME}"
        ${If} ${Errors}
            !insertmacro CannotWrite $WinfileIni
        ${EndIf}
        !insertmacro FlushINI $WinfileIni
        StrCpy $Unregistered 1
    ${EndIf}
    ${If} $PackagedOldReg != ""
        ClearErrors
        DeleteINIStr $PackagedIni "AddOns" "${ADDON_NAME}"
        ${If} ${Errors}
            !insertmacro CannotWrite $PackagedIni
        ${EndIf}
        !insertmacro FlushINI $PackagedIni
        StrCpy $PackagedUnregistered 1
    ${EndIf}
    ${If} $Unregistered == 1
    ${OrIf} $PackagedUnregistered == 1
        Call ReloadFileManagers
    ${EndIf}
FunctionEnd

; Registers DllPath in a list and reads it back as File Manager reads it. A
; path that an ANSI file cannot hold comes back with "?": its short form
; then.
!macro RegisterIn list changed registered
    StrCpy ${registered} $DllPath
    ${Do}
        ClearErrors
        WriteINIStr ${list} "AddOns" "${ADDON_NAME}" ${registered}
        ${If} ${Errors}
            !insertmacro CannotWrite ${list}
        ${EndIf}
        !insertmacro FlushINI ${list}
        StrCpy ${changed} 1
        ClearErrors
        ReadINIStr $0 ${list} "AddOns" "${ADDON_NAME}"
        ${If} $0 S== ${registered}
            ${Break}
        ${EndIf}
        ${If} ${registered} != $DllPath
            StrCpy ${registered} ""
            ${Break}
        ${EndIf}
        GetFullPathName /SHORT ${registered} $DllPath
        ${If} ${registered} == ""
        ${OrIf} ${registered} S== $DllPath
            StrCpy ${registered} ""
            ${Break}
        ${EndIf}
        DetailPrint "File Manager would read $DllPath as $0; registering its short form."
    ${Loop}
    ${If} ${registered} == ""
        !insertmacro Fail 5 "Cannot register ZVFMGR from $INSTDIR: its name holds characters that File Manager's list ${list} cannot hold, and the folder has no short name. Install into a folder whose name uses only the letters of the system's code page, such as C:\Zolvane\ZVFMGR."
    ${EndIf}
    DetailPrint "Registered the $DllWhat DLL ${registered} as ${ADDON_NAME} in [AddOns] of ${list}"
!macroend

; Setup's step: the registration, in each list.
Function RegisterInLists
    !insertmacro RegisterIn $WinfileIni $IniChanged $Registered
    ${If} $PackagedIni != ""
        !insertmacro RegisterIn $PackagedIni $PackagedChanged $PackagedRegistered
    ${EndIf}
FunctionEnd

; Takes the key out of a WINFILE.INI, with the [AddOns] section when made
; is "1" and nothing else is left in it; the error flag tells whether the
; key is still there.
;   Push FILE, Push MADE, Call RemoveRegistration
!macro RemoveRegistration un
Function ${un}RemoveRegistration
    Exch $1 ; "1" when setup made the section
    Exch
    Exch $0 ; the file
    Push $2
    Push $3
    ClearErrors
    DeleteINIStr $0 "AddOns" "${ADDON_NAME}"
    ${IfNot} ${Errors}
        !insertmacro FlushINI $0
        ; Read back, as File Manager will read it.
        ReadINIStr $2 $0 "AddOns" "${ADDON_NAME}"
        ${If} ${Errors}
            ClearErrors
            ${If} $1 == 1
                System::Call 'kernel32::GetPrivateProfileSectionW(w "AddOns", w .r2, i ${NSIS_MAX_STRLEN}, w r0) i .r3'
                ${If} $3 == 0
                    DeleteINISec $0 "AddOns"
                    !insertmacro FlushINI $0
                ${EndIf}
            ${EndIf}
        ${Else}
            SetErrors
        ${EndIf}
    ${Else}
        SetErrors ; as it was: the test above cleared it
    ${EndIf}
    Pop $3
    Pop $2
    Pop $0
    Pop $1
FunctionEnd
!macroend
!insertmacro Shared RemoveRegistration

; Deletes a profile file that setup made, when nothing is left in it.
!macro DeleteIfEmpty un
Function ${un}DeleteIfEmpty
    Exch $0
    Push $1
    Push $2
    ClearErrors
    FileOpen $1 $0 r
    ${IfNot} ${Errors}
        FileSeek $1 0 END $2
        FileClose $1
        ${If} $2 == 0
            Delete $0
        ${EndIf}
    ${EndIf}
    Pop $2
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro Shared DeleteIfEmpty

; --- Setup's failure: the lists as they were -------------------------------------

; The key that this run wrote, out again where there was none before.
!macro UnregisterNew list changed oldreg newsection
    ${If} ${changed} == 1
    ${AndIf} ${oldreg} == ""
        Push ${list}
        Push ${newsection}
        Call RemoveRegistration
        ${If} ${Errors}
            !insertmacro Say "Could not take the key ${ADDON_NAME} out of ${list} again: remove it by hand."
        ${EndIf}
    ${EndIf}
!macroend
Function UnregisterThisRun
    !insertmacro UnregisterNew $WinfileIni $IniChanged $OldReg $NewSection
    ${If} $PackagedIni != ""
        !insertmacro UnregisterNew $PackagedIni $PackagedChanged $PackagedOldReg $PackagedNewSection
    ${EndIf}
FunctionEnd

; The earlier registration back, and a reload, once the files are back.
!macro ReregisterOld list changed unregistered oldreg
    ${If} ${unregistered} == 1
    ${OrIf} ${changed} == 1
        ${If} ${oldreg} != ""
            ClearErrors
            WriteINIStr ${list} "AddOns" "${ADDON_NAME}" ${oldreg}
            ${If} ${Errors}
                !insertmacro Say "Could not register ${oldreg} in ${list} again: add ${ADDON_NAME}=${oldreg} to its [AddOns] by hand."
            ${EndIf}
            !insertmacro FlushINI ${list}
        ${EndIf}
        StrCpy $0 1
    ${EndIf}
!macroend
Function ReregisterEarlier
    StrCpy $0 0
    !insertmacro ReregisterOld $WinfileIni $IniChanged $Unregistered $OldReg
    ${If} $PackagedIni != ""
        !insertmacro ReregisterOld $PackagedIni $PackagedChanged $PackagedUnregistered $PackagedOldReg
    ${EndIf}
    ${If} $0 == 1
        Call ReloadFileManagers
    ${EndIf}
    ${If} $NewIniFile == 1
        Push $WinfileIni
        Call DeleteIfEmpty
    ${EndIf}
    ${If} $MadeFolder != ""
        RMDir $MadeFolder
    ${EndIf}
FunctionEnd
