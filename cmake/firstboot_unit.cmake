# Runs at install time, from the install script: the first-boot unit names the program where
# this installation puts it. The prefix is read now, not when the tree was configured, so
# `cmake --install build --prefix X` installs a unit that runs X/bin/zefra-setup (a prefix
# written into the unit at configure time would point at a program that is not there).
# Needs ZEFRA_INSTALL_BINDIR, ZEFRA_UNIT_TEMPLATE and ZEFRA_UNIT_OUTPUT.
set(_bindir "${ZEFRA_INSTALL_BINDIR}")
if(NOT IS_ABSOLUTE "${_bindir}")
  set(_bindir "${CMAKE_INSTALL_PREFIX}/${_bindir}")
endif()
set(ZEFRA_SETUP_PROGRAM "${_bindir}/zefra-setup")
configure_file("${ZEFRA_UNIT_TEMPLATE}" "${ZEFRA_UNIT_OUTPUT}" @ONLY)
