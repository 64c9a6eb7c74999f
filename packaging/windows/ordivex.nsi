; The per-user installer of ordivex for Windows: no administrator rights.
; It puts ordivex.exe and the README in %LOCALAPPDATA%\Programs\ordivex,
; registers the start at login (ordivex.exe install: the Run entry of the
; current user), starts the service, and adds an uninstaller, listed among
; the user's installed programs. Silent with /S.
;
;   makensis -DVERSION=<version> -DEXE=<ordivex.exe> -DREADME=<README.md> \
;     -DOUTFILE=<ordivex-setup.exe> packaging/windows/ordivex.nsi
; A 64-bit installer, as ordivex.exe is (and Wine here runs 64-bit programs only).
Target amd64-unicode
!ifndef VERSION
  !error "VERSION is not defined (makensis -DVERSION=...)"
!endif
!ifndef EXE
  !error "EXE is not defined (makensis -DEXE=path/to/ordivex.exe)"
!endif
!ifndef README
  !error "README is not defined (makensis -DREADME=path/to/README.md)"
!endif
!ifndef OUTFILE
  !define OUTFILE "ordivex-${VERSION}-setup.exe"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ordivex"

Name "ordivex ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\ordivex"
; An upgrade goes where the first install went, also a folder chosen then
; (NSIS: InstallDirRegKey overrides InstallDir when the value names a folder).
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Ends this user's running copy of the service, whose program file would
; otherwise be in use, and no other user's (taskkill /IM ordivex.exe would end
; every user's copy it may): the copy waits on the event "Local\ordivex-stop"
; of its logon session's namespace, and ends once it is set.
!macro StopService
  System::Call 'kernel32::OpenEventW(i 2, i 0, w "Local\ordivex-stop") p .r1'
  StrCmp $1 0 stop_done
  System::Call 'kernel32::SetEvent(p r1)'
  System::Call 'kernel32::CloseHandle(p r1)'
  Sleep 1000
  stop_done:
!macroend

Section "ordivex"
  SetShellVarContext current
  !insertmacro StopService
  SetOutPath "$INSTDIR"
  File "/oname=ordivex.exe" "${EXE}"
  File "/oname=README.md" "${README}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "ordivex"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "ZentaVolta"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ordivex.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; The service writes its own Run entry, as `ordivex install` does.
  ExecWait '"$INSTDIR\ordivex.exe" install' $0
  StrCmp $0 0 +3
    DetailPrint "ordivex install: exit status $0"
    Abort "the start at login could not be registered"
  ; And it starts now, not only at the next login.
  Exec '"$INSTDIR\ordivex.exe"'
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ExecWait '"$INSTDIR\ordivex.exe" uninstall' $0
  StrCmp $0 0 +2
    DetailPrint "ordivex uninstall: exit status $0"
  !insertmacro StopService
  Delete "$INSTDIR\ordivex.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
