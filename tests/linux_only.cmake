# The tests of Linux's own ways: the POSIX back-ends, natterby-sysop's and natterby-web's
# pieces, the caller's screen checked through libvterm, and within portable suites the cases
# that need names differing only in case, symbolic links, POSIX shell children or a file
# removed while open. The Linux build labels them linux-only; the Windows build leaves them
# out (tests/windows.cmake).

# Whole files: their sources and their suites.
set(linux_only_files
  machine/attach_console_test machine/chat_log_test machine/child_process_test
  machine/deferred_attach_console_test machine/deferred_terminal_console_test
  machine/headless_console_test machine/host_lines_test machine/host_paths_test
  machine/page_alert_test machine/signal_watcher_test machine/attach_protocol_test
  machine/caller_charset_found_test machine/problem_record_test machine/descendants_test runtime/host_link_test term/screen_dump_test
  term/caller_screen_test term/split_chat_caller_screen_test)
set(linux_only_machine_suites
  AttachConsole SysopFolder ChatLogTest ChildProcess DeferredAttachConsole
  DeferredTerminalConsole HeadlessConsole KeyScript ComLineSetting HandedSerialLine
  ListeningLine OutputQueue PtySerial RawTcpLine StdioLine StreamLine TelnetLine
  HostFolderTest HostPaths SharedLibrary PageAlertTest SignalEnd SignalWatcher AttachProtocol
  BbsText CharsetQuestion ProblemRecord Descendants)
set(linux_only_program_suites HostLink ScreenDump CallerScreen SplitChatCallerScreen)

# Single cases of portable suites.
set(linux_only_machine_cases
  DosFilesTest.ExactCaseWinsAmongNamesDifferingOnlyInCase
  DosFilesTest.ShortNamesShowTheSameDosNameWhateverWayItIsFound
  DosFilesTest.NamesUnderTheSetUpMemoAgreeAndLaterChangesAreSeen
  DosFilesTest.SymbolicLinksKeepTheirNamesAndReachDrives
  DosFilesTest.TemporaryFilesAreNewFilesOfNewNames)
set(linux_only_program_cases
  DisplayFileProgram.* RunFlow.F3ShellsOutFromTheReasonPromptAndComesBack
  ShellToDos.DumpOnlyWhileTheSysopWatches ShellToDos.FailedStartIsReportedLocallyUntilAKey
  ShellToDos.TheBlockComesBackCellForCellAndNothingInItRuns
  SoundScript.RewindOfAScriptRemovedMeanwhileIsARunTimeError
  UtilitiesFiles.RunProgramGivesTheChildsReturnCode)

# A GoogleTest filter of the Linux-only tests of a test program: machine or program.
function(linux_only_filter out which)
  set(patterns ${linux_only_${which}_cases})
  foreach(suite ${linux_only_${which}_suites})
    list(APPEND patterns "${suite}.*")
  endforeach()
  list(JOIN patterns ":" filter)
  set(${out} "${filter}" PARENT_SCOPE)
endfunction()
