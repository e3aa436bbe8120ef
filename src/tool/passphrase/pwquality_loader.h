// libpwquality on demand. Only a run that sets a new passphrase rates it, so
// the program is not linked against the library (nor against the word list
// library it pulls in): pwquality_loader.cpp lists the functions the tool
// calls and forwards each to the library, opened on the first call. A new
// call needs one more line there (the link fails until it has it).
#pragma once

inline constexpr const char PWQUALITY_SONAME[] = "libpwquality.so.1";

// Opens libpwquality unless that was tried already. Returns 1 when it is
// there with every function listed, 0 otherwise. A pwquality call after a 0
// ends the program (status 255), so callers ask here first.
int pwquality_loader_open();
