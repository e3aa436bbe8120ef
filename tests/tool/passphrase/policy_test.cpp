// Which passphrase each command takes from its command line (passphrases_take),
// and which new passphrases are refused: those holding a control character
// that the prompt could not take back, whether given or typed; a current one
// is taken as it is.
#include <gtest/gtest.h>

#include <pwd.h>

#include <optional>
#include <string>

#include "tool/passphrase/policy.h"
#include "tool/passphrase/typeable.h"

namespace {

const std::string STRONG = "correct horse battery staple";

struct GivenCase {
    const char* name;
    Command command;
    const char* passphrase;      // -P, when given
    const char* new_passphrase;  // -N, when given
    const char* passin;          // --passin
    const char* passout;         // --passout
    int status;
    std::optional<std::string> current;  // what is taken; nullopt: left to the prompt
    std::optional<std::string> fresh;
    std::string message;  // on the console (standard error here)
};

void PrintTo(const GivenCase& c, std::ostream* os)
{
    *os << c.name;
}

SecretText text_or_none(const char* text)
{
    return text == nullptr ? SecretText() : SecretText::copy_of(text);
}

std::optional<std::string> taken(const SecretText& text)
{
    return text.held() ? std::optional<std::string>(std::string(text.view())) : std::nullopt;
}

class PassphrasesTaken : public testing::TestWithParam<GivenCase> {};

TEST_P(PassphrasesTaken, FollowTheCommandsTable)
{
    const GivenCase& c = GetParam();
    Invocation invocation;
    invocation.command = c.command;
    invocation.passphrase = text_or_none(c.passphrase);
    invocation.new_passphrase = text_or_none(c.new_passphrase);
    invocation.passin = text_or_none(c.passin);
    invocation.passout = text_or_none(c.passout);
    passwd user{};
    char name[] = "tester";
    user.pw_name = name;
    const Console console = console_data_command();

    RunPassphrases passphrases;
    testing::internal::CaptureStderr();
    const int status = passphrases_take(console, invocation, user, &passphrases);
    std::string said = testing::internal::GetCapturedStderr();
    // The system may rate a passphrase weak; that is not what is looked at here.
    if (said.rfind("warning: weak passphrase", 0) == 0)
        said.clear();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(said, c.message);
    if (status == 1) {
        EXPECT_EQ(taken(passphrases.current), c.current);
        EXPECT_EQ(taken(passphrases.fresh), c.fresh);
    }
}

const std::string DEL = "a\x7f" "b";
const std::string PASS_DEL = "pass:" + DEL;
const std::string REFUSED_DEL =
    "The new passphrase holds a control character (0x7f) that the prompt cannot read.\n";
constexpr auto NEW_KEY = Command::new_key;
constexpr auto CHANGE = Command::change_passphrase;
constexpr auto COMMENT = Command::change_comment;
constexpr auto EXPORT = Command::export_key;
constexpr auto IMPORT = Command::import_key;

INSTANTIATE_TEST_SUITE_P(
    Cases, PassphrasesTaken,
    testing::Values(
        // A new key's -P is its passphrase, before -N; a source is read at once.
        GivenCase{"new_key_p_before_n", NEW_KEY, "p text", "n text", nullptr, nullptr, 1, std::nullopt, "p text", ""},
        GivenCase{"new_key_n", NEW_KEY, nullptr, "n text", nullptr, nullptr, 1, std::nullopt, "n text", ""},
        GivenCase{"new_key_passout", NEW_KEY, nullptr, nullptr, nullptr, "pass:from source", 1, std::nullopt,
                  "from source", ""},
        GivenCase{"new_key_nothing_is_asked", NEW_KEY, nullptr, nullptr, nullptr, nullptr, 1, std::nullopt,
                  std::nullopt, ""},
        GivenCase{"new_key_empty_on_purpose", NEW_KEY, nullptr, "", nullptr, nullptr, 1, std::nullopt, "", ""},
        // -c opens with -P, else -N, else its source.
        GivenCase{"comment_p_before_n", COMMENT, "p text", "n text", nullptr, nullptr, 1, "p text", std::nullopt, ""},
        GivenCase{"comment_n_is_current", COMMENT, nullptr, "n text", nullptr, nullptr, 1, "n text", std::nullopt,
                  ""},
        GivenCase{"comment_passin", COMMENT, nullptr, nullptr, "pass:from source", nullptr, 1, "from source",
                  std::nullopt, ""},
        GivenCase{"change_both", CHANGE, "old", nullptr, nullptr, "pass:new", 1, "old", "new", ""},
        GivenCase{"change_nothing_is_asked", CHANGE, nullptr, nullptr, nullptr, nullptr, 1, std::nullopt,
                  std::nullopt, ""},
        // A new key file passphrase the prompt cannot take back is refused,
        // from the command line and from a source alike.
        GivenCase{"new_key_p_control", NEW_KEY, DEL.c_str(), nullptr, nullptr, nullptr, 0, std::nullopt,
                  std::nullopt, REFUSED_DEL},
        GivenCase{"change_n_control", CHANGE, "old", DEL.c_str(), nullptr, nullptr, 0, std::nullopt, std::nullopt,
                  REFUSED_DEL},
        GivenCase{"import_passout_control", IMPORT, nullptr, nullptr, nullptr, PASS_DEL.c_str(), 0,
                  std::nullopt, std::nullopt, REFUSED_DEL},
        // A current passphrase is taken as it is: it opens a key made before.
        GivenCase{"change_current_control", CHANGE, DEL.c_str(), STRONG.c_str(), nullptr, nullptr, 1, DEL, STRONG,
                  ""},
        GivenCase{"comment_n_control_is_current", COMMENT, nullptr, DEL.c_str(), nullptr, nullptr, 1, DEL,
                  std::nullopt, ""},
        GivenCase{"import_passin_control", IMPORT, nullptr, STRONG.c_str(), PASS_DEL.c_str(), nullptr, 1,
                  DEL, STRONG, ""},
        // The export passphrase protects a file other programs open.
        GivenCase{"export_control", EXPORT, STRONG.c_str(), DEL.c_str(), nullptr, nullptr, 1, STRONG, DEL, ""}),
    [](const testing::TestParamInfo<GivenCase>& info) { return std::string(info.param.name); });

struct ControlCase {
    const char* name;
    std::string text;
    std::string first;  // "" = none
};

// C0 and DEL anywhere; C1 as UTF-8 text spells it; and in text that is not
// UTF-8, the bytes 0x80 to 0x9F that other encodings use inside characters.
TEST(FirstControlCharacter, NamesTheFirstOne)
{
    const ControlCase cases[] = {
        {"plain", "correct horse ~", ""},
        {"empty", "", ""},
        {"del", "ab\x7f", "0x7f"},
        {"backspace", "\x08", "0x08"},
        {"ctrl_u", "x\x15y", "0x15"},
        {"escape", "\x1b[A", "0x1b"},
        {"tab", "a\tb", "0x09"},
        {"first_of_two", "a\x01\x7f", "0x01"},
        {"unit_separator", "\x1f", "0x1f"},
        {"utf8_letters", "p\xc3\xa4ss w\xc3\xb6rd \xc4\x85", ""},  // the last holds the byte 0x85
        {"utf8_nel", "next\xc2\x85line", "U+0085"},
        {"utf8_last_c1", "\xc2\x9f", "U+009F"},
        {"utf8_first_c1", "\xc2\x80", "U+0080"},
        {"utf8_no_break_space", "a\xc2\xa0" "b", ""},
        {"utf8_c1_before_del", "\xc2\x85\x7f", "U+0085"},
        {"latin1_letters", "\xe9t\xe9", ""},
        {"raw_csi_not_utf8", "\x9b" "2J", ""},
        // A double-byte text whose bytes read C2 85 is not UTF-8 as a whole.
        {"double_byte_not_utf8", "\xc2\x85\xff", ""},
        {"overlong_not_utf8", "\xc2\x85\xc0\x80", ""},
        {"cut_short_not_utf8", "\xc2\x85\xe2\x82", ""},
        {"surrogate_not_utf8", "\xc2\x85\xed\xa0\x80", ""},
        {"del_in_other_encoding", "\xe9\x7f", "0x7f"},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(first_control_character(c.text), c.first);
    }
}

}  // namespace
