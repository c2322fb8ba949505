; An installer and uninstaller of our own that draw every wizard page with the
; EmberquaintUI plug-in (its 64-bit build). When EQ_DRIVE_DIR is set, each page
; reports itself in events.txt there, with the screen position of button 1, so
; that a driver can take screenshots and click through the wizard.
;   makensis -DPLUGIN_DIR=<folder of EmberquaintUI.dll> -DOUTFILE=<setup.exe> wizard-test.nsi
Unicode true
Target amd64-unicode
!addplugindir /amd64-unicode "${PLUGIN_DIR}"

!include LogicLib.nsh
!include nsDialogs.nsh
!include WinMessages.nsh
!include MUI2.nsh

Name "Emberquaint Secure Viewer"
Caption "Emberquaint Secure Viewer Setup"
UninstallCaption "Emberquaint Secure Viewer Uninstall"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Emberquaint Secure Viewer"
RequestExecutionLevel user
ManifestDPIAware true
XPStyle on

Var DriveDir
Var Dialog
Var RemovalDone
Var Option1
Var Option2

!define MUI_CUSTOMFUNCTION_GUIINIT GuiInit
!define MUI_CUSTOMFUNCTION_UNGUIINIT un.GuiInit

Page custom WelcomeShow
Page custom MaintenanceShow
!define MUI_PAGE_CUSTOMFUNCTION_SHOW DirectoryShow
!insertmacro MUI_PAGE_DIRECTORY
Page custom ReadyShow ReadyLeave
!define MUI_PAGE_CUSTOMFUNCTION_SHOW InstFilesShow
!insertmacro MUI_PAGE_INSTFILES
Page custom FinishShow

UninstPage custom un.UninstallShow
!define MUI_PAGE_CUSTOMFUNCTION_SHOW un.InstFilesShow
!insertmacro MUI_UNPAGE_INSTFILES
UninstPage custom un.RemovedShow

!insertmacro MUI_LANGUAGE "English"

; --- reporting to the driver -------------------------------------------------

!macro EVENT_FUNCTION prefix
Function ${prefix}Event
  Exch $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  ${If} $DriveDir != ""
    GetDlgItem $R1 $HWNDPARENT 1
    System::Call '*(i 0, i 0, i 0, i 0) p.R2'
    System::Call 'user32::GetWindowRect(p $R1, p $R2)'
    System::Call '*$R2(i .R3, i .R4, i .R5, i .R6)'
    System::Free $R2
    IntOp $R3 $R3 + $R5
    IntOp $R3 $R3 / 2
    IntOp $R4 $R4 + $R6
    IntOp $R4 $R4 / 2
    FileOpen $R1 "$DriveDir\events.txt" a
    FileSeek $R1 0 END
    FileWrite $R1 "$R0 $R3 $R4$\r$\n"
    FileClose $R1
  ${EndIf}
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro EVENT_FUNCTION ""
!insertmacro EVENT_FUNCTION "un."

!macro EVENT text
  Push "${text}"
  !ifdef __UNINSTALL__
    Call un.Event
  !else
    Call Event
  !endif
!macroend

; The dialog of a built-in page.
!macro INNER_DIALOG out
  FindWindow ${out} "#32770" "" $HWNDPARENT
!macroend

!macro SET_BUTTON_TEXT id text
  GetDlgItem $R9 $HWNDPARENT ${id}
  SendMessage $R9 ${WM_SETTEXT} 0 "STR:${text}"
!macroend

; --- installer ----------------------------------------------------------------

Function .onInit
  ReadEnvStr $DriveDir EQ_DRIVE_DIR
  StrCpy $RemovalDone 0
FunctionEnd

Function GuiInit
  EmberquaintUI::Init
FunctionEnd

Function WelcomeShow
  nsDialogs::Create 1018
  Pop $Dialog
  EmberquaintUI::Page $Dialog "welcome"
  !insertmacro EVENT "shown welcome"
  nsDialogs::Show
FunctionEnd

; The maintenance page takes its title from the header text (control 1037).
Function MaintenanceShow
  !insertmacro MUI_HEADER_TEXT "Emberquaint Secure Viewer is installed" "Choose a maintenance option."
  nsDialogs::Create 1018
  Pop $Dialog
  ${NSD_CreateLabel} 0 0 100% 24u "Emberquaint Secure Viewer is already installed on this computer. Choose what to do."
  Pop $0
  ${NSD_CreateRadioButton} 0 30u 100% 12u "Repair the installation"
  Pop $0
  ${NSD_Check} $0
  ${NSD_CreateRadioButton} 0 45u 100% 12u "Remove Emberquaint Secure Viewer from this computer"
  Pop $0
  EmberquaintUI::Page $Dialog "maintenance"
  !insertmacro EVENT "shown maintenance"
  nsDialogs::Show
