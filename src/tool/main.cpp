// morvik: creates and maintains a user's RSA identity key.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>

#include "tool/commands/commands.h"
#include "tool/cli/invocation.h"
#include "tool/startup.h"
#include "tool/messages.h"

// What this file tells its user.
constexpr char MSG_STDOUT_FAILED[] = "Could not write to standard output.\n";

namespace {

int run_command(const Invocation& invocation, const passwd& user)
{
    switch (invocation.command) {
    case Command::new_key:
        return command_new_key(invocation, user);
    case Command::change_passphrase:
        return command_change_passphrase(invocation, user);
    case Command::change_comment:
        return command_change_comment(invocation, user);
    case Command::fingerprint:
        return command_fingerprint(invocation, user);
    case Command::export_key:
        return command_export(invocation, user);
    case Command::import_key:
        return command_import(invocation, user);
    case Command::audit:
        return command_audit(invocation, user);
    }
    return 1;
}

// A run that could not write all of its output (a full device, a closed
// stream) failed. A run that failed already keeps its message and status,
// but for an audit, whose status is a set of bits where 1 is an error.
int checked_status(int status, Command command)
{
    if (status != 0 && command != Command::audit)
        return status;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, MSG_STDOUT_FAILED);
        return status | 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    morvik_protect_process();
    if (argc > 0)
        morvik_normalize_program_name(argv[0]);

    const passwd* user = ::getpwuid(::getuid());
    if (user == nullptr) {
        std::printf(MSG_NO_USER);
        return 1;
    }
    // Every run, before the command line is looked at.
    morvik_make_user_directory(*user);

    Invocation invocation;
    switch (morvik_parse_invocation(argc, argv, &invocation)) {
    case ParseOutcome::run:
        return checked_status(run_command(invocation, *user), invocation.command);
    case ParseOutcome::help:
    case ParseOutcome::version:
        return checked_status(0, Command::new_key);
    case ParseOutcome::usage:
    case ParseOutcome::failed:
        break;
    }
    return 1;
}
