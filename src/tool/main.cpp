// morvik: creates and maintains a user's RSA identity key.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tool/keytool.h"
#include "tool/options.h"
#include "tool/startup.h"

int main(int argc, char** argv)
{
    keytool_protect_process();
    if (argc > 0)
        keytool_normalize_program_name(argv[0]);

    const passwd* pw = ::getpwuid(::getuid());
    if (pw == nullptr) {
        std::printf("You don't exist, go away!\n");
        std::exit(1);
    }

    // Every run, before the command line is looked at.
    keytool_make_user_directory(pw);

    keytool_parse_options(argc, argv);
    if (optind < argc) {
        std::printf("Too many arguments.\n");
        std::exit(1);
    }

    if (opt_change_passphrase && opt_change_comment) {
        std::printf("Can only have one of -p and -c.\n");
        std::exit(1);
    }
    const int commands = opt_change_passphrase + opt_change_comment + opt_fingerprint +
                         (opt_export_format != nullptr) + (opt_import_file != nullptr);
    if (commands > 1) {
        std::printf("Can only have one of -p, -c, -l, -e and -i.\n");
        std::exit(1);
    }
    if (opt_change_passphrase)
        keytool_change_passphrase(pw);
    if (opt_change_comment)
        keytool_change_comment(pw);
    if (opt_fingerprint)
        keytool_fingerprint(pw);
    if (opt_export_format != nullptr)
        keytool_export(pw);
    if (opt_import_file != nullptr)
        keytool_import(pw);
    keytool_new_key(pw);
}
