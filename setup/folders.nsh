; What a folder is, for setup and the uninstaller alike: its full long form,
; whether two names name one folder, whether a name lies in a folder, and
; whether a folder value can be installed to. A folder is one folder in
; every spelling (its short name, another case, "." or "..", a "\" at the
; end), so folders are compared by these forms or by the file system's
; identity, never as the text given.

!define LONGEST_OURS "\arm64\ZVFMGR.dll.old" ; the longest path below INSTDIR
!define MAX_PATH_CHARS 259                   ; MAX_PATH without its NUL

; A path's full long form: full (GetFullPathNameW), the part of it that
; exists in its long names (GetLongPathNameW), the rest as given, and no
; "\" at the end but at a drive's root. The path as given when Windows
; cannot make it full.
;   Push PATH, Call LongForm, Pop FORM
!macro LongForm un
Function ${un}LongForm
    Exch $0
    Push $1
    Push $2
    Push $3
    Push $4
    Push $5
    System::Call 'kernel32::GetFullPathNameW(w r0, i ${NSIS_MAX_STRLEN}, w .r1, p 0) i .r2'
    ${If} $2 <> 0
    ${AndIf} $2 < ${NSIS_MAX_STRLEN}
        StrCpy $0 $1
        StrCpy $3 "" ; the part that does not exist yet, from its "\"
        ${Do}
            System::Call 'kernel32::GetLongPathNameW(w r1, w .r4, i ${NSIS_MAX_STRLEN}) i .r2'
            ${If} $2 <> 0
            ${AndIf} $2 < ${NSIS_MAX_STRLEN}
                StrCpy $5 $4 1 -1
                ${If} $5 == "\"
                ${AndIf} $3 != ""
                    StrCpy $4 $4 -1
                ${EndIf}
                StrCpy $0 "$4$3"
                ${Break}
            ${EndIf}
            ; One name less: up to the last "\".
            StrLen $2 $1
            ${Do}
                IntOp $2 $2 - 1
                ${If} $2 < 0
                    ${Break}
                ${EndIf}
                StrCpy $5 $1 1 $2
                ${If} $5 == "\"
                    ${Break}
                ${EndIf}
            ${Loop}
            ${If} $2 <= 2 ; nothing of it exists, or only "\\"
                ${Break}
            ${EndIf}
            StrCpy $5 $1 "" $2
            StrCpy $3 "$5$3"
            StrCpy $1 $1 $2
            StrCpy $5 $1 1 -1
            ${If} $5 == ":"
                StrCpy $1 "$1\" ; the drive's root, not its current folder
            ${EndIf}
        ${Loop}
    ${EndIf}
    StrCpy $1 $0 1 -1
    StrLen $2 $0
    ${If} $1 == "\"
    ${AndIf} $2 > 3 ; not a drive's root
        StrCpy $0 $0 -1
    ${EndIf}
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd
!macroend
!insertmacro Shared LongForm

; The file system's identity of an existing file or folder: its volume's
; serial number and its file index, as one text; "" when it cannot be
; opened.
;   Push PATH, Call FileIdentity, Pop IDENTITY
!macro FileIdentity un
Function ${un}FileIdentity
    Exch $0
    Push $1
    Push $2
    Push $3
    Push $4
    ; Any access, every sharing; FILE_FLAG_BACKUP_SEMANTICS opens a folder.
    System::Call 'kernel32::CreateFileW(w r0, i 0, i 7, p 0, i 3, i 0x02000000, p 0) p .r1'
    StrCpy $0 ""
    ${If} $1 P<> -1
        System::Alloc 52 ; BY_HANDLE_FILE_INFORMATION
        Pop $2
        System::Call 'kernel32::GetFileInformationByHandle(p r1, p r2) i .r3'
        ${If} $3 <> 0
            System::Call '*$2(i, i, i, i, i, i, i, i .r3, i, i, i, i .r4, i .r0)'
            StrCpy $0 "$3:$4:$0"
        ${EndIf}
        System::Free $2
        System::Call 'kernel32::CloseHandle(p r1)'
    ${EndIf}
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd
!macroend
!insertmacro Shared FileIdentity

; Whether two names are one folder: "1" or "0". When both exist, by the
; file system's identity; else by their full long forms, compared as the
; file system compares names (without regard to case).
;   Push FOLDER, Push FOLDER, Call SameFolder, Pop SAME
!macro SameFolder un
Function ${un}SameFolder
    Exch $1
    Exch
    Exch $0
    Push $2
    Push $3
    Push $0
    Call ${un}FileIdentity
    Pop $2
    Push $1
    Call ${un}FileIdentity
    Pop $3
    ${If} $2 != ""
    ${AndIf} $3 != ""
        StrCpy $0 0
        ${If} $2 == $3
            StrCpy $0 1
        ${EndIf}
    ${Else}
        Push $0
        Call ${un}LongForm
        Pop $2
        Push $1
        Call ${un}LongForm
        Pop $3
        System::Call 'kernel32::lstrcmpiW(w r2, w r3) i .r0'
        ${If} $0 = 0
            StrCpy $0 1
        ${Else}
            StrCpy $0 0
        ${EndIf}
    ${EndIf}
    Pop $3
    Pop $2
    Exch ; the caller's $1 on top, its $0 below
    Pop $1
    Exch $0
