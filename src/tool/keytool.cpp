// see keytool.h: the records and helpers the three commands share.
#include "tool/keytool.h"

#include <gmp.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "keyfile/replace.h"
#include "support/wipe.h"
#include "support/xmalloc.h"
#include "tool/options.h"
#include "tool/prompt.h"

RandomState keytool_random_state;
RSAPrivateKey keytool_private_key;
RSAPublicKey keytool_public_key;

// Byte by byte rather than fgets: a zero byte typed in the line would hide
// its newline from a search of the text, and the next line would be dropped.
int keytool_read_line(char* buffer, size_t size, size_t* stored)
{
    size_t length = 0;
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
        if (length + 1 < size)
            buffer[length++] = static_cast<char>(c);
    }
    if (c == EOF && length == 0)
        return 0;
    buffer[length] = '\0';
    if (stored != nullptr)
        *stored = length;
    return 1;
}

int keytool_may_overwrite(const char* name)
{
    struct stat st;
    if (::stat(name, &st) < 0)
        return 1;
    std::printf("%s already exists.\n", name);
    std::printf("Overwrite (y/n)? ");
    std::fflush(stdout);
    char answer[KEYTOOL_ANSWER_SIZE];
    return keytool_read_line(answer, sizeof answer) && (answer[0] == 'y' || answer[0] == 'Y') ? 1 : 0;
}

void keytool_ask_existing_key_file(const passwd* pw, char* name)
{
    if (opt_key_file != nullptr) {
        keytool_copy_cut(name, KEYTOOL_NAME_SIZE, opt_key_file);
        return;
    }
    std::printf("Enter file in which the key is ($HOME/%s): ", KEYTOOL_DEFAULT_KEY_FILE);
    std::fflush(stdout);
    if (!keytool_read_line(name, KEYTOOL_NAME_SIZE))
        std::exit(1);
    if (name[0] == '\0')
        std::snprintf(name, KEYTOOL_NAME_SIZE, "%s/%s", pw->pw_dir, KEYTOOL_DEFAULT_KEY_FILE);
}

void keytool_require_existing(const char* name)
{
    struct stat st;
    if (::stat(name, &st) < 0) {
        std::perror(name);
        std::exit(1);
    }
}

char* keytool_ask_passphrase_twice(const char* first_prompt)
{
    for (;;) {
        char* first = prompt_passphrase(first_prompt);
        if (first == nullptr)
            return nullptr;
        char* second = prompt_passphrase("Enter same passphrase again: ");
        if (second == nullptr) {
            keytool_release_passphrase(first);
            return nullptr;
        }
        const bool same = std::strcmp(first, second) == 0;
        keytool_release_passphrase(second);
        if (same)
            return first;
        keytool_release_passphrase(first);
        std::printf("Passphrases do not match.  Try again.\n");
    }
}

int keytool_check_new_passphrase(const char* passphrase)
{
    if (std::strlen(passphrase) <= KEYTOOL_MAX_NEW_PASSPHRASE)
        return 1;
    std::printf("Passphrase is too long: at most %zu characters can be typed.\n", KEYTOOL_MAX_NEW_PASSPHRASE);
    return 0;
}

int keytool_check_comment(std::string_view comment)
{
    for (const char c : comment) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            std::printf("Comment must be one line without control characters.\n");
            return 0;
        }
    }
    return 1;
}

void keytool_exit_success()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "Could not write to standard output.\n");
        std::exit(1);
    }
    std::exit(0);
}

void keytool_release_passphrase(char* passphrase)
{
    if (passphrase != nullptr) {
        secure_wipe_string(passphrase);
        xfree(passphrase);
    }
}

void keytool_copy_cut(char* buffer, size_t size, const char* text)
{
    std::strncpy(buffer, text, size);
    buffer[size - 1] = '\0';
}

int keytool_write_public_key(FILE* file, const RSAPublicKey* key, const char* comment)
{
    std::fprintf(file, "%d ", static_cast<int>(key->bits));
    mpz_out_str(file, 10, key->e);
    std::fputs(" ", file);
    mpz_out_str(file, 10, key->n);
    std::fprintf(file, " %s\n", comment);
    return std::ferror(file) ? 0 : 1;
}

char* keytool_save_public_key(const char* key_file, const RSAPublicKey* key, const char* comment)
{
    const size_t length = std::strlen(key_file) + 4;
    char* pub_name = static_cast<char*>(xmalloc(static_cast<uint32_t>(length + 1)));
    std::memcpy(pub_name, key_file, length - 4);
    std::memcpy(pub_name + length - 4, ".pub", 5);

    // The line is made in memory and then replaces the file as a whole.
    char* line = nullptr;
    size_t line_length = 0;
    FILE* text = ::open_memstream(&line, &line_length);
    bool written = false;
    if (text != nullptr) {
        const bool made = keytool_write_public_key(text, key, comment) == 1;
        written = std::fclose(text) == 0 && made && line_length <= UINT32_MAX &&
                  replace_file_contents(pub_name, reinterpret_cast<const uint8_t*>(line),
                                        static_cast<uint32_t>(line_length), ReplaceKind::public_text) == 1;
        std::free(line);
    }
    if (!written) {
        std::printf("Could not save your public key in %s\n", pub_name);
        std::exit(1);
    }
    return pub_name;
}
