# Writes the hub's desktop entry at install time, naming the program where this install puts
# it. In: KD_ENTRY_IN, KD_ENTRY_OUT, KD_BINDIR; CMAKE_INSTALL_PREFIX is the install's.
set(KD_HUB_PROGRAM "${CMAKE_INSTALL_PREFIX}/${KD_BINDIR}/kelpdrum-hub")
if(KD_HUB_PROGRAM MATCHES "[\"`$\\\\\n]")
  message(FATAL_ERROR "the desktop entry cannot name a program at ${KD_HUB_PROGRAM}")
endif()
# Exec takes a quoted argument where the path holds a space or a reserved character.
set(KD_HUB_EXEC "${KD_HUB_PROGRAM}")
if(KD_HUB_PROGRAM MATCHES "[ \t'><~|&;*?#()]")
  set(KD_HUB_EXEC "\"${KD_HUB_PROGRAM}\"")
endif()
configure_file("${KD_ENTRY_IN}" "${KD_ENTRY_OUT}" @ONLY)
