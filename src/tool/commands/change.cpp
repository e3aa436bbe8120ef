// The change-passphrase (-p) and change-comment (-c) commands. Each holds
// the key's lock from before it reads the key file until the file is
// replaced, and replaces it only while it is still the file it read.
#include <string>

#include "keyfile/keyfile.h"
#include "keyfile/output.h"
#include "support/wipe.h"
#include "tool/commands/commands.h"
#include "tool/output/describe.h"
#include "tool/input/keyopen.h"
#include "tool/store/comment.h"
#include "tool/store/format.h"
#include "tool/store/pair.h"
#include "tool/store/save.h"
#include "tool/store/seed.h"
#include "tool/messages.h"
#include "tool/passphrase/policy.h"

// What this file tells its user.
constexpr char MSG_CONVERTED_TO_SEALED[] =
    "The key file is now in the sealed format, which resists offline guessing.\n";

namespace {

// The new comment: -C cut to 1023 characters, or typed at PROMPT_NEW_COMMENT
// (end of input: 0, nothing printed) and checked.
int new_comment(const Console& console, const Invocation& invocation, std::string* comment)
{
    if (invocation.comment != nullptr) {
        *comment = comment_given(invocation.comment);
        return 1;
    }
    say(console, PROMPT_NEW_COMMENT);
    char typed[MORVIK_COMMENT_SIZE];
    size_t length = 0;
    if (!ask_line(console, typed, sizeof typed, &length) ||
        !comment_fits(console, std::string_view(typed, length)))
        return 0;
    *comment = typed;
    return 1;
}

// The key file's bytes under passphrase with comment, in format. These
// commands read no seed file: a classic file's check bytes come from the
// pool's all-zero start, a sealed file's salt and nonce from the kernel.
// Returns 1, or 0 after the message.
int encode(const Console& console, const SecretText& passphrase, const RSAPrivateKey& key, const char* comment,
           const KeyFileFormat& format, Buffer* image)
{
    RandomState pool{};
    WipeGuard wipe_pool(pool);
    if (keyfile_seals(passphrase.c_str(), format) && !seed_from_kernel(console, &pool))
        return 0;
    return store_encode(console, passphrase.c_str(), key, comment, &pool, format, image);
}

// The name of the key file to change, which must exist. Returns 1, or 0
// after the message.
int name_for_change(const Console& console, const Invocation& invocation, const passwd& user, std::string* name)
{
    return ask_existing_key_file(console, user, invocation.key_file, MORVIK_NAME_MAX, name) &&
           keyopen_exists(name->c_str());
}

// The key's lock, and the file read under it: the very file that was locked
// (a file put at the name between the lock and the read is another run's
// doing). Returns 1, or 0 after the message.
int open_for_change(const Console& console, const std::string& name, KeyLock* lock, KeyFileRead* file)
{
    if (!keyopen_lock(console, name.c_str(), lock) || !keyopen_read(console, name.c_str(), KeyUse::update, file))
        return 0;
    if (lock->fd >= 0 && lock->identity != file->read.identity) {
        say(console, MSG_KEY_IN_USE, terminal_text(name).c_str());
        return 0;
    }
    return 1;
}

// Says so when a file of the classic format was just rewritten sealed.
void say_if_converted(const Console& console, const SecretText& passphrase, const KeyFileFormat& format,
                      const KeyFileRead& file)
{
    if (keyfile_seals(passphrase.c_str(), format) && !keyfile_sealed_params(file.read.content, nullptr))
        say(console, MSG_CONVERTED_TO_SEALED);
}

}  // namespace

int command_change_passphrase(const Invocation& invocation, const passwd& user)
{
    const Console console = console_classic();
    if (!passphrase_text_fits(console, invocation))
        return 1;
    store_warn_format(invocation);
    std::string name;
    RunPassphrases passphrases;
    // Both sources are read before the lock, even when the key turns out to
    // need no current passphrase: a source may wait, the lock must not.
    if (!name_for_change(console, invocation, user, &name) || !passphrases_take(console, invocation, user, &passphrases))
        return 1;
    KeyLock lock;
    KeyFileRead file;
    HeldPrivateKey key;
    if (!open_for_change(console, name, &lock, &file) || !keyopen_unlock(console, file, passphrases, &key))
        return 1;
    say(console, MSG_KEY_HAS_COMMENT, terminal_text(file.comment.get()).c_str());

    SecretText new_passphrase;
    if (!passphrase_new(console, passphrases, user, &new_passphrase))
        return 1;
    const KeyFileFormat format = store_format(invocation);
    ScopedBuffer image;
    if (!encode(console, new_passphrase, key.key, file.comment.get(), format, image.get()))
        return 1;
    // The ".pub" does not change with the passphrase, so it is left as it is.
    const OutputOutcome saved = keyfile_commit_file(name.c_str(), image.span(), OutputContent::secret,
                                                    keyfile_expect_read(&file.read), nullptr);
    if (!saved.ok()) {
        pair_say_failed(console, name, saved);
        return 1;
    }
    say(console, MSG_SAVED_WITH_NEW_PASSPHRASE);
    say_if_converted(console, new_passphrase, format, file);
    return 0;
}


int command_change_comment(const Invocation& invocation, const passwd& user)
{
    const Console console = console_classic();
    if (invocation.comment != nullptr && !comment_fits(console, comment_given(invocation.comment)))
        return 1;
    // The current passphrase is read before the lock.
    std::string name;
    RunPassphrases passphrases;
    if (!name_for_change(console, invocation, user, &name) || !passphrases_take(console, invocation, user, &passphrases))
        return 1;
    KeyLock lock;
    KeyFileRead file;
    HeldPrivateKey key;
    SecretText passphrase;
    if (!open_for_change(console, name, &lock, &file) || !pair_can_be_written(console, name) ||
        !keyopen_unlock(console, file, passphrases, &key, &passphrase))
        return 1;
    say(console, MSG_KEY_NOW_HAS_COMMENT, terminal_text(file.comment.get()).c_str());

    std::string comment;
    if (!new_comment(console, invocation, &comment))
        return 1;
    const KeyFileFormat format = store_format_kept(invocation, file.read.content);
    if (invocation.classic_format || invocation.kdf_cost != 0)
        store_warn_format(invocation);
    ScopedBuffer image;
    if (!encode(console, passphrase, key.key, comment.c_str(), format, image.get()))
        return 1;
    const OutputOutcome saved =
        pair_commit(console, name, image.span(), describe_public_line(file.public_key.key, comment.c_str()),
                    keyfile_expect_read(&file.read), nullptr);
    if (saved.ok()) {
        say(console, MSG_COMMENT_CHANGED);
        say_if_converted(console, passphrase, format, file);
        return 0;
    }
    if (saved.result == OUTPUT_PUB_STALE)
        pair_say_pub_stale(console, name);
    return 1;
}
