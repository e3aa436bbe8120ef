// see wipe.h
#include "support/wipe.h"

#include <string.h>

void secure_wipe(void* p, size_t size)
{
    if (p != nullptr && size > 0)
        ::explicit_bzero(p, size);
}

void secure_wipe_string(char* text)
{
    if (text != nullptr)
        secure_wipe(text, std::strlen(text));
}
