; Which File Manager setup registers the DLL for: the kind of the File
; Manager that runs (a 32-bit one on 64-bit Windows loads only the 32-bit
; DLL, an x64 one on Windows on ARM only the 64-bit DLL), the machine's own
; kind when none runs, what the user chose on the wizard's page, or what
; /FM32 or /FMX64 asks for, which wins over the others.

Var ChosenArch ; the DLL chosen on the wizard's page, or "" (silent)
Var KindX86    ; the page's choices (0 for one this machine cannot load)
Var KindX64
Var KindA64

; The DLL folder and its width, as the log says it, of a kind.
!macro ArchWhat arch what
    ${If} ${arch} == "x86"
        StrCpy ${what} "32-bit"
    ${ElseIf} ${arch} == "x64"
        StrCpy ${what} "64-bit"
    ${Else}
        StrCpy ${what} "ARM64"
    ${EndIf}
!macroend

; The machine's own kind: arm64, x64 or x86.
!macro MachineArch arch
    ${If} ${IsNativeARM64}
        StrCpy ${arch} "arm64"
    ${ElseIf} ${RunningX64}
        StrCpy ${arch} "x64"
    ${Else}
        StrCpy ${arch} "x86"
    ${EndIf}
!macroend

; The machine a program file is for, from its PE header; 0 when it cannot
; be read.
;   Push FILE, Call ImageMachine, Pop MACHINE
Function ImageMachine
    Exch $0
    Push $1
    Push $2
    Push $3
    StrCpy $3 0
    ClearErrors
    FileOpen $1 $0 r
    ${IfNot} ${Errors}
        FileSeek $1 0x3C SET
        FileReadByte $1 $0
        FileReadByte $1 $2
        IntOp $2 $2 << 8
        IntOp $0 $0 | $2
        FileReadByte $1 $2
        IntOp $2 $2 << 16
        IntOp $0 $0 | $2
        FileSeek $1 $0 SET
        FileReadByte $1 $2 ; "PE\0\0"
        ${If} $2 = 0x50
            FileSeek $1 3 CUR
            FileReadByte $1 $3
            FileReadByte $1 $2
            IntOp $2 $2 << 8
            IntOp $3 $3 | $2
        ${EndIf}
        ${If} ${Errors}
            StrCpy $3 0
        ${EndIf}
        FileClose $1
    ${EndIf}
    ClearErrors
    StrCpy $0 $3
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; The kind of the File Manager that runs (its frame window's process):
; x86, x64 or arm64, or "" when none runs or its process cannot be asked.
;   Call RunningFileManagerArch, Pop ARCH
Function RunningFileManagerArch
    Push $0
    Push $1
    Push $2
    Push $3
    Push $4
    Push $5
    StrCpy $5 ""
    FindWindow $0 "${FM_FRAME_CLASS}" ""
    ${If} $0 != 0
        System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1) i'
        ; PROCESS_QUERY_LIMITED_INFORMATION
        System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i r1) p .r2'
        ${If} $2 P<> 0
            ; Under WOW64 (32-bit on 64-bit Windows), the process's machine;
            ; else 0, and the program is of the machine's kind, or on
            ; Windows on ARM an x64 one under emulation: its file tells.
            StrCpy $3 0
            StrCpy $4 0
            System::Call 'kernel32::IsWow64Process2(p r2, *i 0 r3, *i 0 r4) i .r1'
            IntOp $3 $3 & 0xFFFF
            ${If} $1 == "error" ; before Windows 10 1709
                System::Call 'kernel32::IsWow64Process(p r2, *i 0 r3) i .r1'
                ${If} $1 <> 0
                ${AndIf} $3 <> 0
                    StrCpy $5 "x86"
                ${ElseIf} $1 <> 0
                    !insertmacro MachineArch $5
                ${EndIf}
            ${ElseIf} $1 <> 0
                ${If} $3 = 0x14C ; IMAGE_FILE_MACHINE_I386
                    StrCpy $5 "x86"
                ${ElseIf} $3 <> 0
                    StrCpy $5 "" ; a kind that no DLL of ours serves
                ${Else}
                    !insertmacro MachineArch $5
                    ${If} $5 == "arm64"
                        StrCpy $1 ${NSIS_MAX_STRLEN}
                        System::Call 'kernel32::QueryFullProcessImageNameW(p r2, i 0, w .r3, *i r1) i .r4'
                        ${If} $4 <> 0
                            Push $3
                            Call ImageMachine
                            Pop $3
                            ${If} $3 = 0x8664 ; IMAGE_FILE_MACHINE_AMD64
                                StrCpy $5 "x64"
                            ${EndIf}
                        ${EndIf}
                    ${EndIf}
                ${EndIf}
            ${EndIf}
            System::Call 'kernel32::CloseHandle(p r2)'
        ${EndIf}
    ${EndIf}
    StrCpy $0 $5
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; The DLL that File Manager is to load: DllArch, DllWhat, DllPath, and a
; line in the log that says why. Options that ask for no DLL this Windows
; can load stop setup before it changes anything.
Function ChooseDll
    ${If} $CmdFM32 == 1
    ${AndIf} $CmdFMX64 == 1
        !insertmacro Fail 9 "Give /FM32 or /FMX64, not both: /FM32 registers the 32-bit DLL, /FMX64 the 64-bit one. Nothing was changed."
    ${ElseIf} $CmdFM32 == 1
        StrCpy $DllArch "x86"
        StrCpy $0 "as /FM32 asks"
    ${ElseIf} $CmdFMX64 == 1
        ${IfNot} ${RunningX64}
            !insertmacro Fail 9 "/FMX64 registers the 64-bit DLL, which 32-bit Windows cannot run. Nothing was changed."
        ${EndIf}
        StrCpy $DllArch "x64"
        StrCpy $0 "as /FMX64 asks"
    ${ElseIf} $ChosenArch != ""
        StrCpy $DllArch $ChosenArch
        StrCpy $0 "as chosen"
    ${Else}
        Call RunningFileManagerArch
        Pop $DllArch
        ${If} $DllArch != ""
            !insertmacro ArchWhat $DllArch $1
            StrCpy $0 "for the File Manager that runs, a $1 program"
        ${Else}
            !insertmacro MachineArch $DllArch
            StrCpy $0 "the kind of this Windows: no File Manager runs"
        ${EndIf}
    ${EndIf}
    !insertmacro ArchWhat $DllArch $DllWhat
    StrCpy $DllPath "$INSTDIR\$DllArch\ZVFMGR.dll"
    DetailPrint "Registers the $DllWhat DLL, $0."
