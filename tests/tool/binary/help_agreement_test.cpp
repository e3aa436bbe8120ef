// --help, the manual page and the bash and zsh completions list the same
// options, each taking an argument or not alike and applying to the same
// commands. Each source is read into one table by a reader of its own:
//   --help       "  -b, --bits BITS   new: ..." lines under the "Commands"
//                and "Options" headings; the commands an option applies
//                to begin its description ("new -p -c -e -i:", "all:").
//   manual page  the .TP entries of OPTIONS, under ".SS Commands" and
//                ".SS Options"; the entry's text begins with the commands
//                as --help gives them.
//   bash         the completion's table: short, long, argument, commands.
//   zsh          the forms given to _arguments; the description in brackets begins
//                with the commands, and the commands are the forms of
//                command_forms.
// A disagreement is reported naming the option and the two sources.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool/harness.h"

namespace {

// The commands in the order --help gives them; "new" is a new key.
const std::vector<std::string> COMMAND_ORDER = {"new", "-p", "-c", "-l", "-e", "-i", "-a"};
const std::set<std::string> ALL_COMMANDS(COMMAND_ORDER.begin(), COMMAND_ORDER.end());

// What one source says of one option.
struct OptionEntry {
    std::string short_name;  // "-b"; empty when the option has none
    bool takes_argument = false;
    bool is_command = false;
    std::set<std::string> commands;  // empty for a command, --help and --version
};

// A source's options by long name ("--bits"), and the lines it could not read.
struct OptionTable {
    std::map<std::string, OptionEntry> options;
    std::vector<std::string> unreadable;
};

std::string joined(const std::set<std::string>& commands)
{
    std::string text;
    for (const std::string& command : COMMAND_ORDER)
        if (commands.count(command) != 0)
            text += (text.empty() ? "" : " ") + command;
    return text.empty() ? "(none)" : text;
}

std::vector<std::string> split_words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The commands a description begins with ("new -p -c -e -i: ..." or
// "all: ..."), or none when the text before its first colon is not a list
// of commands.
std::set<std::string> commands_of(const std::string& description)
{
    const size_t colon = description.find(':');
    if (colon == std::string::npos)
        return {};
    std::set<std::string> commands;
    for (const std::string& word : split_words(description.substr(0, colon))) {
        if (word == "all")
            commands.insert(ALL_COMMANDS.begin(), ALL_COMMANDS.end());
        else if (ALL_COMMANDS.count(word) != 0)
            commands.insert(word);
        else
            return {};
    }
    return commands;
}

void add_option(OptionTable* table, const std::string& long_name, OptionEntry entry, const std::string& line)
{
    if (!table->options.emplace(long_name, std::move(entry)).second)
        table->unreadable.push_back("listed twice: " + line);
}

OptionTable read_help(const std::string& help)
{
    static const std::regex OPTION_LINE(R"(^  (?:(-\w), |    )(--[\w-]+)(?: ([A-Z][A-Z-]*))? +(.*)$)");
    static const std::regex CONTINUATION(R"(^ {6,}[^ -].*$)");  // more of the description above
    OptionTable table;
    std::istringstream in(help);
    bool in_section = false;
    bool commands = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Commands", 0) == 0 || line.rfind("Options", 0) == 0) {
            in_section = true;
            commands = line.rfind("Commands", 0) == 0;
            continue;
        }
        if (line.rfind("  ", 0) != 0) {
            in_section = false;
            continue;
        }
        if (!in_section)
            continue;
        if (std::regex_match(line, CONTINUATION))
            continue;
        std::smatch m;
        if (!std::regex_match(line, m, OPTION_LINE)) {
            table.unreadable.push_back(line);
            continue;
        }
        OptionEntry entry{m[1].str(), m[3].matched, commands, {}};
        if (!commands)
            entry.commands = commands_of(m[4].str());
        add_option(&table, m[2].str(), std::move(entry), line);
    }
    return table;
}

