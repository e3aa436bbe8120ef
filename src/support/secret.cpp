// see secret.h
#include "support/secret.h"

#include <cstring>

#include "support/wipe.h"
#include "support/xmalloc.h"

SecretText& SecretText::operator=(SecretText&& other) noexcept
{
    if (this != &other) {
        reset();
        text_ = other.text_;
        length_ = other.length_;
        other.text_ = nullptr;
        other.length_ = 0;
    }
    return *this;
}

SecretText SecretText::adopt(char* text)
{
    SecretText secret;
    secret.text_ = text;
    secret.length_ = text != nullptr ? std::strlen(text) : 0;
    return secret;
}

SecretText SecretText::copy_of(std::string_view text)
{
    char* copy = static_cast<char*>(xmalloc(static_cast<uint32_t>(text.size() + 1)));
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return adopt(copy);
}

void SecretText::reset()
{
    if (text_ != nullptr) {
        secure_wipe(text_, length_);
        xfree(text_);
    }
    text_ = nullptr;
    length_ = 0;
}
