// A secret text (a passphrase) with exactly one owner: NUL-terminated, held
// in memory from xmalloc, and wiped over its whole length before the memory
// is released, whichever way its owner's scope is left.
#pragma once

#include <cstddef>
#include <string_view>

class SecretText {
public:
    SecretText() = default;
    ~SecretText() { reset(); }
    SecretText(SecretText&& other) noexcept : text_(other.text_), length_(other.length_)
    {
        other.text_ = nullptr;
        other.length_ = 0;
    }
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    // Takes over a NUL-terminated text allocated with xmalloc (as the
    // passphrase prompt hands one back); a null text gives an empty holder.
    static SecretText adopt(char* text);
    // A new copy of text (which may not hold a zero byte).
    static SecretText copy_of(std::string_view text);

    // Whether a text is held (the empty text counts as held).
    bool held() const { return text_ != nullptr; }
    // The text; null when none is held.
    const char* c_str() const { return text_; }
    size_t length() const { return length_; }
    std::string_view view() const { return {text_ != nullptr ? text_ : "", length_}; }

    // Wipes and releases the text; afterwards none is held.
    void reset();

private:
    char* text_ = nullptr;
    size_t length_ = 0;
};