// The arguments of a roff request line, quoted ones whole.
std::vector<std::string> roff_arguments(const std::string& text)
{
    std::vector<std::string> arguments;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        if (i == text.size())
            break;
        std::string argument;
        if (text[i] == '"') {
            for (++i; i < text.size(); ++i) {
                if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"')
                    argument += text[++i];
                else if (text[i] == '"')
                    break;
                else
                    argument += text[i];
            }
            ++i;
        } else {
            while (i < text.size() && text[i] != ' ')
                argument += text[i++];
        }
        arguments.push_back(argument);
    }
    return arguments;
}

// A line of roff as plain text: the font requests (.B, .I, .BR, .BI and
// the like) joined as they print, font changes dropped, the escapes the
// page uses spelled as the characters they print; other requests give
// nothing.
std::string roff_text(const std::string& line)
{
    std::string text = line;
    if (!line.empty() && line[0] == '.') {
        const size_t space = line.find(' ');
        const std::string request = line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
        const std::vector<std::string> arguments =
            roff_arguments(space == std::string::npos ? "" : line.substr(space + 1));
        text.clear();
        if (request == "B" || request == "I") {
            for (const std::string& argument : arguments)
                text += (text.empty() ? "" : " ") + argument;
        } else if (request.size() == 2 && std::string("BIR").find(request[0]) != std::string::npos &&
                   std::string("BIR").find(request[1]) != std::string::npos) {
            for (const std::string& argument : arguments)
                text += argument;
        }
    }
    static const std::vector<std::pair<std::regex, std::string>> ESCAPES = {
        {std::regex(R"(\\f[BIRP])"), ""}, {std::regex(R"(\\-)"), "-"},      {std::regex(R"(\\&)"), ""},
        {std::regex(R"(\\\(aq)"), "'"},   {std::regex(R"(\\\(dq)"), "\""}, {std::regex(R"(\\ )"), " "},
        {std::regex(R"(\\e)"), "\\"},
    };
    for (const auto& [pattern, replacement] : ESCAPES)
        text = std::regex_replace(text, pattern, replacement);
    return text;
}

OptionTable read_manual(const std::string& page)
{
    static const std::regex TAG(R"(^(?:(-\w), )?(--[\w-]+)(?: (\S+))?$)");
    OptionTable table;
    std::istringstream in(page);
    bool in_options = false;
    bool commands = false;
    std::string tag;  // the entry being read
    std::string body;
    bool tag_next = false;
    auto finish_entry = [&]() {
        if (tag.empty())
            return;
        std::smatch m;
        if (std::regex_match(tag, m, TAG)) {
            OptionEntry entry{m[1].str(), m[3].matched, commands, {}};
            if (!commands)
                entry.commands = commands_of(body);
            add_option(&table, m[2].str(), std::move(entry), tag);
        } else {
            table.unreadable.push_back(tag);
        }
        tag.clear();
        body.clear();
    };
    for (std::string line; std::getline(in, line);) {
        const bool heading = line.rfind(".SH", 0) == 0;
        if (heading || line.rfind(".SS", 0) == 0 || line.rfind(".TP", 0) == 0 || line.rfind(".PP", 0) == 0)
            finish_entry();
        if (heading) {
            in_options = line == ".SH OPTIONS";
            continue;
        }
        if (!in_options)
            continue;
        if (line.rfind(".SS", 0) == 0) {
            commands = roff_text(line.substr(3)).find("Commands") != std::string::npos;
        } else if (line.rfind(".TP", 0) == 0) {
            tag_next = true;
        } else if (tag_next) {
            tag = roff_text(line);
            tag_next = false;
        } else if (!tag.empty()) {
            const std::string text = roff_text(line);
            if (!text.empty())
                body += (body.empty() ? "" : " ") + text;
        }
    }
    finish_entry();
    return table;
}

// The lines between "NAME=(" and the closing ")" of an array in a
// completion file.
std::vector<std::string> array_lines(const std::string& script, const std::string& name)
{
    std::vector<std::string> lines;
    std::istringstream in(script);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        const size_t first = line.find_first_not_of(' ');
        const std::string trimmed = first == std::string::npos ? "" : line.substr(first);
        if (!inside) {
            inside = trimmed.find(name + "=(") != std::string::npos;
            continue;
        }
        if (trimmed == ")")
            break;
        lines.push_back(trimmed);
    }
    return lines;
}

