# Writes the hub's desktop entry at install time, naming the program where this install puts
# it, straight into the install's applications folder (each install writes its own: two at
# once never share a file). In: KD_ENTRY_IN, KD_ENTRY_NAME, KD_BINDIR, KD_APPSDIR;
# CMAKE_INSTALL_PREFIX and DESTDIR are the install's.
set(KD_HUB_PROGRAM "${CMAKE_INSTALL_PREFIX}/${KD_BINDIR}/kelpdrum-hub")
if(KD_HUB_PROGRAM MATCHES "[\"`$\\\\\n]")
  message(FATAL_ERROR "the desktop entry cannot name a program at ${KD_HUB_PROGRAM}")
endif()
# Exec takes a quoted argument where the path holds a space or a reserved character.
set(KD_HUB_EXEC "${KD_HUB_PROGRAM}")
if(KD_HUB_PROGRAM MATCHES "[ \t'><~|&;*?#()]")
  set(KD_HUB_EXEC "\"${KD_HUB_PROGRAM}\"")
endif()
# A lone "%" would start a field code.
string(REPLACE "%" "%%" KD_HUB_EXEC "${KD_HUB_EXEC}")
set(out "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${KD_APPSDIR}/${KD_ENTRY_NAME}")
message(STATUS "Installing: ${out}")
configure_file("${KD_ENTRY_IN}" "${out}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${out}")
