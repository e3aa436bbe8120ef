// see libraries.h
#include "tool/libraries.h"

#include <cstdio>

#include "keyfile/libcrypto_loader.h"
#include "tool/messages.h"

int require_libcrypto()
{
    StdkeyError error;
    if (libcrypto_loader_open(&error))
        return 1;
    std::fprintf(stderr, MSG_NO_LIBCRYPTO, error.text);
    return 0;
}