OptionTable read_bash_completion(const std::string& script)
{
    OptionTable table;
    for (std::string line : array_lines(script, "table")) {
        if (line.size() < 2 || line.front() != '\'' || line.back() != '\'') {
            table.unreadable.push_back(line);
            continue;
        }
        const std::vector<std::string> words = split_words(line.substr(1, line.size() - 2));
        if (words.size() < 4) {
            table.unreadable.push_back(line);
            continue;
        }
        OptionEntry entry{words[0] == "-" ? "" : words[0], words[2] != "-", words[3] == "command", {}};
        if (!entry.is_command && words[3] != "-") {
            std::string scope;
            for (size_t i = 3; i < words.size(); ++i)
                scope += words[i] + " ";
            entry.commands = commands_of(scope + ":");
        }
        add_option(&table, words[1], std::move(entry), line);
    }
    return table;
}

OptionTable read_zsh_completion(const std::string& script)
{
    // A form with its quotes removed: an exclusion list, "*" (repeatable),
    // then {-b+,--bits=} or --passin= or -w, then the description in brackets.
    static const std::regex FORM(
        R"(^(?:\([^)]*\))?\*?(?:\{(-\w)(\+?),(--[\w-]+)(=?)\}|(--[\w-]+)(=?))\[([^\]]*)\].*$)");
    OptionTable table;
    for (const bool commands : {true, false}) {
        for (const std::string& line : array_lines(script, commands ? "command_forms" : "option_forms")) {
            std::string form;
            for (const char c : line)
                if (c != '\'' && c != '"')
                    form += c;
            std::smatch m;
            if (!std::regex_match(form, m, FORM)) {
                table.unreadable.push_back(line);
                continue;
            }
            const bool pair = m[3].matched;
            OptionEntry entry{pair ? m[1].str() : "", pair ? m[2].length() + m[4].length() > 0 : m[6].length() > 0,
                              commands, {}};
            if (!commands)
                entry.commands = commands_of(m[7].str());
            add_option(&table, pair ? m[3].str() : m[5].str(), std::move(entry), line);
        }
    }
    return table;
}

// Every way in which other disagrees with reference, one message each
// naming the option and both sources.
std::vector<std::string> disagreements(const OptionTable& reference, const std::string& reference_name,
                                       const OptionTable& other, const std::string& other_name)
{
    std::vector<std::string> found;
    const std::string in_both = " in " + reference_name + ", ";
    for (const auto& [name, entry] : reference.options) {
        const auto it = other.options.find(name);
        if (it == other.options.end()) {
            found.push_back(name + ": in " + reference_name + " but not in " + other_name);
            continue;
        }
        const OptionEntry& theirs = it->second;
        if (entry.short_name != theirs.short_name)
            found.push_back(name + ": short name '" + entry.short_name + "'" + in_both + "'" + theirs.short_name +
                            "' in " + other_name);
        if (entry.takes_argument != theirs.takes_argument)
            found.push_back(name + ": " + (entry.takes_argument ? "takes" : "takes no") + " argument" + in_both +
                            (theirs.takes_argument ? "takes" : "takes no") + " argument in " + other_name);
        if (entry.is_command != theirs.is_command)
            found.push_back(name + ": " + (entry.is_command ? "a command" : "an option") + in_both +
                            (theirs.is_command ? "a command" : "an option") + " in " + other_name);
        if (entry.commands != theirs.commands)
            found.push_back(name + ": applies to " + joined(entry.commands) + in_both + "to " +
                            joined(theirs.commands) + " in " + other_name);
    }
    for (const auto& [name, entry] : other.options)
        if (reference.options.count(name) == 0)
            found.push_back(name + ": in " + other_name + " but not in " + reference_name);
    for (const std::string& line : other.unreadable)
        found.push_back(other_name + ": cannot read the line: " + line);
    return found;
}

std::string repository_file(const std::string& relative)
{
    return read_file(std::string(MORVIK_SOURCE_DIR) + "/" + relative);
}