FunctionEnd

Function DirectoryShow
  !insertmacro INNER_DIALOG $0
  EmberquaintUI::Page $0 "directory"
  !insertmacro EVENT "shown directory"
FunctionEnd

Function ReadyShow
  nsDialogs::Create 1018
  Pop $Dialog
  EmberquaintUI::Page $Dialog "ready"
  !insertmacro SET_BUTTON_TEXT 1 "&Install"
  !insertmacro EVENT "shown ready"
  nsDialogs::Show
FunctionEnd

; A previous version is "found": ask, then show the removal look until the
; driver has seen it.
Function ReadyLeave
  ${If} $RemovalDone == 1
    Return
  ${EndIf}
  !insertmacro EVENT "shown confirm"
  EmberquaintUI::ConfirmPrevious
  Pop $0
  ${If} $0 != 1
    !insertmacro EVENT "declined"
    Abort
  ${EndIf}
  EmberquaintUI::BeginPreviousRemoval
  StrCpy $RemovalDone 1
  !insertmacro EVENT "shown removal"
  ${NSD_CreateTimer} RemovalTimer 100
  Abort
FunctionEnd

Function RemovalTimer
  ${If} $DriveDir != ""
  ${AndIfNot} ${FileExists} "$DriveDir\continue-removal"
    Return
  ${EndIf}
  ${NSD_KillTimer} RemovalTimer
  EmberquaintUI::EndPreviousRemoval
  !insertmacro EVENT "restored"
  SendMessage $HWNDPARENT 0x408 1 0
FunctionEnd

Function InstFilesShow
  !insertmacro INNER_DIALOG $0
  EmberquaintUI::Page $0 "installing"
  !insertmacro EVENT "shown installing"
FunctionEnd

Section "Emberquaint Secure Viewer"
  SetOutPath "$INSTDIR"
  DetailPrint "Installing Emberquaint Secure Viewer"
  File "/oname=readme.txt" "${__FILE__}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  !insertmacro EVENT "installed"
SectionEnd

Function FinishShow
  nsDialogs::Create 1018
  Pop $Dialog
  ${NSD_CreateCheckbox} 0 0 100% 12u "Open Emberquaint Secure Viewer"
  Pop $Option1
  ${NSD_Check} $Option1
  System::Call 'user32::SetWindowLongPtrW(p $Option1, i -12, p 6301)'
  ${NSD_CreateCheckbox} 0 20u 100% 12u "Create a desktop shortcut"
  Pop $Option2
  System::Call 'user32::SetWindowLongPtrW(p $Option2, i -12, p 6302)'
  EmberquaintUI::Page $Dialog "finish"
  !insertmacro SET_BUTTON_TEXT 1 "&Finish"
  !insertmacro EVENT "shown finish"
  nsDialogs::Show
FunctionEnd

; --- uninstaller ----------------------------------------------------------------

Function un.onInit
  ReadEnvStr $DriveDir EQ_DRIVE_DIR
FunctionEnd

Function un.GuiInit
  EmberquaintUI::Init
FunctionEnd

Function un.UninstallShow
  nsDialogs::Create 1018
  Pop $Dialog
  ${NSD_CreateCheckbox} 0 0 100% 12u "Keep my settings"
  Pop $Option1
  System::Call 'user32::SetWindowLongPtrW(p $Option1, i -12, p 6303)'
  EmberquaintUI::Page $Dialog "uninstall"
  !insertmacro SET_BUTTON_TEXT 1 "&Uninstall"
  !insertmacro EVENT "shown uninstall"
  nsDialogs::Show
FunctionEnd

Function un.InstFilesShow
  !insertmacro INNER_DIALOG $0
  EmberquaintUI::Page $0 "uninstalling"
  !insertmacro EVENT "shown uninstalling"
FunctionEnd

Section "Uninstall"
  DetailPrint "Removing Emberquaint Secure Viewer"
  Delete "$INSTDIR\readme.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  !insertmacro EVENT "uninstalled"
SectionEnd

Function un.RemovedShow
  nsDialogs::Create 1018
  Pop $Dialog
  EmberquaintUI::Page $Dialog "removed"
  !insertmacro SET_BUTTON_TEXT 1 "&Close"
  !insertmacro EVENT "shown removed"
  nsDialogs::Show
FunctionEnd