FunctionEnd
!macroend
!insertmacro Shared SameFolder

; Whether a path is a folder or lies in it, in any spelling of either:
; "1" or "0".
;   Push PATH, Push FOLDER, Call InFolder, Pop IN
Function InFolder
    Exch $1 ; the folder
    Exch
    Exch $0 ; the path
    Push $2
    Push $3
    Push $0
    Push $1
    Call SameFolder
    Pop $2
    ${If} $2 != 1
        Push $0
        Call LongForm
        Pop $0
        Push $1
        Call LongForm
        Pop $1
        StrCpy $1 "$1\"
        StrLen $3 $1
        StrCpy $3 $0 $3
        System::Call 'kernel32::lstrcmpiW(w r3, w r1) i .r3'
        ${If} $3 = 0
            StrCpy $2 1
        ${Else}
            StrCpy $2 0
        ${EndIf}
    ${EndIf}
    StrCpy $0 $2
    Pop $3
    Pop $2
    Exch ; the caller's $1 on top, its $0 below
    Pop $1
    Exch $0
FunctionEnd

; Whether a folder value can be installed to, as /D= gives it or the folder
; page takes it: "" when it can, else what is wrong with it, to follow
; "Cannot install to FOLDER: ". It must be a full path in the form that
; Windows keeps, so that the uninstaller finds it again (no drive-relative
; path such as C:Zolvane, no "." or "..", no dot or space at the end of a
; name, no \\?\ form; \\server\share folders are taken); hold no character
; that Windows does not allow in a name; hold no two "%", between which
; cmd.exe, which tools run the uninstall entry's commands through, would
; read an environment variable's name in any quotes; and leave every path
; of the installation within MAX_PATH.
;   Push FOLDER, Call CheckFolderValue, Pop REASON
Function CheckFolderValue
    Exch $0 ; the folder
    Push $1
    Push $2
    Push $3
    Push $4
    Push $5
    Push $6
    Push $7
    StrCpy $5 "" ; what is wrong
    ; Each character by its UTF-16 code.
    StrLen $1 $0
    System::Call '*(&w${NSIS_MAX_STRLEN} r0) p .r3'
    StrCpy $2 0
    StrCpy $4 0 ; how many "%"
    ${DoWhile} $2 < $1
        ${If} $5 != ""
            ${Break}
        ${EndIf}
        IntOp $6 $2 * 2
        IntOp $6 $3 + $6
        System::Call '*$6(&i2 .r7)'
        StrCpy $6 $0 1 $2
        ${If} $7 < 32
            StrCpy $5 "its name holds a control character, which Windows does not allow in a name"
        ${ElseIf} $7 = 60 ; <
        ${OrIf} $7 = 62 ; >
        ${OrIf} $7 = 34 ; "
        ${OrIf} $7 = 124 ; |
        ${OrIf} $7 = 63 ; ?
        ${OrIf} $7 = 42 ; *
            StrCpy $5 "its name holds $\"$6$\", which Windows does not allow in a name (nor < > : $\" | ? * anywhere but $\":$\" after the drive)"
        ${ElseIf} $7 = 58 ; :
        ${AndIf} $2 != 1
            StrCpy $5 "its name holds $\":$\" after the drive, which Windows does not allow in a name (nor < > $\" | ? *)"
        ${ElseIf} $7 = 37 ; %
            IntOp $4 $4 + 1
        ${EndIf}
        IntOp $2 $2 + 1
    ${Loop}
    System::Free $3
    ${If} $5 == ""
    ${AndIf} $4 > 1
        StrCpy $5 "its name holds two $\"%$\": cmd.exe, through which tools run the uninstaller, would read the text between them as an environment variable and start another program; use a folder with one $\"%$\" at most"
    ${EndIf}
    ; A full path in the form Windows keeps.
    ${If} $5 == ""
        StrCpy $1 $0 2 1
        StrCpy $2 $0 2
        StrCpy $4 $0 4
        System::Call 'kernel32::GetFullPathNameW(w r0, i ${NSIS_MAX_STRLEN}, w .r3, p 0) i .r6'
        ${If} $1 != ":\"
        ${AndIf} $2 != "\\"
            StrCpy $5 1
        ${ElseIf} $4 == "\\?\"
        ${OrIf} $4 == "\\.\"
        ${OrIf} $3 S!= $0
            StrCpy $5 1
        ${EndIf}
        ${If} $5 == 1
            StrCpy $5 "the folder must be a full path, such as C:\Zolvane\ZVFMGR, with no $\".$\" or $\"..$\" in it, no dot or space at the end of a name, and not in the \\?\ form"
        ${EndIf}
    ${EndIf}
    ; Its longest path within MAX_PATH, in the long form it is kept in.
    ${If} $5 == ""
        Push $0
        Call LongForm
        Pop $1
        StrLen $2 "$1${LONGEST_OURS}"
        ${If} $2 > ${MAX_PATH_CHARS}
            StrLen $3 "${LONGEST_OURS}"
            IntOp $3 ${MAX_PATH_CHARS} - $3
            StrCpy $5 "it is too long: the installation's longest path, $1${LONGEST_OURS}, would have $2 characters, and Windows takes ${MAX_PATH_CHARS}; choose a folder of $3 characters at most"
        ${EndIf}
    ${EndIf}
    StrCpy $0 $5
    Pop $7
    Pop $6
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd
