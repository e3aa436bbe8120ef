#!/usr/bin/env bash
# The bash completion of morvik, loaded on top of bash-completion the way an
# interactive shell has it, asked what it offers for a table of command lines.
# Usage: completion_test.sh COMPLETION_FILE
set -uo pipefail
completion_file=$(realpath "$1")
library=/usr/share/bash-completion/bash_completion
[ -r "$library" ] || { echo "bash-completion is not installed ($library)"; exit 1; }
# shellcheck source=/dev/null
source "$library"
# shellcheck source=/dev/null
source "$completion_file"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

[ "$(complete -p morvik)" = "complete -F _morvik morvik" ] ||
    fail "registered as: $(complete -p morvik 2>&1)"

# The line typed so far, cursor at its end; prints the offers sorted, on one line.
offers_for()
{
    local line=$1
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _morvik morvik "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ' -
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch alpha.key beta.pem
mkdir keys

all_options="-C -N -P -a -b -c -e -f -i -l -o -p -w"
long_options="--all --audit --bits= --blocklist= --change-comment --change-passphrase --classic-format --comment=
--deep --export= --file= --fingerprint --help --import= --json --kdf-cost= --max-memory= --moduli= --new-passphrase=
--output= --passin= --passout= --passphrase= --quiet --show-factors --version --warnings"
long_options=$(echo $long_options)
files="alpha.key beta.pem keys"
# line typed | what is offered
cases=(
    "morvik |$all_options"
    "morvik -|$all_options"
    # Once a command is given, only the options that apply to it.
    "morvik -l -|-f"
    "morvik -l --|--file= --json --passin="
    "morvik -p -|-N -P -f"
    "morvik -p --|--classic-format --file= --kdf-cost= --new-passphrase= --passin= --passout= --passphrase="
    "morvik -c --|--classic-format --comment= --file= --kdf-cost= --new-passphrase= --passin= --passphrase="
    "morvik -c -|-C -N -P -f"
    "morvik -e pem -|-N -P -f -o"
    "morvik --export=pem -|-N -P -f -o"
    "morvik --import=x.pem --file=k -|-C -N -P -f"
    "morvik -i x.pem --|--classic-format --comment= --file= --kdf-cost= --new-passphrase= --passin= --passout= --passphrase= --quiet"
    "morvik -a --|--all --blocklist= --deep --file= --json --max-memory= --moduli= --passin= --quiet --show-factors --warnings"
    "morvik --audit -|-f -w"
    "morvik -wa -|-f -w"
    "morvik -b 2048 -|$all_options"
    "morvik -e |pem pkcs8 pub"
    "morvik -e p|pem pkcs8 pub"
    "morvik -e pk|pkcs8"
    "morvik -e x|"
    "morvik -f |$files"
    "morvik -o b|beta.pem"
    "morvik -i al|alpha.key"
    "morvik -e pem -o |$files"
    "morvik -b 2048 -p -f |$files"
    # Grouped letters: the last one takes the next word, an inner one the rest.
    "morvik -pf |$files"
    "morvik -le |pem pkcs8 pub"
    "morvik -fkey |$all_options"
    "morvik -pC |"
    # The word after an option with an argument is that argument, not an option.
    "morvik -C -f |$all_options"
    "morvik -P -e |$all_options"
    # Free text: bits, passphrases, comments.
    "morvik -b |"
    "morvik -P |"
    "morvik -N |"
    "morvik -C |"
    # Options end at -- or at the first other word; the tool takes no operands
    # but the files of -l, after which it still reads options.
    "morvik -- |"
    "morvik -- -|"
    "morvik a|"
    "morvik -p x |"
    "morvik -l x |-f $files"
    "morvik -l x -|-f"
    "morvik -l x -f |$files"
    "morvik -l a|alpha.key"
    "morvik -l -- -|"
    "morvik -l -- b|beta.pem"
    "morvik --fingerprint --json b|beta.pem"
    "morvik -a x |-f -w $files"
    "morvik --audit --all a|alpha.key"
    "morvik -a --moduli |$files"
    "morvik -a --max-memory |"
    # Long options, with their argument after = or as the next word.
    "morvik --|$long_options"
    "morvik --pass|--passin= --passout= --passphrase="
    "morvik --export=|pem pkcs8 pub"
    "morvik --export p|pem pkcs8 pub"
    "morvik --file=a|alpha.key"
    "morvik --output |$files"
    "morvik --comment |"
    "morvik --comment -f |$all_options"
    # Passphrase sources.
    "morvik --passin |env: fd: file: pass: stdin"
    "morvik --passout=f|fd: file:"
    "morvik --passin file:b|file:beta.pem"
)
for case in "${cases[@]}"; do
    line=${case%%|*}
    expected=${case#*|}
    actual=$(offers_for "$line")
    [ "$actual" = "$expected" ] || fail "'$line': offered '$actual', expected '$expected'"
done

echo "${#cases[@]} command lines, $failures failure(s)"
[ "$failures" -eq 0 ]
