; Setup's command line: each option matched whole and without regard to
; case, and what it asks for. An option that setup does not know, or one
; with something attached, stops setup before it changes anything, with
; exit code 10 and a message that lists the options.
;
; NSIS reads its own options before setup sees them, and only in one case:
; "/S" and "/NCRC" bare, "/D=" as the last option and unquoted, which it
; then keeps out of $CMDLINE. So the command line is read here as Windows
; gives it, and the other spellings ("/s", "/d=", "/D=" in quotes) are
; taken as NSIS takes its own.

Var CmdFolder ; the value of /D= with its quotes taken out, or "" without
Var CmdHasFolder ; "1" when /D= was given
Var CmdFM32   ; "1" when /FM32 was given
Var CmdFMX64  ; "1" when /FMX64 was given

!define CMDLINE_OPTIONS "/S$\tsilent: no window, no question$\r$\n/D=FOLDER$\twhere to install, given last$\r$\n/FM32$\tregister the 32-bit DLL$\r$\n/FMX64$\tregister the 64-bit DLL$\r$\n/NCRC$\tskip the check of setup's own data"

; Stops setup with exit code 10: the option, and the options there are.
!macro RefuseOption what
    MessageBox MB_OK|MB_ICONSTOP "Setup does not take ${what}. Its options are:$\r$\n$\r$\n${CMDLINE_OPTIONS}$\r$\n$\r$\nNothing was changed." /SD IDOK
    SetErrorLevel 10
    Quit
!macroend

; Reads the command line into CmdFolder, CmdFM32 and CmdFMX64; the first
; step of setup's start, once the plug-ins' folder is there.
Function ParseCommandLine
    StrCpy $CmdFolder ""
    StrCpy $CmdHasFolder 0
    StrCpy $CmdFM32 0
    StrCpy $CmdFMX64 0
    StrCpy $6 "" ; the first option that is refused
    System::Call 'kernel32::GetCommandLineW() w .r0'
    StrLen $1 $0
    ; The program's own name: in quotes, or up to the first space.
    StrCpy $2 0
    StrCpy $3 $0 1
    ${If} $3 == '"'
        StrCpy $2 1
        ${DoWhile} $2 < $1
            StrCpy $3 $0 1 $2
            IntOp $2 $2 + 1
            ${IfThen} $3 == '"' ${|} ${Break} ${|}
        ${Loop}
    ${EndIf}
    ${DoWhile} $2 < $1
        StrCpy $3 $0 1 $2
        ${IfThen} $3 == " " ${|} ${Break} ${|}
        ${IfThen} $3 == "$\t" ${|} ${Break} ${|}
        IntOp $2 $2 + 1
    ${Loop}
    ; The options, one at a time.
    ${Do}
        ${DoWhile} $2 < $1
            StrCpy $3 $0 1 $2
            ${If} $3 != " "
            ${AndIf} $3 != "$\t"
                ${Break}
            ${EndIf}
            IntOp $2 $2 + 1
        ${Loop}
        ${IfThen} $2 >= $1 ${|} ${Break} ${|}
        ; /D= takes the rest of the line, as NSIS takes it.
        StrCpy $3 $0 3 $2
        StrCpy $4 $0 4 $2
        ${If} $3 == "/D="
        ${OrIf} $4 == '"/D='
            StrCpy $3 $0 "" $2
            Push $3
            Call TakeFolderOption
            ${Break}
        ${EndIf}
        ; Any other option: up to a space outside quotes, without them.
        StrCpy $4 ""
        StrCpy $5 0 ; inside quotes
        ${DoWhile} $2 < $1
            StrCpy $3 $0 1 $2
            ${If} $3 == '"'
                IntOp $5 1 - $5
            ${Else}
                ${If} $5 == 0
                    ${IfThen} $3 == " " ${|} ${Break} ${|}
                    ${IfThen} $3 == "$\t" ${|} ${Break} ${|}
                ${EndIf}
                StrCpy $4 "$4$3"
            ${EndIf}
            IntOp $2 $2 + 1
        ${Loop}
        ${If} $4 == "/S"
            SetSilent silent
        ${ElseIf} $4 == "/NCRC"
            ; NSIS checked its data before this, or not, as asked.
        ${ElseIf} $4 == "/FM32"
            StrCpy $CmdFM32 1
        ${ElseIf} $4 == "/FMX64"
            StrCpy $CmdFMX64 1
        ${ElseIf} $6 == ""
            StrCpy $6 $4 ; refused once all are read: /S may follow it
        ${EndIf}
    ${Loop}
    ${If} $6 != ""
        !insertmacro RefuseOption "the option $\"$6$\""
    ${EndIf}
FunctionEnd

; /D=FOLDER, "/D=FOLDER" or /D="FOLDER" and what follows it: CmdFolder
; without the quotes; an empty folder stops setup as a bad option.
;   Push TEXT, Call TakeFolderOption
Function TakeFolderOption
    Exch $R0
    Push $R1
    Push $R2
    Push $R3
    StrCpy $R1 $R0 1
    ${If} $R1 == '"'
        StrCpy $R0 $R0 "" 1
    ${EndIf}
    StrCpy $R0 $R0 "" 3 ; after "/D="
    StrCpy $CmdFolder ""
    StrLen $R1 $R0
    StrCpy $R2 0
    ${DoWhile} $R2 < $R1
        StrCpy $R3 $R0 1 $R2
        ${If} $R3 != '"'
            StrCpy $CmdFolder "$CmdFolder$R3"
        ${EndIf}
        IntOp $R2 $R2 + 1
    ${Loop}
    StrCpy $CmdHasFolder 1
    ; Nothing but spaces after it names no folder.
    StrCpy $R0 $CmdFolder
    ${Do}
        StrCpy $R1 $R0 1 -1
        ${IfThen} $R1 != " " ${|} ${Break} ${|}
        StrCpy $R0 $R0 -1
    ${Loop}
    ${If} $R0 == ""
        !insertmacro RefuseOption "/D= without a folder"
    ${EndIf}
    Pop $R3
    Pop $R2
    Pop $R1
    Pop $R0
FunctionEnd
