; The Windows installer tav4100-setup-VERSION.exe (64-bit, for all users).
;
; Made by scripts/installer-windows.sh, which passes:
;   VERSION       the numeric version, as in the program files (1.61203)
;   VERSION_TAG   the version as the programs show it (v161203)
;   STAGE         the unpacked program folder of the Windows zip
;   FILES         files.nsh: one "File" line per file of STAGE, and
;   UNFILES       unfiles.nsh: the "Delete" and "RMDir" lines that take exactly
;                 those files and folders away again
;   ICON          the program's icon file (.ico), the installer's own
;   OUTFILE       the installer to write
;   SIGN          (only when signing) the script that signs a file in place,
;                 run on the uninstaller and on the installer once written
;
; It installs into Program Files, adds Start-menu shortcuts for all users, the
; .kmf association and the entry in Apps and features. It never writes or
; removes the user's data: the settings file k41.dat (beside the program, or
; in %LOCALAPPDATA%\TAV4100 when the program folder cannot be written), the
; projects, and k41-unsaved.kmf. An install over an older one replaces the
; program files and keeps all of that. /S installs or uninstalls silently;
; /D=FOLDER (last on the line, unquoted) names the installation folder.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh
!include Sections.nsh
!include StrFunc.nsh
${StrStr}

!define PRODUCT "TAV4100"
!define PUBLISHER "TAV4100 project"
!define PROGID "TAV4100.Project"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TAV4100"
!define PRODUCT_KEY "Software\TAV4100"
!define SIM_LINK "TAV4100 (simulated board).lnk"

; The service component, where the zip has the runner.
!if /FileExists "${STAGE}\tav4100-run.exe"
  !define HAVE_RUNNER
!endif

!ifdef SIGN
  !uninstfinalize '"${SIGN}" --sign-file "%1"'
  !finalize '"${SIGN}" --sign-file "%1"'
!endif

Name "${PRODUCT} ${VERSION_TAG}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An installation that is there already is upgraded where it is.
InstallDirRegKey HKLM "${PRODUCT_KEY}" "InstallDir"
BrandingText "${PRODUCT} ${VERSION_TAG}"

VIProductVersion "${VERSION}.0.0"
VIFileVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION_TAG} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}.0.0 (${VERSION_TAG})"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}.0.0 (${VERSION_TAG})"
VIAddVersionKey /LANG=1033 "LegalCopyright" "See the licenses folder of the installation"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\tav4100-sim.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Try ${PRODUCT} on its simulated board"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!ifdef HAVE_RUNNER
  !insertmacro MUI_PAGE_COMPONENTS
  Page custom ServicePage ServicePageLeave
!endif
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

!include "${__FILEDIR__}\service.nsh"

; Installing writes to Program Files and HKLM: administrators only. A silent
; run by anyone else ends with ERROR_ELEVATION_REQUIRED (740).
!macro RequireAdmin
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    IfSilent +2
    MessageBox MB_ICONSTOP "${PRODUCT} is installed and removed by an administrator."
    SetErrorLevel 740
    Quit
  ${EndIf}
!macroend

Function .onInit
  ${IfNot} ${RunningX64}
    IfSilent +2
    MessageBox MB_ICONSTOP "${PRODUCT} needs a 64-bit Windows."
    SetErrorLevel 1
    Quit
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
  !insertmacro RequireAdmin
!ifdef HAVE_RUNNER
  Call ServiceFromCommandLine
!else
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/SERVICEPROJECT=" $1
  ${IfNot} ${Errors}
    IfSilent +2
    MessageBox MB_ICONSTOP "This installer has no service: its program folder has no tav4100-run.exe."
    SetErrorLevel 1
    Quit
  ${EndIf}
!endif
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  !insertmacro RequireAdmin
FunctionEnd

Section "${PRODUCT}" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  ; The services of an older installation run its program file: stopped
  ; while the files are replaced, started again at the end.
  !insertmacro StopListedServices
  ; The program files, as the zip has them; nothing of the user's is among them.
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Start menu (all users).
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  SetOutPath "$INSTDIR"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\tav4100.exe" "" \
    "$INSTDIR\tav4100.exe" 0 SW_SHOWNORMAL "" "The relay timer on the PC's parallel port"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${SIM_LINK}" "$INSTDIR\tav4100-sim.exe" "" \
    "$INSTDIR\tav4100-sim.exe" 0 SW_SHOWNORMAL "" "The relay timer on a simulated relay board"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\README.lnk" "$INSTDIR\README.txt"

  ; Project files (.kmf) open with the program; the icon is the program's.
  WriteRegStr HKLM "Software\Classes\.kmf" "" "${PROGID}"
  WriteRegStr HKLM "Software\Classes\.kmf" "Content Type" "application/x-tav4100-project"
  WriteRegStr HKLM "Software\Classes\.kmf\OpenWithProgids" "${PROGID}" ""
  WriteRegStr HKLM "Software\Classes\${PROGID}" "" "${PRODUCT} project"
  WriteRegStr HKLM "Software\Classes\${PROGID}\DefaultIcon" "" '"$INSTDIR\tav4100.exe",0'
  WriteRegStr HKLM "Software\Classes\${PROGID}\shell" "" "open"
  WriteRegStr HKLM "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\tav4100.exe" "%1"'
  WriteRegStr HKLM "Software\Classes\Applications\tav4100.exe\shell\open\command" "" \
    '"$INSTDIR\tav4100.exe" "%1"'
  WriteRegStr HKLM "Software\Classes\Applications\tav4100.exe\SupportedTypes" ".kmf" ""

  ; Where it is, for the next upgrade.
  WriteRegStr HKLM "${PRODUCT_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${PRODUCT_KEY}" "Version" "${VERSION}"

  ; Apps and features.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION_TAG}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\tav4100.exe",0'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; Explorer shows the new icon and handler at once.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
  !insertmacro StartStoppedServices
SectionEnd

!include "${__FILEDIR__}\service-section.nsh"

Section "Uninstall"
  ; The services first: they run the program file.
  !insertmacro RemoveListedServices
  ; Exactly the files and folders the installer put there; a folder that still
  ; holds something of the user's (k41.dat, a project) stays with it.
  !include "${UNFILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\${SIM_LINK}"
  Delete "$SMPROGRAMS\${PRODUCT}\README.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"

  ; The association, where it is still this program's.
  ReadRegStr $0 HKLM "Software\Classes\.kmf" ""
  ${If} $0 == "${PROGID}"
    DeleteRegValue HKLM "Software\Classes\.kmf" ""
    DeleteRegValue HKLM "Software\Classes\.kmf" "Content Type"
  ${EndIf}
  DeleteRegValue HKLM "Software\Classes\.kmf\OpenWithProgids" "${PROGID}"
  DeleteRegKey /ifempty HKLM "Software\Classes\.kmf\OpenWithProgids"
  DeleteRegKey /ifempty HKLM "Software\Classes\.kmf"
  DeleteRegKey HKLM "Software\Classes\${PROGID}"
  DeleteRegKey HKLM "Software\Classes\Applications\tav4100.exe"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${PRODUCT_KEY}"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
