// see policy.h
#include "tool/passphrase/policy.h"

#include <pwquality.h>

#include <cstdio>
#include <memory>

#include "tool/constants.h"
#include "tool/messages.h"
#include "tool/passphrase/pwquality_loader.h"
#include "tool/passphrase/source.h"
#include "tool/passphrase/typeable.h"
#include "tool/terminal/prompt.h"

// What this file tells its user.
constexpr char PROMPT_EXPORT_PASSPHRASE[] = "Enter export passphrase (empty for no passphrase): ";
constexpr char PROMPT_IMPORT_PASSPHRASE[] = "Enter passphrase of the key to import: ";
constexpr char MSG_PASSPHRASE_TOO_LONG[] = "Passphrase is too long: at most %zu characters can be typed.\n";
constexpr char MSG_PASSPHRASE_CONTROL[] =
    "The new passphrase holds a control character (%s) that the prompt cannot read.\n";
constexpr char WARN_WEAK_PASSPHRASE[] =
    "warning: weak passphrase (%s); the key file is protected by nothing but its passphrase against offline "
    "guessing\n";

namespace {

// What each command asks, and how it takes a mismatch.
struct CommandRule {
    const char* current_prompt;  // null: the command has no current passphrase
    const char* new_prompt;      // null: no new one
    const char* mismatch;
    bool ask_again;
    bool key_file;               // the new passphrase protects a key file
};

const CommandRule& rule_of(Command command)
{
    static constexpr CommandRule NEW_KEY = {nullptr, PROMPT_NEW_KEY_PASSPHRASE, MSG_MISMATCH_ASK_AGAIN, true, true};
    static constexpr CommandRule CHANGE = {PROMPT_OLD_PASSPHRASE, PROMPT_NEW_PASSPHRASE, MSG_MISMATCH_GIVE_UP, false,
                                           true};
    static constexpr CommandRule COMMENT = {PROMPT_PASSPHRASE, nullptr, nullptr, false, false};
    static constexpr CommandRule EXPORT = {PROMPT_PASSPHRASE, PROMPT_EXPORT_PASSPHRASE, MSG_MISMATCH_ASK_AGAIN, true,
                                           false};
    static constexpr CommandRule IMPORT = {PROMPT_IMPORT_PASSPHRASE, PROMPT_NEW_KEY_PASSPHRASE,
                                           MSG_MISMATCH_ASK_AGAIN, true, true};
    static constexpr CommandRule NONE = {nullptr, nullptr, nullptr, false, false};
    switch (command) {
    case Command::new_key:
        return NEW_KEY;
    case Command::change_passphrase:
        return CHANGE;
    case Command::change_comment:
        return COMMENT;
    case Command::export_key:
        return EXPORT;
    case Command::import_key:
        return IMPORT;
    case Command::fingerprint:
    case Command::audit:
        break;
    }
    return NONE;
}

// The first of the texts given, else the source read now (when named).
int take_one(std::initializer_list<const SecretText*> texts, const SecretText& source, SourceRole role,
             const char* prompt, SecretText* out)
{
    for (const SecretText* text : texts)
        if (text->held()) {
            *out = SecretText::copy_of(text->view());
            return 1;
        }
    return !source.held() || passphrase_from_source(source.c_str(), role, prompt, out);
}

// Whether passphrase fits what the prompt can type, in length and in its
// characters: 1, or 0 after MSG_PASSPHRASE_TOO_LONG or MSG_PASSPHRASE_CONTROL.
// A current passphrase that opens a file is not checked, so that every key
// made before keeps opening.
int fits(const Console& console, const SecretText& passphrase)
{
    if (passphrase.length() > MORVIK_MAX_NEW_PASSPHRASE) {
        say(console, MSG_PASSPHRASE_TOO_LONG, MORVIK_MAX_NEW_PASSPHRASE);
        return 0;
    }
    const std::string control = first_control_character(passphrase.view());
    if (control.empty())
        return 1;
    say(console, MSG_PASSPHRASE_CONTROL, control.c_str());
    return 0;
}

// WARN_WEAK_PASSPHRASE when the system's password quality rules rate the
// passphrase weak, with their reason: the key file's protection is a single
// unsalted digest of the passphrase, so it alone stands against offline
// guessing. The empty passphrase (no protection, chosen on purpose) draws
// none; without the library there is no rating, and no refusal either.
void warn_if_weak(const SecretText& passphrase, const passwd& user)
{
    if (passphrase.length() == 0 || !pwquality_loader_open())
        return;
    using Settings = std::unique_ptr<pwquality_settings_t, decltype(&pwquality_free_settings)>;
    const Settings settings(pwquality_default_settings(), pwquality_free_settings);
    if (!settings)
        return;
    // The system's own rules, where it has them; the library's defaults otherwise.
    pwquality_read_config(settings.get(), nullptr, nullptr);
    void* detail = nullptr;
    const int score = pwquality_check(settings.get(), passphrase.c_str(), nullptr, user.pw_name, &detail);
    if (score >= 0)
        return;
    char reason[PWQ_MAX_ERROR_MESSAGE_LEN];
    std::fprintf(stderr, WARN_WEAK_PASSPHRASE, pwquality_strerror(reason, sizeof reason, score, detail));
}

// A new key file passphrase passes: 1, or 0 after the message.
int accepted(const Console& console, const CommandRule& rule, const SecretText& passphrase, const passwd& user)
{
    if (!rule.key_file)
        return 1;
    if (!fits(console, passphrase))
        return 0;
    warn_if_weak(passphrase, user);
    return 1;
}

// One typed answer, or 0 at end of input (said when the console says so).
int typed(const Console& console, const char* prompt, SecretText* out)
{
    *out = SecretText::adopt(prompt_passphrase(prompt));
    if (out->held())
        return 1;
    say_end_of_input(console, prompt);
    return 0;
}

}  // namespace

