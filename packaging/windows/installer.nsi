; The per-user Windows installer of Tavrolin; scripts/package_windows.sh builds it:
;   makensis -DVERSION=x.y.z -DSTAGE=<folder with tavrolin.exe and vendor\> -DICON=<.ico>
;            -DOUTFILE=<setup.exe> installer.nsi
; No administrator rights: everything goes under the user's profile and HKCU.
;
; Switches (silent use):
;   setup.exe /S [/LOGIN=1|/LOGIN=0] [/D=folder]   install or upgrade in place;
;       /LOGIN sets Start at Login (without it: kept as it is, off on a first install)
;   uninstall.exe /S [/PURGE]   uninstall; /PURGE also removes the data folder
;       (the database) and the stored device credentials, which are kept otherwise

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include nsDialogs.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh

!define PRODUCT "Tavrolin"
!define PUBLISHER "Tavrolin"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavrolin"
; The value the tray's Start at Login item writes: the same name and command.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Tavrolin"
; The agent's tray window, which quits on WM_CLOSE.
!define TRAY_WINDOW_CLASS "TavrolinTrayWindow"
; Where the device credentials are kept in the Credential Manager.
!define CREDENTIAL_TARGET "ai.tavrolin.agent"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tavrolin"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartAfterFinish

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.PurgePage un.PurgePageLeave
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var WasRunning   ; 1 when an agent was running and was asked to quit
Var Purge        ; 1: the uninstaller also removes the data and credentials
Var PurgeBox

; Asks every running agent to quit (WM_CLOSE to its tray window) and waits
; for its process to end, so that its files can be replaced or removed.
!macro QUIT_AGENTS prefix
Function ${prefix}QuitAgents
  StrCpy $WasRunning 0
  StrCpy $R1 0
  ${Do}
    FindWindow $R0 "${TRAY_WINDOW_CLASS}"
    ${If} $R0 = 0
      ${Break}
    ${EndIf}
    ${If} $R1 >= 10
      MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is still running and did not quit. Quit it from its tray menu, then run this again." /SD IDOK
      SetErrorLevel 3
      Quit
    ${EndIf}
    StrCpy $WasRunning 1
    System::Call 'user32::GetWindowThreadProcessId(p R0, *i .r2) i'
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r2) p .r3'
    SendMessage $R0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    ${If} $3 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p r3, i 30000) i'
      System::Call 'kernel32::CloseHandle(p r3)'
    ${Else}
      Sleep 1000
    ${EndIf}
    IntOp $R1 $R1 + 1
  ${Loop}
FunctionEnd
!macroend
!insertmacro QUIT_AGENTS ""
!insertmacro QUIT_AGENTS "un."

Section "${PRODUCT}" SecMain
  SectionIn RO
  Call QuitAgents
  SetOutPath "$INSTDIR"
  File "${STAGE}/tavrolin.exe"
  File "${STAGE}/tavrolin-statusline.exe"
  ; A new version brings its whole tool directory: nothing of the old one stays.
  RMDir /r "$INSTDIR\vendor"
  File /r "${STAGE}/vendor"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\tavrolin.exe" "" "$INSTDIR\tavrolin.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tavrolin.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Start at Login" SecLogin
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\tavrolin.exe"'
SectionEnd

Section "-finish"
  ${IfNot} ${SectionIsSelected} ${SecLogin}
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}
  ; An upgrade starts the new agent in place of the one it stopped.
  ${If} $WasRunning = 1
    Exec '"$INSTDIR\tavrolin.exe"'
  ${EndIf}
SectionEnd

Function .onInit
  ; Start at Login: the switch, else as it is now (off on a first install).
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/LOGIN=" $1
  ${If} ${Errors}
    ReadRegStr $1 HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${If} $1 != ""
      StrCpy $1 1
    ${EndIf}
  ${EndIf}
  ${If} $1 == 1
    SectionSetFlags ${SecLogin} ${SF_SELECTED}
  ${Else}
    SectionSetFlags ${SecLogin} 0
  ${EndIf}
FunctionEnd

Function StartAfterFinish
  ${If} $WasRunning != 1
    Exec '"$INSTDIR\tavrolin.exe"'
  ${EndIf}
FunctionEnd

Function un.onInit
  StrCpy $Purge 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    StrCpy $Purge 1
  ${EndIf}
FunctionEnd

Function un.PurgePage
  !insertmacro MUI_HEADER_TEXT "Your data" "The usage database and the device link are yours."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 36u "Uninstalling keeps your usage data in $PROFILE\.tavrolin and the stored device credentials, so that a later install goes on where this one stopped."
  Pop $0
  ${NSD_CreateCheckbox} 0 44u 100% 12u "Also remove my usage data and the stored device credentials"
  Pop $PurgeBox
  ${If} $Purge = 1
    ${NSD_Check} $PurgeBox
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function un.PurgePageLeave
  ${NSD_GetState} $PurgeBox $0
  ${If} $0 = ${BST_CHECKED}
    StrCpy $Purge 1
  ${Else}
    StrCpy $Purge 0
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.QuitAgents
  Delete "$INSTDIR\tavrolin.exe"
  Delete "$INSTDIR\tavrolin-statusline.exe"
  RMDir /r "$INSTDIR\vendor"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${If} $Purge = 1
    RMDir /r "$PROFILE\.tavrolin"
    System::Call 'advapi32::CredDeleteW(w "${CREDENTIAL_TARGET}", i 1, i 0) i'
  ${EndIf}
SectionEnd
