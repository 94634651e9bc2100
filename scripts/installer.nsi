; The Windows installer: makensis -DVERSION=<version> -DSTAGE=<folder>
; -DOUTFILE=<setup.exe> -DICON=<icon> [-DSIGN=<command>] installer.nsi, where
; STAGE holds the programs as the zip holds them and SIGN, when given, signs
; the file named after it in place (the uninstaller, then the installer).
; Installs for the current user only, so it needs no administrator rights.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define NAME "Update to Quelmira 2"
!define PUBLISHER "the authors of ${NAME}"
!define WINDOW "updateToQuelmira2Win.exe"
!define CONSOLE "updateToQuelmira2.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\UpdateToQuelmira2"
; How long a silent install waits for a running copy to be closed.
!define SILENT_WAIT_SECONDS 60

!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"' = 0
  !finalize '"${SIGN}" "%1"' = 0
!endif

Name "${NAME}"
OutFile "${OUTFILE}"
BrandingText "${NAME} ${VERSION}"
; What Explorer's Properties show of the installer.
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${NAME} installer"
VIAddVersionKey "LegalCopyright" "Copyright ${U+00A9} 2026 ${PUBLISHER}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "This installs ${NAME} ${VERSION} for you alone: it needs no administrator rights.$\r$\n$\r$\n${NAME} writes a converted copy of each Ableton Live set, Bitwig project and Studio One song that uses the Quelmira 1 plug-in, with Quelmira 2 in its place and every sound setting kept. Your projects themselves are never changed.$\r$\n$\r$\nClick Next to continue."
!define MUI_FINISHPAGE_RUN "$INSTDIR\${WINDOW}"
!define MUI_FINISHPAGE_RUN_TEXT "Run ${NAME}"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_UNPAGE_FINISH
!insertmacro MUI_LANGUAGE "English"

; Sets $0 to FILE when a program runs from it: a running program's file
; cannot be opened for writing, nor replaced or removed.
!macro NOTE_IF_RUNNING file
  ${If} ${FileExists} "${file}"
    ClearErrors
    FileOpen $1 "${file}" a
    ${If} ${Errors}
      StrCpy $0 "${file}"
    ${Else}
      FileClose $1
    ${EndIf}
  ${EndIf}
!macroend

; Waits until neither program runs from $INSTDIR. Asks the user to close them
; (Retry/Cancel, Cancel aborts); a silent run waits SILENT_WAIT_SECONDS, or
; the seconds of its /WAIT=<seconds> option, then quits with status 2.
!macro WAIT_UNTIL_CLOSED prefix
  Function ${prefix}WaitUntilClosed
    StrCpy $2 0
    ${GetParameters} $3
    ClearErrors
    ${GetOptions} $3 "/WAIT=" $3
    ${If} ${Errors}
      StrCpy $3 ${SILENT_WAIT_SECONDS}
    ${EndIf}
    ${Do}
      StrCpy $0 ""
      !insertmacro NOTE_IF_RUNNING "$INSTDIR\${WINDOW}"
      !insertmacro NOTE_IF_RUNNING "$INSTDIR\${CONSOLE}"
      ${If} $0 == ""
        Return
      ${EndIf}
      ${If} ${Silent}
        ${If} $2 >= $3
          SetErrorLevel 2
          Quit
        ${EndIf}
        Sleep 1000
        IntOp $2 $2 + 1
      ${ElseIf} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${NAME} is running ($0).$\r$\n$\r$\nClose its window, then choose Retry." IDCANCEL`
        Abort
      ${EndIf}
    ${Loop}
  FunctionEnd
!macroend
!insertmacro WAIT_UNTIL_CLOSED ""
!insertmacro WAIT_UNTIL_CLOSED "un."

Section
  Call WaitUntilClosed
  SetOutPath "$INSTDIR"
  ; Installing over an earlier version: its script libraries go, so that none
  ; of their files outlive it.
  RMDir /r "$INSTDIR\lib\tcl8.6"
  RMDir /r "$INSTDIR\lib\tk8.6"
  File /r "${STAGE}/*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\${WINDOW}"
  ; Send To passes the selected files and folders as arguments: a start-up run.
  CreateShortcut "$SENDTO\${NAME}.lnk" "$INSTDIR\${WINDOW}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${WINDOW}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; The size the Apps list shows, in KB, of what is installed now.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Removes only what the installer put there, in case the folder chosen held
; other files too.
Section Uninstall
  Call un.WaitUntilClosed
  Delete "$SMPROGRAMS\${NAME}.lnk"
  Delete "$SENDTO\${NAME}.lnk"
  Delete "$INSTDIR\${WINDOW}"
  Delete "$INSTDIR\${CONSOLE}"
  Delete "$INSTDIR\README.txt"
  RMDir /r "$INSTDIR\lib\tcl8.6"
  RMDir /r "$INSTDIR\lib\tk8.6"
  RMDir "$INSTDIR\lib"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  ; The installer creates the per-user programs folder when it is missing.
  RMDir "$LOCALAPPDATA\Programs"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
