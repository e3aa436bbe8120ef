#!/usr/bin/env zsh
# The zsh completion of morvik, loaded by compinit in an interactive zsh on
# a pseudo-terminal, asked what it offers for a table of command lines.
# Usage: zsh_completion_test.zsh COMPLETION_FILE
emulate -L zsh
completion_file=${1:A}
[[ -r $completion_file ]] || { print "no completion file $1"; exit 1 }
zmodload zsh/zpty || exit 1

work=$(mktemp -d)
trap 'rm -rf $work' EXIT
mkdir $work/functions $work/keys
cp $completion_file $work/functions/_morvik
touch $work/alpha.key $work/beta.pem

failures=0
# Everything the shell prints until it has been quiet for a while (at most
# ten seconds in all, however busy the machine is).
drain() {
    local out chunk quiet=0 round
    for (( round = 0; round < 100 && quiet < 4; round++ )); do
        if zpty -r -t t chunk; then
            out+=$chunk
            quiet=0
        else
            sleep 0.1
            [[ -n $out ]] && (( quiet++ ))
        fi
    done
    print -r -- $out
}

# Types line and Tab twice (the first may only insert a common prefix), and
# prints what came back; then the line is erased.
offers() {
    local out
    zpty -w -n t "$1"$'\t'
    out=$(drain)
    zpty -w -n t $'\t'
    out+=$(drain)
    zpty -w -n t $'\C-u'
    drain >/dev/null
    print -r -- $out
}

expect() {
    local line=$1; shift
    local got=$(offers $line)
    local word
    for word in $@; do
        [[ $got == *$word* ]] || { print "FAIL: '$line' does not offer '$word'"; (( failures++ )) }
    done
}

expect_not() {
    local line=$1; shift
    local got=$(offers $line)
    local word
    for word in $@; do
        [[ $got != *$word* ]] || { print "FAIL: '$line' offers '$word'"; (( failures++ )) }
    done
}

# An interactive zsh with the completion loaded, waiting at its prompt.
zpty -d t 2>/dev/null
zpty t zsh -f -i
zpty -w t "PS1='>>''> '; LISTMAX=1000; cd $work; fpath=($work/functions \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w t "print ready"
local ready chunk round
for (( round = 0; round < 200; round++ )); do
    zpty -r -t t chunk && ready+=$chunk || sleep 0.1
    [[ $ready == *'ready'*'>>> '* ]] && break
done

expect 'morvik -e ' pub pem pkcs8
expect 'morvik --export=' pub pem pkcs8
expect 'morvik --pass' --passin --passout --passphrase
expect 'morvik --passin ' pass: env: file: stdin
expect 'morvik --passin file:al' alpha.key
expect 'morvik -f ' alpha.key beta.pem keys
expect 'morvik -l be' beta.pem
expect 'morvik -a al' alpha.key
expect 'morvik -a --mod' --moduli
expect 'morvik --js' --json
expect_not 'morvik -p -c ' --change-passphrase
# Once a command is given, only the options that apply to it.
expect 'morvik -a --' --deep --warnings --moduli --json --quiet
expect 'morvik -l --' --json --file
expect_not 'morvik -l --' --quiet --moduli --output --bits
expect 'morvik -l --p' --passin
expect_not 'morvik -p --' --json --comment --output --bits
expect 'morvik --export=pem --' --output --file
expect_not 'morvik --export=pem --' --json --quiet
expect 'morvik --' --bits --json --deep --output
# -P and --passin, -N and --passout exclude each other.
expect_not 'morvik -p -P x --pass' --passin
expect_not 'morvik -p x ' alpha.key

zpty -d t
print "zsh completion: $failures failure(s)"
(( failures == 0 ))
