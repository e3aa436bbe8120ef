// see comment.h
#include "tool/store/comment.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tool/constants.h"
#include "tool/messages.h"

// What this file tells its user.
constexpr char MSG_COMMENT_NOT_ONE_LINE[] = "Comment must be one line without control characters.\n";

int comment_fits(const Console& console, std::string_view comment)
{
    for (const char c : comment) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            say(console, MSG_COMMENT_NOT_ONE_LINE);
            return 0;
        }
    }
    return 1;
}

std::string_view comment_given(const char* comment)
{
    return {comment, ::strnlen(comment, MORVIK_COMMENT_SIZE - 1)};
}

int comment_given_fits(const Console& console, const Invocation& invocation)
{
    return invocation.comment == nullptr || comment_fits(console, comment_given(invocation.comment));
}

int comment_for_new_key(const char* given, const passwd& user, std::string* comment)
{
    if (given != nullptr) {
        *comment = comment_given(given);
        return 1;
    }
    char host[MORVIK_HOST_NAME_SIZE];
    if (::gethostname(host, sizeof host) < 0) {
        std::perror("gethostname");
        return 0;
    }
    host[sizeof host - 1] = '\0';
    *comment = std::string(user.pw_name) + "@" + host;
    comment->resize(std::min(comment->size(), MORVIK_COMMENT_SIZE - 1));
    return 1;
}
