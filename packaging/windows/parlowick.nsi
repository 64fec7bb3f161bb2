; Parlowick's per-user installer: no administrator rights, installs into the user's own
; programs folder, and installs over the running installation when the updater hands over
; (silent mode /S).
;
; makensis -DVERSION=<x.y.z> -DSOURCE_DIR=<folder of parlowick.exe> -DOUTFILE=<setup.exe>
;          -DICON=<parlowick.ico, the program's icon> parlowick.nsi

; A 64-bit installer for the 64-bit program (and Wine without its 32-bit half).
Target amd64-unicode
!ifndef VERSION | SOURCE_DIR | OUTFILE | ICON
  !error "VERSION, SOURCE_DIR, OUTFILE and ICON must be given with -D"
!endif

!include LogicLib.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\com.brindlefox.parlowick"

Name "Parlowick"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
RequestExecutionLevel user
SetCompressor /SOLID lzma
; An update goes where the earlier installation is: the updater starts the program again from
; the path it was running from.
InstallDir "$LOCALAPPDATA\Programs\Parlowick"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Parlowick"
VIAddVersionKey "CompanyName" "brindlefox"
VIAddVersionKey "FileDescription" "Parlowick setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "brindlefox"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; A program file still in use: the program is running, or still closing when the updater starts
; us. Silent runs (the updater's) retry for a while (60 x 0.5 s), then stop with exit code 2; a
; user is asked to close the program. An update never leaves a half-updated folder, and an
; uninstall that stops keeps its entry and its uninstaller, to be run again.
!macro FreeFile path
  StrCpy $R0 0
  ${Do}
    ClearErrors
    Delete "${path}"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    ${If} ${Silent}
      IntOp $R0 $R0 + 1
      ${If} $R0 >= 60
        DetailPrint "${path} is still in use"
        SetErrorLevel 2
        Abort
      ${EndIf}
      Sleep 500
    ${ElseIf} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Parlowick is still running. Close it, then choose Retry." IDCANCEL`
      SetErrorLevel 2
      Abort "${path} is still in use"
    ${EndIf}
  ${Loop}
!macroend

Section "Parlowick"
  !insertmacro FreeFile "$INSTDIR\parlowick.exe"
  !insertmacro FreeFile "$INSTDIR\resources\WindowsDictation.exe"
  !insertmacro FreeFile "$INSTDIR\resources\piper\piper.exe"

  SetOutPath "$INSTDIR"
  File "${SOURCE_DIR}/parlowick.exe"
  SetOutPath "$INSTDIR\resources"
  File "${SOURCE_DIR}/resources/WindowsDictation.exe"
  SetOutPath "$INSTDIR\resources\piper"
  File "${SOURCE_DIR}/resources/piper/piper.exe"
  File "${SOURCE_DIR}/resources/piper/en_GB-cori-high.onnx"

  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Parlowick.lnk" "$INSTDIR\parlowick.exe" "" "$INSTDIR\parlowick.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Parlowick"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "brindlefox"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\parlowick.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Only what we installed: the folder may have been chosen by the user, and the program keeps
; its settings elsewhere. The programs go first: while one runs, the rest stays, the entry and
; the uninstaller included, so the uninstall can be run again.
Section "Uninstall"
  !insertmacro FreeFile "$INSTDIR\parlowick.exe"
  !insertmacro FreeFile "$INSTDIR\resources\WindowsDictation.exe"
  !insertmacro FreeFile "$INSTDIR\resources\piper\piper.exe"
  Delete "$SMPROGRAMS\Parlowick.lnk"
  Delete "$INSTDIR\resources\piper\en_GB-cori-high.onnx"
  RMDir "$INSTDIR\resources\piper"
  RMDir "$INSTDIR\resources"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