FunctionEnd

; --- The wizard's page ------------------------------------------------------------

; Which File Manager the "Hex" menu is for: the one that runs, else the
; machine's own kind, chosen at first; only the kinds that this Windows can
; load are offered. Not shown when /FM32 or /FMX64 has chosen.
Function KindPage
    ${If} $CmdFM32 == 1
    ${OrIf} $CmdFMX64 == 1
        Abort
    ${EndIf}
    !insertmacro MUI_HEADER_TEXT "Choose File Manager" "Choose the File Manager that shows the $\"Hex$\" menu."
    nsDialogs::Create 1018
    Pop $0
    ${If} $0 == error
        Abort
    ${EndIf}
    Call RunningFileManagerArch
    Pop $1
    ${If} $ChosenArch != ""
        StrCpy $2 $ChosenArch
    ${Else}
        StrCpy $2 $1
    ${EndIf}
    ${If} $1 != ""
        !insertmacro ArchWhat $1 $3
        StrCpy $3 "File Manager runs now as a $3 program: setup registers the $3 DLL for it."
    ${Else}
        !insertmacro MachineArch $1
        !insertmacro ArchWhat $1 $3
        StrCpy $3 "No File Manager runs now: setup registers the DLL of this Windows' own kind, $3."
    ${EndIf}
    ${If} $2 == ""
        StrCpy $2 $1
    ${EndIf}
    ${NSD_CreateLabel} 0 0 100% 30u "$3 A File Manager loads only a DLL of its own kind; choose another when yours is of another kind."
    Pop $0
    ${NSD_CreateRadioButton} 10u 36u 90% 12u "&32-bit File Manager (x86)"
    Pop $KindX86
    StrCpy $KindX64 0
    StrCpy $KindA64 0
    ${If} ${RunningX64}
        ${NSD_CreateRadioButton} 10u 52u 90% 12u "&64-bit File Manager (x64)"
        Pop $KindX64
    ${EndIf}
    ${If} ${IsNativeARM64}
        ${NSD_CreateRadioButton} 10u 68u 90% 12u "&ARM64 File Manager"
        Pop $KindA64
    ${EndIf}
    ${If} $2 == "x64"
    ${AndIf} $KindX64 != 0
        ${NSD_Check} $KindX64
    ${ElseIf} $2 == "arm64"
    ${AndIf} $KindA64 != 0
        ${NSD_Check} $KindA64
    ${Else}
        ${NSD_Check} $KindX86
    ${EndIf}
    nsDialogs::Show
FunctionEnd

Function KindPageLeave
    StrCpy $ChosenArch "x86"
    ${If} $KindX64 != 0
        ${NSD_GetState} $KindX64 $0
        ${IfThen} $0 == ${BST_CHECKED} ${|} StrCpy $ChosenArch "x64" ${|}
    ${EndIf}
    ${If} $KindA64 != 0
        ${NSD_GetState} $KindA64 $0
        ${IfThen} $0 == ${BST_CHECKED} ${|} StrCpy $ChosenArch "arm64" ${|}
    ${EndIf}
FunctionEnd
