; The uninstall entry under "Apps" / "Programs and Features": what an
; earlier installation left in it, what setup writes, the installation's
; size when setup ends, and the entry's removal after a failure.
;
; Besides the values Windows shows, the entry keeps what setup found and
; made, for the uninstaller to put back: AddOnsFile (the list setup
; registered in), MadeAddOnsFile and MadeAddOnsSection (whether setup made
; that file or its [AddOns]), MadeFolders (the list's folder, when setup
; made it), MadeLevels (the folders setup made for the installation, the
; installation folder included), and PackagedAddOnsFile and
; PackagedMadeSection for the Store's File Manager's list.

; Setup's step: what an earlier installation left: it is upgraded.
Function FindEarlierInstallation
    ReadRegStr $OldDir HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ReadRegDWORD $OldLevels HKCU "${UNINSTALL_KEY}" "MadeLevels"
    ${If} $OldLevels == ""
        ; Made by an earlier setup program, which kept no count: it made
        ; the folder, and Zolvane above the default one.
        ${If} $OldDir == "${DEFAULT_DIR}"
            StrCpy $OldLevels 2
        ${Else}
            StrCpy $OldLevels 1
        ${EndIf}
    ${EndIf}
    Call UpgradeInPlace
    ReadRegStr $OldAddOnsFile HKCU "${UNINSTALL_KEY}" "AddOnsFile"
    ReadRegStr $OldPackagedFile HKCU "${UNINSTALL_KEY}" "PackagedAddOnsFile"
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayName"
    ${If} $0 == ""
        StrCpy $HadEntry 0 ; it goes again when this run fails
    ${Else}
        StrCpy $HadEntry 1
    ${EndIf}
FunctionEnd

; The earlier installation's folder named in another spelling (its short
; name, another case) is this one: the upgrade is in place, and OldDir
; takes INSTDIR's form.
Function UpgradeInPlace
    ${If} $OldDir != ""
        Push $OldDir
        Push $INSTDIR
        Call SameFolder
        Pop $0
        ${If} $0 == 1
            StrCpy $OldDir $INSTDIR
        ${EndIf}
    ${EndIf}
FunctionEnd

; "_?=FOLDER" as the uninstall entry's QuietUninstallString ends. NSIS takes
; it only unquoted and last, and drops quotes in it; cmd.exe, through which
; tools run the entry's commands, splits a line at "&" and drops "^"
; outside quotes. A folder holding one of "& ^ ( )" is given with all but
; its start ("C:\" or "\\") in quotes, which both read as the folder.
;   Push FOLDER, Call UninstallFolderArgument, Pop ARGUMENT
Function UninstallFolderArgument
    Exch $0
    Push $1
    Push $2
    Push $3
    StrCpy $1 0
    StrLen $2 $0
    ${DoWhile} $1 < $2
        StrCpy $3 $0 1 $1
        ${If} $3 == "&"
        ${OrIf} $3 == "^"
        ${OrIf} $3 == "("
        ${OrIf} $3 == ")"
            StrCpy $3 $0 2
            ${If} $3 != "\\"
                StrCpy $3 $0 3 ; "C:\"
            ${EndIf}
            StrLen $2 $3
            StrCpy $0 $0 "" $2
            StrCpy $0 '$3"$0"'
            ${Break}
        ${EndIf}
        IntOp $1 $1 + 1
    ${Loop}
    StrCpy $0 "_?=$0"
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; What the installation holds once setup ends: the folder without the
; earlier files, which go then; in KB.
Function InstalledSize
    ${GetSize} "$INSTDIR" "/S=0B" $1 $2 $3
    ${GetSize} "$INSTDIR" "/M=*.old /S=0B" $2 $3 $4
    IntOp $0 $1 - $2
    IntOp $0 $0 + 1023
    IntOp $0 $0 / 1024
FunctionEnd

; Setup's step: the uninstall entry. What setup found and made stays from
; the first installation, so that the uninstaller puts that back.
Function WriteUninstallEntry
    Call InstalledSize
    StrCpy $9 $0
    Push $INSTDIR
    Call UninstallFolderArgument
    Pop $8
    ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
    ClearErrors
    ${If} $OldAddOnsFile != $WinfileIni
        WriteRegStr HKCU "${UNINSTALL_KEY}" "AddOnsFile" $WinfileIni
        WriteRegDWORD HKCU "${UNINSTALL_KEY}" "MadeAddOnsFile" $NewIniFile
        WriteRegDWORD HKCU "${UNINSTALL_KEY}" "MadeAddOnsSection" $NewSection
        WriteRegStr HKCU "${UNINSTALL_KEY}" "MadeFolders" $MadeFolder
    ${EndIf}
    ${If} $PackagedIni != ""
    ${AndIf} $OldPackagedFile != $PackagedIni
        WriteRegStr HKCU "${UNINSTALL_KEY}" "PackagedAddOnsFile" $PackagedIni
        WriteRegDWORD HKCU "${UNINSTALL_KEY}" "PackagedMadeSection" $PackagedNewSection
    ${EndIf}
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "MadeLevels" $Levels
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMajor" ${VERSION_MAJOR}
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMinor" ${VERSION_MINOR}
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    !ifdef URL
        WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${URL}"
    !else
        DeleteRegValue HKCU "${UNINSTALL_KEY}" "URLInfoAbout" ; an earlier one's placeholder
        ClearErrors
    !endif
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\uninstall.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallDate" "$2$1$0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    ; Run in place, it waits and returns its own exit code.
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S $8'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $9
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${If} ${Errors}
        !insertmacro Fail 7 "Cannot write the uninstall entry HKEY_CURRENT_USER\${UNINSTALL_KEY}."
    ${EndIf}
FunctionEnd

; Setup's failure: an entry that this run made goes again.
Function RemoveNewEntry
    ${If} $HadEntry == 0
        DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ${EndIf}
FunctionEnd