TEST(HelpAgreement, ManualAndCompletionsListTheOptionsOfHelp)
{
    FakeUser user;
    const RunResult run = run_morvik(user, {"--help"});
    ASSERT_EQ(run.status, 0) << run.err;
    const OptionTable help = read_help(run.out);
    ASSERT_GE(help.options.size(), 10U) << "no option lines found in morvik --help:\n" << run.out;
    for (const std::string& line : help.unreadable)
        ADD_FAILURE() << "morvik --help: cannot read the line: " << line;

    const std::vector<std::pair<std::string, OptionTable>> others = {
        {"the manual page (docs/morvik.1)", read_manual(repository_file("docs/morvik.1"))},
        {"the bash completion", read_bash_completion(repository_file("packaging/morvik.bash-completion"))},
        {"the zsh completion", read_zsh_completion(repository_file("packaging/morvik.zsh-completion"))},
    };
    for (const auto& [name, table] : others)
        for (const std::string& message : disagreements(help, "morvik --help", table, name))
            ADD_FAILURE() << message;
}

// The readers themselves, on a few lines of each source: what they take
// from each form of line, so that a reader that misses something cannot
// make the sources look alike.
const OptionEntry BITS{"-b", true, false, {"new"}};
const OptionEntry FILE_ALL{"-f", true, false, ALL_COMMANDS};
const OptionEntry PASSIN{"", true, false, {"-p", "-c", "-e", "-i"}};
const OptionEntry JSON{"", false, false, {"-l", "-a"}};
const OptionEntry WARNINGS{"-w", false, false, {"-a"}};
const OptionEntry EXPORT{"-e", true, true, {}};
const OptionEntry AUDIT{"-a", false, true, {}};
const OptionEntry HELP{"", false, false, {}};

void expect_table(const OptionTable& table, const std::map<std::string, OptionEntry>& expected)
{
    EXPECT_TRUE(table.unreadable.empty()) << table.unreadable.front();
    ASSERT_EQ(table.options.size(), expected.size());
    for (const auto& [name, entry] : expected) {
        const auto it = table.options.find(name);
        ASSERT_NE(it, table.options.end()) << name;
        EXPECT_EQ(it->second.short_name, entry.short_name) << name;
        EXPECT_EQ(it->second.takes_argument, entry.takes_argument) << name;
        EXPECT_EQ(it->second.is_command, entry.is_command) << name;
        EXPECT_EQ(joined(it->second.commands), joined(entry.commands)) << name;
    }
}

const std::map<std::string, OptionEntry> SAMPLE = {
    {"--export", EXPORT}, {"--audit", AUDIT},       {"--bits", BITS},           {"--file", FILE_ALL},
    {"--passin", PASSIN}, {"--json", JSON},         {"--warnings", WARNINGS}, {"--help", HELP},
};

TEST(HelpAgreement, ReadsHelpLines)
{
    const std::string help =
        "Usage: morvik [-b bits]\n"
        "       morvik -a [--json] [file...]\n"
        "Commands (none: make a new key):\n"
        "  -e, --export FORMAT        write the key as pub, pem or pkcs8\n"
        "  -a, --audit                check every key given for known weaknesses\n"
        "Options, each with the commands it applies to (new: a new key):\n"
        "  -b, --bits BITS            new: size of the key in bits, 512 to 32768 (default 1024)\n"
        "  -f, --file FILE            all: the key file (default $HOME/zef/identity); -l -a: one more file\n"
        "      --passin SOURCE        -p -c -e -i: read the current passphrase from SOURCE\n"
        "      --json                 -l -a: one JSON object per key\n"
        "  -w, --warnings             -a: show warnings too (key size, exponent,\n"
        "                             duplicates)\n"
        "      --help                 show this help\n"
        "SOURCE is pass:TEXT, env:VAR, file:PATH, fd:N or stdin (the first line).\n";
    expect_table(read_help(help), SAMPLE);
    EXPECT_EQ(read_help("Options:\n  --bits=BITS   new: size\n").unreadable.size(), 1U);
}