int passphrases_take(const Console& console, const Invocation& invocation, const passwd& user,
                     RunPassphrases* out)
{
    const CommandRule& rule = rule_of(invocation.command);
    out->command = invocation.command;
    const SecretText& passphrase = invocation.passphrase;
    const SecretText& new_passphrase = invocation.new_passphrase;
    switch (invocation.command) {
    case Command::new_key:
        if (!take_one({&passphrase, &new_passphrase}, invocation.passout, SourceRole::fresh, rule.new_prompt,
                      &out->fresh))
            return 0;
        break;
    case Command::change_comment:
        if (!take_one({&passphrase, &new_passphrase}, invocation.passin, SourceRole::current, rule.current_prompt,
                      &out->current))
            return 0;
        break;
    case Command::change_passphrase:
    case Command::export_key:
    case Command::import_key:
        if (!take_one({&passphrase}, invocation.passin, SourceRole::current, rule.current_prompt, &out->current) ||
            !take_one({&new_passphrase}, invocation.passout, SourceRole::fresh, rule.new_prompt, &out->fresh))
            return 0;
        break;
    case Command::fingerprint:
    case Command::audit:
        return 1;
    }
    return !out->fresh.held() || accepted(console, rule, out->fresh, user);
}

int passphrase_text_fits(const Console& console, const Invocation& invocation)
{
    if (!rule_of(invocation.command).key_file)
        return 1;
    const SecretText& text = invocation.command == Command::new_key && invocation.passphrase.held()
                                 ? invocation.passphrase
                                 : invocation.new_passphrase;
    return !text.held() || fits(console, text);
}

int passphrase_current(const Console& console, const RunPassphrases& given, SecretText* out)
{
    if (given.current.held()) {
        *out = SecretText::copy_of(given.current.view());
        return 1;
    }
    return typed(console, rule_of(given.command).current_prompt, out);
}

int passphrase_new(const Console& console, const RunPassphrases& given, const passwd& user, SecretText* out)
{
    if (given.fresh.held()) {
        *out = SecretText::copy_of(given.fresh.view());
        return 1;
    }
    const CommandRule& rule = rule_of(given.command);
    for (;;) {
        SecretText first;
        SecretText again;
        if (!typed(console, rule.new_prompt, &first) || !typed(console, PROMPT_PASSPHRASE_AGAIN, &again))
            return 0;
        if (first.view() != again.view()) {
            say(console, "%s", rule.mismatch);
        } else if (accepted(console, rule, first, user)) {
            *out = std::move(first);
            return 1;
        }
        // A refused passphrase is taken as a mismatch is: asked again, or the end.
        if (!rule.ask_again)
            return 0;
    }
}
