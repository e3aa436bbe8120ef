// libcrypto on demand. The standard encodings (stdkey.h) and the sealed part
// of a key file (sealed.h) call libcrypto, but most runs never use them,
// and loading libcrypto costs more than the rest of a run's start-up
// together. So the program is not linked against it:
// libcrypto_loader.cpp lists every libcrypto function the keyfile floor
// calls and forwards each call to the library, opened on the first call.
// A new libcrypto call needs one more line there (the link fails until it
// has it).
#pragma once

#include "keyfile/stdkey.h"

// The shared library opened: the one the headers this floor is built with
// describe.
inline constexpr const char LIBCRYPTO_SONAME[] = "libcrypto.so.3";

// Opens libcrypto unless that was tried already. Returns 1 when it is there
// with every function listed; 0 with error set to one line naming what is
// missing otherwise. A stdkey call after a 0 ends the program (status 255),
// so a caller that can do without asks here first.
int libcrypto_loader_open(StdkeyError* error);