TEST(HelpAgreement, ReadsManualEntries)
{
    const std::string page =
        ".SH DESCRIPTION\n"
        ".TP\n"
        ".BR \\-x \", \" \\-\\-not\\-here\n"
        "new: outside OPTIONS, not an option entry.\n"
        ".SH OPTIONS\n"
        "Every option has a long form.\n"
        ".SS Commands\n"
        ".TP\n"
        ".BR \\-e \", \" \\-\\-export \" \\fIformat\\fR\"\n"
        "Export the key: pub, pem or pkcs8.\n"
        ".TP\n"
        ".BR \\-a \", \" \\-\\-audit\n"
        "Check every key: new or not.\n"
        ".SS Options\n"
        ".TP\n"
        ".BR \\-b \", \" \\-\\-bits \" \\fIbits\\fR\"\n"
        "new: size of the key in bits.\n"
        ".TP\n"
        ".BR \\-f \", \" \\-\\-file \" \\fIfile\\fR\"\n"
        ".BR all :\n"
        "the key file.\n"
        ".TP\n"
        ".BI \\-\\-passin \" source\"\n"
        "\\-p \\-c \\-e\n"
        "\\-i: the current passphrase.\n"
        ".TP\n"
        ".B \\-\\-json\n"
        ".br\n"
        ".B \\-l \\-a\\fR:\n"
        "one JSON object per key.\n"
        ".TP\n"
        ".BR \\-w \", \" \\-\\-warnings\n"
        "\\-a: warnings too.\n"
        ".TP\n"
        ".B \\-\\-help\n"
        "Print the usage: every option.\n"
        ".PP\n"
        "new: a paragraph after the entries.\n"
        ".SH FILES\n";
    expect_table(read_manual(page), SAMPLE);
}

TEST(HelpAgreement, ReadsCompletionTables)
{
    const std::string bash =
        "    local -a table=(\n"
        "        '-e --export             FORMAT  command'\n"
        "        '-a --audit              -       command'\n"
        "        '-b --bits               BITS    new'\n"
        "        '-f --file               FILE    all'\n"
        "        '-  --passin             SOURCE  -p -c -e -i'\n"
        "        '-  --json               -       -l -a'\n"
        "        '-w --warnings           -       -a'\n"
        "        '-  --help               -       -'\n"
        "    )\n"
        "    local -a other=(\n"
        "        '-x --outside            -       new'\n"
        "    )\n";
    expect_table(read_bash_completion(bash), SAMPLE);

    const std::string zsh =
        "    local -a option_forms=(\n"
        "        '(-b --bits)'{-b+,--bits=}'[new: size of the key in bits]:bits:(1024 2048 3072 4096)'\n"
        "        '*'{-f+,--file=}'[all: the key file]:key file:_files'\n"
        "        '(-P --passphrase --passin)--passin=[-p -c -e -i: the current passphrase]:source:_sources'\n"
        "        '--json[-l -a: one JSON object per key]'\n"
        "        '(-w --warnings)'{-w,--warnings}'[-a: show warnings too]'\n"
        "        '(- *)--help[show the options]'\n"
        "    )\n"
        "    local -a command_forms=(\n"
        "        '(%)'{-e+,--export=}'[write the key as pub, pem or pkcs8]:format:(pub pem pkcs8)'\n"
        "        '(%)'{-a,--audit}'[check every key given for known weaknesses]'\n"
        "    )\n";
    expect_table(read_zsh_completion(zsh), SAMPLE);
}

TEST(HelpAgreement, ADisagreementNamesTheOptionAndBothSources)
{
    OptionTable reference;
    reference.options = SAMPLE;
    OptionTable other;
    other.options = SAMPLE;
    other.options.erase("--help");
    other.options["--json"].commands = {"-l"};
    other.options["--bits"].takes_argument = false;
    other.options["--warnings"].short_name = "";
    other.options["--audit"].is_command = false;
    other.options["--deep"] = WARNINGS;
    other.unreadable.push_back("'garbled'");
    const std::vector<std::string> expected = {
        "--audit: a command in --help, an option in zsh",
        "--bits: takes argument in --help, takes no argument in zsh",
        "--help: in --help but not in zsh",
        "--json: applies to -l -a in --help, to -l in zsh",
        "--warnings: short name '-w' in --help, '' in zsh",
        "--deep: in zsh but not in --help",
        "zsh: cannot read the line: 'garbled'",
    };
    EXPECT_EQ(disagreements(reference, "--help", other, "zsh"), expected);
    EXPECT_TRUE(disagreements(reference, "--help", reference, "zsh").empty());
}

}  // namespace
