; The Windows installer, built by make-installer.sh from the install tree.
; Defines: APP_NAME, APP_ID (the brand's id), VERSION, PROGRAM (the program's
; file name), ICON, FILES (File lines), UNFILES (Delete lines), OUT_FILE;
; SIGN, optional: a command that signs the file it is given (the uninstaller,
; which makensis writes into the installer).
;
; Per user, without administrator rights: %LOCALAPPDATA%\Programs\<name>, a
; Start-menu entry, an uninstaller registered under HKCU.
; Options: /S silent; /passive progress only, no questions; /update (with
; /passive from the updater) waits for the running program to end and starts
; the new version afterwards.
; x86-64 like the program (and Wine here runs 64-bit programs only).
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user
!ifdef SIGN
!uninstfinalize '"${SIGN}" "%1"' = 0
!endif

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}-afk-client"

Name "${APP_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP_NAME} ${VERSION}"

Var Passive
Var Update

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Turkish"

Function .onInit
    SetShellVarContext current
    StrCpy $Passive 0
    StrCpy $Update 0
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/passive" $R1
    ${IfNot} ${Errors}
        StrCpy $Passive 1
        SetAutoClose true
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/update" $R1
    ${IfNot} ${Errors}
        StrCpy $Update 1
    ${EndIf}
FunctionEnd

Function SkipWhenPassive
    ${If} $Passive == 1
        Abort
    ${EndIf}
FunctionEnd

; The updater ends the program right after starting the installer: wait for
; its file to come free, and end it only when it does not go by itself.
Function WaitForProgram
    StrCpy $R2 0
    ${DoWhile} $R2 < 40
        ${IfNot} ${FileExists} "$INSTDIR\${PROGRAM}"
            Return
        ${EndIf}
        ClearErrors
        FileOpen $R3 "$INSTDIR\${PROGRAM}" a
        ${IfNot} ${Errors}
            FileClose $R3
            Return
        ${EndIf}
        Sleep 250
        IntOp $R2 $R2 + 1
    ${Loop}
    nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM "${PROGRAM}"'
    Pop $R3
    Sleep 500
FunctionEnd

Section "Install"
    SetShellVarContext current
    ${If} $Update == 1
        Call WaitForProgram
    ${EndIf}
    SetOutPath "$INSTDIR"
    SetOverwrite on
    !include "${FILES}"
    File "/oname=$INSTDIR\app.ico" "${ICON}"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\app.ico"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${APP_NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\app.ico"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $R0 $R1 $R2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $R0

    ${If} $Update == 1
        Exec '"$INSTDIR\${PROGRAM}"'
    ${EndIf}
SectionEnd

Function un.onInit
    SetShellVarContext current
FunctionEnd

Section "Uninstall"
    SetShellVarContext current
    !include "${UNFILES}"
    Delete "$INSTDIR\app.ico"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${APP_NAME}.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
