// -l, -e and -i through the real binary, each checked against the openssl
// command and Python's cryptography package: fingerprints they compute,
// exports they read with the key file's numbers, and keys they made
// imported and exported back unchanged.
#include <gtest/gtest.h>

#include <gmp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <functional>

#include "common/carmichael.h"
#include "common/decimal.h"
#include "common/peer_tools.h"
#include "tool/harness.h"
#include "tool/keys.h"

namespace {

const std::string PROTECTED = "cipher1-idea.key";
const std::string EXPORT_SAVED = "Your private key has been saved in ";

// SHA-256 of the DER SubjectPublicKeyInfo of (n, e), made by Python from
// the numbers alone.
std::string python_fingerprint(const std::string& n, const std::string& e)
{
    const PeerResult result = run_python(
        "import sys, hashlib\n"
        "from cryptography.hazmat.primitives import serialization as s\n"
        "from cryptography.hazmat.primitives.asymmetric.rsa import RSAPublicNumbers\n"
        "k = RSAPublicNumbers(int(sys.argv[2]), int(sys.argv[1])).public_key()\n"
        "der = k.public_bytes(s.Encoding.DER, s.PublicFormat.SubjectPublicKeyInfo)\n"
        "print(hashlib.sha256(der).hexdigest(), end='')\n",
        n + " " + e);
    EXPECT_EQ(result.status, 0);
    return result.out;
}

// "n e d p q" (smaller prime first) of a PEM private key, read by Python.
std::string python_numbers(const std::string& path, const std::string& passphrase = "")
{
    const PeerResult result = run_python(
        "import sys\n"
        "from cryptography.hazmat.primitives.serialization import load_pem_private_key as load\n"
        "k = load(open(sys.argv[1], 'rb').read(), sys.argv[2].encode() or None).private_numbers()\n"
        "print(k.public_numbers.n, k.public_numbers.e, k.d, min(k.p, k.q), max(k.p, k.q))\n",
        shell_quote(path) + " " + shell_quote(passphrase));
    EXPECT_EQ(result.status, 0) << path;
    return result.out;
}

std::string numbers_of(const LoadedKey& key)
{
    return key.n + " " + key.e + " " + key.d + " " + key.p + " " + key.q + "\n";
}

// Runs a shell command in dir; the test fails when it does.
void in_dir(const std::string& dir, const std::string& command)
{
    ASSERT_EQ(run_peer("cd " + shell_quote(dir) + " && (" + command + ") 2>/dev/null").status, 0) << command;
}

// A key pair from fixed primes of about bits / 2 bits each; d modulo lcm.
struct MadeKey {
    mpz_t n, e, d, p, q;
    MadeKey(unsigned bits, const char* p_seed_hex, const char* q_seed_hex)
    {
        mpz_inits(n, e, d, p, q, nullptr);
        mpz_set_str(p, p_seed_hex, 16);
        mpz_set_str(q, q_seed_hex, 16);
        mpz_mul_2exp(p, p, bits / 2 - 8);
        mpz_mul_2exp(q, q, bits - bits / 2 - 8);
        mpz_nextprime(p, p);
        mpz_nextprime(q, q);
        mpz_set_ui(e, 65537);
        derive_d();
    }
    void derive_d() { derive_n_and_d(n, d, e, p, q); }
    ~MadeKey() { mpz_clears(n, e, d, p, q, nullptr); }
    void write(const std::string& dir, const std::string& name) const { write_pkcs1(dir, name, n, e, d, p, q); }
};

TEST(Fingerprint, IsTheDigestOpensslComputesForTheKeyFileAndThePubFile)
{
    FakeUser user;
    const std::string key = install_known_key(user, PROTECTED);
    const std::string digits = python_fingerprint(KNOWN_N, "37");
    ASSERT_EQ(digits.size(), 64u);

    const RunResult listed = run_morvik(user, {"-l", "-f", key});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "1024 sha256:" + digits + " " + KNOWN_COMMENT + "\n");
    EXPECT_EQ(listed.err, "");

    // The pipeline a user would run on the exported public key.
    ASSERT_EQ(run_morvik(user, {"-e", "pem", "-f", key, "-o", "pub.pem"}).status, 0);
    const PeerResult sum = run_peer("openssl pkey -pubin -in " + user.work() +
                                    "/pub.pem -outform DER | openssl dgst -sha256 -r");
    EXPECT_EQ(sum.out.substr(0, 64), digits);

    write_file(key + ".pub", known_public_line("comment with  spaces"));
    const RunResult from_pub = run_morvik(user, {"-l", "-f", key + ".pub"});
    EXPECT_EQ(from_pub.status, 0);
    EXPECT_EQ(from_pub.out, "1024 sha256:" + digits + " comment with  spaces\n");
}

TEST(Fingerprint, AsksForTheFileAsChangeDoes)
{
    FakeUser user;
    ::mkdir((user.home() + "/zef").c_str(), 0755);
    write_file(user.home() + "/zef/identity",
               read_file(std::string(MORVIK_TEST_DATA_DIR) + "/keyfiles/" + PROTECTED), 0600);
    const RunResult run = run_morvik(user, {"-l"}, "\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "Enter file in which the key is ($HOME/zef/identity): ");
    EXPECT_EQ(run.out, "1024 sha256:" + python_fingerprint(KNOWN_N, "37") + " " + KNOWN_COMMENT + "\n");
}

// The file checks of -l and -e, which end the run as -p's do, with their
// messages on standard error: standard output holds data alone.
struct FileCase {
    const char* name;
    std::vector<std::string> args;  // "KEY" stands for the protected key file
    std::string out;
    std::string err;
};

void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileCheck : public testing::TestWithParam<FileCase> {};

TEST_P(FileCheck, EndsWithStatusOneAndWritesNothing)
{
    FakeUser user;
    const std::string key = install_known_key(user, PROTECTED);
    write_file(user.work() + "/junk", "neither a key file nor a public key line\n");
    write_file(user.work() + "/key.pub", known_public_line("c"));
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args)
        if (arg == "KEY")
            arg = key;
    const RunResult run = run_morvik(user, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, GetParam().out);
    EXPECT_EQ(run.err, GetParam().err);
    EXPECT_FALSE(file_exists(user.work() + "/out"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileCheck,
    testing::Values(
        FileCase{"l_missing", {"-l", "-f", "missing"}, "", "missing: No such file or directory\n"},
        FileCase{"l_junk", {"-l", "-f", "junk"}, "", "junk: not a key file\n"},
        FileCase{"pub_missing", {"-e", "pub", "-f", "missing", "-o", "out"}, "", "missing: No such file or directory\n"},
        FileCase{"pem_junk", {"-e", "pem", "-f", "junk", "-o", "out"}, "", "junk: not a key file\n"},
        FileCase{"pkcs8_missing", {"-e", "pkcs8", "-f", "missing", "-o", "out"}, "",
                 "missing: No such file or directory\n"},
        FileCase{"pkcs8_of_pub_file", {"-e", "pkcs8", "-f", "key.pub", "-o", "out"},
                 "", "key.pub: not a key file\n"},
        FileCase{"pkcs8_wrong_passphrase", {"-e", "pkcs8", "-f", "KEY", "-P", "wrong", "-N", "x", "-o", "out"},
                 "", "Bad passphrase.\n"},
        FileCase{"pkcs8_passphrase_not_given", {"-e", "pkcs8", "-f", "KEY", "-N", "x", "-o", "out"}, "",
                 "Enter passphrase: End of input at \"Enter passphrase\".\n"},
        FileCase{"pkcs8_without_o", {"-e", "pkcs8", "-f", "KEY", "-P", KNOWN_PASSPHRASE, "-N", "x"},
                 "", "A private key is never written to standard output: name its file with -o.\n"},
        FileCase{"unknown_format", {"-e", "der", "-f", "KEY"}, "",
                 "Unknown export format 'der': use pub, pem or pkcs8.\n"}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST(ExportPublic, RecoversTheLostPubFileWithoutThePassphrase)
{
    FakeUser user;
    const std::string key = install_known_key(user, PROTECTED);
    // No input at all: a passphrase question would end the run with status 1.
    const RunResult run = run_morvik(user, {"-e", "pub", "-f", key});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, known_public_line(KNOWN_COMMENT));

    const RunResult to_file = run_morvik(user, {"-e", "pub", "-f", key, "-o", key + ".pub"});
    EXPECT_EQ(to_file.status, 0);
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(to_file.err, "Your public key has been saved in " + key + ".pub\n");
    EXPECT_EQ(read_file(key + ".pub"), known_public_line(KNOWN_COMMENT));
}

TEST(ExportPublic, PemIsReadByOpensslAndPython)
{
    FakeUser user;
    const std::string key = install_known_key(user, PROTECTED);
    const RunResult run = run_morvik(user, {"-e", "pem", "-f", key});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    write_file(user.work() + "/pub.pem", run.out);
    EXPECT_EQ(run_peer("openssl pkey -pubin -in " + user.work() + "/pub.pem").out, run.out);
    const PeerResult numbers = run_python(
        "import sys\n"
        "from cryptography.hazmat.primitives.serialization import load_pem_public_key\n"
        "k = load_pem_public_key(sys.stdin.buffer.read()).public_numbers()\n"
        "print(k.n, k.e)\n",
        "< " + user.work() + "/pub.pem");
    EXPECT_EQ(numbers.out, KNOWN_N + " 37\n");
}

// The key file's own numbers, in the order python_numbers prints them.
std::string known_numbers(const std::string& file, const std::string& passphrase)
{
    return numbers_of(load_key(std::string(MORVIK_TEST_DATA_DIR) + "/keyfiles/" + file, passphrase));
}

TEST(ExportPrivate, OpensslChecksItAndFindsTheKeyFilesNumbers)
{
    struct Case {
        std::string file, key_passphrase, export_passphrase, header;
    };
    const Case cases[] = {
        {"cipher0-none.key", "", "export pass", "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"},
        {"cipher3-3des.key", KNOWN_PASSPHRASE, "export pass", "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"},
        {PROTECTED, KNOWN_PASSPHRASE, "", "-----BEGIN PRIVATE KEY-----\n"},
    };
    for (const Case& c : cases) {
        FakeUser user;
        const std::string key = install_known_key(user, c.file);
        const std::string out = user.work() + "/out.pem";
        const RunResult run =
            run_morvik(user, {"-e", "pkcs8", "-f", key, "-P", c.key_passphrase, "-N", c.export_passphrase, "-o", out});
        ASSERT_EQ(run.status, 0) << c.file << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, EXPORT_SAVED + out + "\n");
        EXPECT_EQ(file_mode(out), 0600u);
        EXPECT_EQ(read_file(out).rfind(c.header, 0), 0u) << c.file;
        const PeerResult check =
            run_peer("openssl pkey -check -noout -passin pass:" + shell_quote(c.export_passphrase) + " -in " + out);
        EXPECT_EQ(check.out, "Key is valid\n") << c.file;
        EXPECT_EQ(python_numbers(out, c.export_passphrase), known_numbers(c.file, c.key_passphrase)) << c.file;
    }
}

TEST(ExportPrivate, AnExistingFileIsReplacedOnlyAfterYes)
{
    FakeUser user;
    const std::string key = install_known_key(user, "cipher0-none.key");
    const std::string out = user.work() + "/out.pem";
    for (const char* answer : {"n\n", "\n", ""}) {
        write_file(out, "keep me\n");
        const RunResult run = run_morvik(user, {"-e", "pkcs8", "-f", key, "-N", "x", "-o", out}, answer);
        EXPECT_EQ(run.status, 1);
        const std::string said = *answer == '\0' ? "End of input at \"Overwrite (y/n)\".\n" : "";
        EXPECT_EQ(run.err, out + " already exists.\nOverwrite (y/n)? " + said);
        EXPECT_EQ(read_file(out), "keep me\n");
    }
    const RunResult yes = run_morvik(user, {"-e", "pkcs8", "-f", key, "-N", "", "-o", out}, "y\n");
    EXPECT_EQ(yes.status, 0);
    EXPECT_EQ(yes.err, out + " already exists.\nOverwrite (y/n)? " + EXPORT_SAVED + out + "\n");
    EXPECT_EQ(python_numbers(out), known_numbers("cipher0-none.key", ""));
}

TEST(ExportPrivateAtTerminal, AsksTheKeyPassphraseThenTheExportPassphraseTwice)
{
    FakeUser user;
    const std::string key = install_known_key(user, PROTECTED);
    const std::string out = user.work() + "/out.pem";
    auto child = spawn_morvik_on_pty(user, {"-e", "pkcs8", "-f", key, "-o", out});
    const auto answer = [&child](const std::string& prompt, const std::string& keys) {
        ASSERT_TRUE(child->expect(prompt)) << child->screen();
        child->send(keys);
    };
    answer("Enter passphrase: ", KNOWN_PASSPHRASE + "\r");
    answer("Enter export passphrase (empty for no passphrase): ", "first try\r");
    answer("Enter same passphrase again: ", "second try\r");
    ASSERT_TRUE(child->expect("Passphrases do not match.  Try again.\n"));
    answer("Enter export passphrase (empty for no passphrase): ", "agreed\r");
    answer("Enter same passphrase again: ", "agreed\r");
    ASSERT_TRUE(child->expect(EXPORT_SAVED + out + "\n"));
    EXPECT_EQ(child->wait().status, 0);
    EXPECT_EQ(python_numbers(out, "agreed"), known_numbers(PROTECTED, KNOWN_PASSPHRASE));
    EXPECT_EQ(child->screen().find("agreed"), std::string::npos);
}

// An encrypted key file is always asked for its passphrase, even one that
// is encrypted under the empty passphrase, and a passphrase that passes the
// check bytes by chance but does not give the key's values writes nothing.
TEST(ExportPrivate, AnEncryptedKeyFileAlwaysAsks)
{
    FakeUser user;
    const std::string key = user.work() + "/key";
    const std::string out = user.work() + "/out.pem";
    write_file(key, known_key_idea_under_empty_passphrase(), 0600);
    const RunResult silent = run_morvik(user, {"-e", "pkcs8", "-f", key, "-N", "x", "-o", out});
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.err, "Enter passphrase: End of input at \"Enter passphrase\".\n");
    EXPECT_FALSE(file_exists(out));
    const RunResult typed = run_morvik(user, {"-e", "pkcs8", "-f", key, "-N", "x", "-o", out}, "\n");
    EXPECT_EQ(typed.status, 0) << typed.out;
    EXPECT_EQ(python_numbers(out, "x"), known_numbers("cipher0-none.key", ""));

    // A lucky wrong passphrase runs the decrypted fields past the data, as
    // a damaged file does (the loader's over-read message, status 255);
    // values that parse but do not form the key are a bad passphrase.
    std::remove(out.c_str());
    install_known_key(user, PROTECTED);
    const std::string lucky = check_byte_collision(KNOWN_PASSPHRASE, "guess ");
    const RunResult wrong = run_morvik(user, {"-e", "pkcs8", "-f", key, "-P", lucky, "-N", "x", "-o", out});
    EXPECT_EQ(wrong.status, 255);
    EXPECT_NE(wrong.err.find("buffer_get trying to get more bytes than in buffer\n"), std::string::npos);
    EXPECT_FALSE(file_exists(out));
    save_known_key(key, KNOWN_PASSPHRASE, [](RSAPrivateKey* k) { mpz_add_ui(k->d, k->d, 2); });
    const RunResult mismatch =
        run_morvik(user, {"-e", "pkcs8", "-f", key, "-P", KNOWN_PASSPHRASE, "-N", "x", "-o", out});
    EXPECT_EQ(mismatch.status, 1);
    EXPECT_EQ(mismatch.err, "Bad passphrase.\n");
    EXPECT_FALSE(file_exists(out));
}

// Results on standard output that cannot be written end with status 1.
TEST(ExportPublic, OutputThatCannotBeWrittenIsAFailure)
{
    FakeUser user;
    const std::string key = install_known_key(user, PROTECTED);
    for (const char* command : {"-l", "pub", "pem"}) {
        std::vector<std::string> args{"-f", key};
        if (std::string(command) == "-l")
            args.insert(args.begin(), "-l");
        else
            args.insert(args.begin(), {"-e", command});
        const RunResult run = run_morvik(user, args, "", "", [] {
            const int full = ::open("/dev/full", O_WRONLY);
            ::dup2(full, 1);
        });
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.err, "Could not write to standard output.\n") << command;
    }
}

// A public export replaces a symbolic link at its name, as the ".pub" is
// written, instead of writing through it.
TEST(ExportPublic, ALinkAtTheOutputNameIsReplacedNotFollowed)
{
    FakeUser user;
    const std::string key = install_known_key(user, PROTECTED);
    write_file(user.work() + "/elsewhere", "not to be touched\n");
    ASSERT_EQ(::symlink("elsewhere", (user.work() + "/out.pub").c_str()), 0);
    const RunResult run = run_morvik(user, {"-e", "pub", "-f", key, "-o", "out.pub"}, "y\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(user.work() + "/elsewhere"), "not to be touched\n");
    struct stat info;
    ASSERT_EQ(::lstat((user.work() + "/out.pub").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(read_file(user.work() + "/out.pub"), known_public_line(KNOWN_COMMENT));
}

// Keys that openssl makes, in each form it writes them.
struct OpensslKey {
    const char* name;
    const char* command;  // writes src.pem
    const char* passphrase;
};

void PrintTo(const OpensslKey& c, std::ostream* os)
{
    *os << c.name;
}

class ImportFromOpenssl : public testing::TestWithParam<OpensslKey> {};

TEST_P(ImportFromOpenssl, SavesTheKeyAndExportsItBackUnchanged)
{
    FakeUser user;
    give_seed_file(user);
    const OpensslKey& source = GetParam();
    in_dir(user.work(), source.command);
    const std::string seed_before = read_file(user.home() + "/zef/random.bin");

    const RunResult run = run_morvik(user, {"-i", "src.pem", "-P", source.passphrase, "-f", "new", "-N", "new pass",
                                            "-C", "imported key"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const LoadedKey loaded = load_key(user.work() + "/new", "new pass");
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(numbers_of(loaded), python_numbers(user.work() + "/src.pem", source.passphrase));
    // The public key and its fingerprint are the data; the rest is talk.
    EXPECT_EQ(run.out, public_line_of(loaded) + fingerprint_line_of(public_line_of(loaded)));
    EXPECT_EQ(run.err, "Initializing random number generator...\nYour identification has been saved in new.\n"
                       "Your public key is:\nYour public key has been saved in new.pub\n");
    EXPECT_EQ(read_file(user.work() + "/new.pub"), public_line_of(loaded));
    EXPECT_EQ(file_mode(user.work() + "/new"), 0600u);
    EXPECT_NE(read_file(user.home() + "/zef/random.bin"), seed_before) << "the seed file is renewed";

    // openssl keeps the larger prime first and d as it made it, so our
    // export is byte for byte what openssl writes for its own key.
    ASSERT_EQ(run_morvik(user, {"-e", "pkcs8", "-f", "new", "-P", "new pass", "-N", "", "-o", "back.pem"}).status, 0);
    const PeerResult theirs = run_peer("openssl pkcs8 -topk8 -nocrypt -passin pass:" +
                                       shell_quote(source.passphrase) + " -in " + user.work() + "/src.pem");
    EXPECT_EQ(read_file(user.work() + "/back.pem"), theirs.out);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ImportFromOpenssl,
    testing::Values(OpensslKey{"genrsa", "openssl genrsa -out src.pem 1024", ""},
                    OpensslKey{"genrsa_pkcs1", "openssl genrsa -traditional -out src.pem 768", ""},
                    OpensslKey{"genrsa_encrypted", "openssl genrsa -aes256 -passout pass:pem-secret -out src.pem 1024",
                               "pem-secret"},
                    OpensslKey{"genrsa_pkcs1_encrypted",
                               "openssl genrsa -traditional -des3 -passout pass:pem-secret -out src.pem 512",
                               "pem-secret"},
                    OpensslKey{"genpkey_2048", "openssl genpkey -algorithm RSA -out src.pem", ""},
                    OpensslKey{"genpkey_exponent_3",
                               "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1536 "
                               "-pkeyopt rsa_keygen_pubexp:3 -out src.pem",
                               ""}),
    [](const testing::TestParamInfo<OpensslKey>& info) { return std::string(info.param.name); });

TEST(Import, OwnPkcs8ExportComesBackAsTheSameKey)
{
    FakeUser user;
    give_seed_file(user);
    const std::string key = install_known_key(user, PROTECTED);
    ASSERT_EQ(run_morvik(user, {"-e", "pkcs8", "-f", key, "-P", KNOWN_PASSPHRASE, "-N", "x", "-o", "x.pem"}).status, 0);
    const RunResult run =
        run_morvik(user, {"-i", "x.pem", "-P", "x", "-f", "again", "-N", "new pass", "-C", KNOWN_COMMENT});
    ASSERT_EQ(run.status, 0) << run.out;
    const LoadedKey original = load_key(key, KNOWN_PASSPHRASE);
    const LoadedKey again = load_key(user.work() + "/again", "new pass");
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(numbers_of(again), numbers_of(original));
    EXPECT_EQ(again.u, original.u);
    EXPECT_EQ(again.comment, original.comment);
    mpz_t n;
    mpz_init_set_str(n, original.n.c_str(), 10);
    EXPECT_EQ(again.bits, mpz_sizeinbase(n, 2)) << "bits is the length of n";
    mpz_clear(n);
}

TEST(ImportAtTerminal, AsksThePemPassphraseThenSavesAsANewKey)
{
    FakeUser user;
    give_seed_file(user);
    in_dir(user.work(), "openssl genrsa -aes128 -passout pass:pem-secret -out src.pem 768");
    auto child = spawn_morvik_on_pty(user, {"-i", "src.pem"});
    const auto answer = [&child](const std::string& prompt, const std::string& keys) {
        ASSERT_TRUE(child->expect(prompt)) << child->screen();
        child->send(keys);
    };
    answer("Enter passphrase of the key to import: ", "pem-secret\r");
    answer("Enter file in which to save the key ($HOME/zef/identity): ", "\r");
    answer("Enter passphrase (empty for no passphrase): ", "key secret\r");
    answer("Enter same passphrase again: ", "key secret\r");
    const RunResult run = child->wait();
    EXPECT_EQ(run.status, 0) << child->screen();
    const LoadedKey loaded = load_key(user.home() + "/zef/identity", "key secret");
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(numbers_of(loaded), python_numbers(user.work() + "/src.pem", "pem-secret"));
    EXPECT_EQ(loaded.comment, std::string("tester@") + FAKE_HOST_NAME);
}

// A key whose p is given (in hexadecimal) and whose q is a prime of q_bits
// bits, with d made to fit: a key no generator makes, written as src.pem.
struct KeyWithPrime {
    mpz_t n, e, d, p, q;
    explicit KeyWithPrime(const std::string& p_hex, unsigned q_bits = 600)
    {
        mpz_inits(n, e, d, p, q, nullptr);
        mpz_set_str(p, p_hex.c_str(), 16);
        mpz_setbit(q, q_bits - 1);
        mpz_nextprime(q, q);
        mpz_set_ui(e, 65537);
        mpz_mul(n, p, q);
        mpz_t lambda, t;
        mpz_inits(lambda, t, nullptr);
        mpz_sub_ui(lambda, p, 1);
        mpz_sub_ui(t, q, 1);
        mpz_lcm(lambda, lambda, t);
        if (mpz_invert(d, e, lambda) == 0)
            mpz_set_ui(d, 1);
        mpz_clears(lambda, t, nullptr);
    }
    ~KeyWithPrime() { mpz_clears(n, e, d, p, q, nullptr); }
    void write(const std::string& dir) const { write_pkcs1(dir, "src.pem", n, e, d, p, q); }
};

// A key of n_bits bits whose smaller prime has p_bits, both primes with
// their top two bits set so that n has exactly the bits asked for.
struct UnbalancedKey : KeyWithPrime {
    UnbalancedKey(unsigned p_bits, unsigned n_bits) : KeyWithPrime("3")
    {
        top_prime(p, p_bits);
        top_prime(q, n_bits - p_bits);
        derive_n_and_d(n, d, e, p, q);
    }
    static void top_prime(mpz_t prime, unsigned bits)
    {
        mpz_set_ui(prime, 3);
        mpz_mul_2exp(prime, prime, bits - 2);
        mpz_nextprime(prime, prime);
    }
};

// The Carmichael number in hex, as a key's prime is written.
std::string carmichael_number()
{
    mpz_t value;
    mpz_init(value);
    carmichael(value);
    const std::string text = number_text(value, 16);
    mpz_clear(value);
    return text;
}

// Sources that are refused; each writes src.pem into the directory given.
// Every message is on standard error: -i puts only the new public key on
// standard output.
struct ImportRefusal {
    const char* name;
    std::function<void(const std::string&)> make;
    std::vector<std::string> options;  // besides -i src.pem -f new -N x -C c
    std::string out;
    std::string err;
};

void PrintTo(const ImportRefusal& c, std::ostream* os)
{
    *os << c.name;
}

std::function<void(const std::string&)> by_command(const std::string& command)
{
    return [command](const std::string& dir) { in_dir(dir, command); };
}

const ImportRefusal IMPORT_REFUSALS[] = {
    {"ec_key", by_command("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out src.pem"), {},
     "", "src.pem: not an RSA key\n"},
    {"rsa_pss_key", by_command("openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:1024 -out src.pem"), {},
     "", "src.pem: not an RSA key\n"},
    {"three_primes",
     by_command("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -pkeyopt rsa_keygen_primes:3 "
                "-out src.pem"),
     {}, "", "src.pem: an RSA key of more than two primes, which cannot be stored\n"},
    {"modulus_below_512",
     [](const std::string& dir) { MadeKey(500, "C5", "E3").write(dir, "src.pem"); }, {},
     "", "src.pem: a modulus of 500 bits; keys of 511 to 32768 bits can be stored\n"},
    {"modulus_above_32768",
     [](const std::string& dir) {
         // Too big to make for real; the size alone refuses it.
         mpz_t n, small;
         mpz_init(n);
         mpz_init_set_ui(small, 3);
         mpz_setbit(n, 32775);
         mpz_add_ui(n, n, 1);
         write_pkcs1(dir, "src.pem", n, small, small, small, small);
         mpz_clears(n, small, nullptr);
     },
     {}, "", "src.pem: a modulus of 32776 bits; keys of 511 to 32768 bits can be stored\n"},
    {"corrupted_d",
     [](const std::string& dir) {
         MadeKey key(768, "C5", "E3");
         mpz_add_ui(key.d, key.d, 2);
         key.write(dir, "src.pem");
     },
     {}, "", "src.pem: not a valid RSA key: its values do not agree\n"},
    {"composite_prime",
     [](const std::string& dir) {
         // A composite "prime" with d made to fit it: every relation holds,
         // but p is no prime.
         MadeKey key(768, "C5", "E3");
         mpz_t r;
         mpz_init_set_str(r, "F1", 16);
         mpz_mul_2exp(r, r, 184);
         mpz_nextprime(r, r);
         mpz_set(key.p, r);
         mpz_add_ui(r, r, 1000);
         mpz_nextprime(r, r);
         mpz_mul(key.p, key.p, r);
         mpz_clear(r);
         key.derive_d();
         key.write(dir, "src.pem");
     },
     {}, "", "src.pem: not two primes\n"},
    // Keys that are not two primes, or whose values the key file cannot hold.
    {"prime_of_3", [](const std::string& dir) { KeyWithPrime("3").write(dir); }, {}, "",
     "src.pem: a prime of fewer than 64 bits\n"},
    {"prime_of_63_bits", [](const std::string& dir) { KeyWithPrime("4000000000000087").write(dir); }, {}, "",
     "src.pem: a prime of fewer than 64 bits\n"},
    {"carmichael_prime", [](const std::string& dir) { KeyWithPrime(carmichael_number(), 300).write(dir); }, {}, "",
     "src.pem: not two primes\n"},
    // Primes of a size no generator makes beside a 2048-bit modulus: the
    // smaller one falls to the elliptic-curve method (a 64-bit one in
    // seconds), however large n is.
    {"unbalanced_700_of_2048", [](const std::string& dir) { UnbalancedKey(700, 2048).write(dir); }, {}, "",
     "src.pem: a prime of 700 bits in a 2048-bit modulus; each prime needs at least 820 bits (40 %), since a "
     "smaller one can be found by the elliptic-curve method\n"},
    {"unbalanced_64_of_2048", [](const std::string& dir) { UnbalancedKey(64, 2048).write(dir); }, {}, "",
     "src.pem: a prime of 64 bits in a 2048-bit modulus; each prime needs at least 820 bits (40 %), since a "
     "smaller one can be found by the elliptic-curve method\n"},
    {"exponent_of_160000_bits",
     [](const std::string& dir) {
         KeyWithPrime key("B");
         mpz_setbit(key.e, 160000);
         mpz_setbit(key.e, 0);
         key.write(dir);
     },
     {}, "", "src.pem: the public exponent is not below the modulus\n"},
    {"exponent_not_below_modulus",
     [](const std::string& dir) {
         KeyWithPrime key("B");
         mpz_add_ui(key.e, key.n, 2);
         key.write(dir);
     },
     {}, "", "src.pem: the public exponent is not below the modulus\n"},
    {"pbkdf2_2147483647_iterations",
     by_command("cp " + std::string(MORVIK_TEST_DATA_DIR) + "/keyfiles/pkcs8-pbkdf2-2147483647-iterations.pem src.pem"),
     {"-P", "anything"}, "",
     "src.pem: its encryption asks for 2147483647 iterations, more than 10000000\n"},
    {"text", by_command("echo 'just some text' > src.pem"), {}, "", "src.pem: not a PEM private key\n"},
    {"public_key", by_command("openssl genrsa 1024 | openssl pkey -pubout -out src.pem"), {},
     "", "src.pem: not a PEM private key\n"},
    {"wrong_passphrase", by_command("openssl genrsa -aes256 -passout pass:right -out src.pem 1024"), {"-P", "wrong"},
     "", "Bad passphrase.\n"},
    {"passphrase_not_given", by_command("openssl genrsa -aes256 -passout pass:right -out src.pem 1024"), {}, "",
     "Enter passphrase of the key to import: End of input at \"Enter passphrase of the key to import\".\n"},
    {"missing_file", [](const std::string&) {}, {}, "", "src.pem: No such file or directory\n"},
    // What the command line gives the new key is checked before the source is read.
    {"new_passphrase_too_long", by_command("openssl genrsa -out src.pem 512"), {"-N", std::string(129, 'x')},
     "", "Passphrase is too long: at most 128 characters can be typed.\n"},
    {"comment_with_line_break", by_command("openssl genrsa -out src.pem 512"), {"-C", "two\nlines"},
     "", "Comment must be one line without control characters.\n"},
};

class ImportRefused : public testing::TestWithParam<ImportRefusal> {};

TEST_P(ImportRefused, WithAClearMessageAndNothingWritten)
{
    FakeUser user;
    give_seed_file(user);
    const std::string seed_before = read_file(user.home() + "/zef/random.bin");
    GetParam().make(user.work());
    std::vector<std::string> args{"-i", "src.pem", "-f", "new", "-N", "x", "-C", "c"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    const RunResult run = run_morvik(user, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, GetParam().out);
    EXPECT_EQ(run.err, GetParam().err);
    EXPECT_FALSE(file_exists(user.work() + "/new"));
    EXPECT_FALSE(file_exists(user.work() + "/new.pub"));
    EXPECT_EQ(read_file(user.home() + "/zef/random.bin"), seed_before);
}

INSTANTIATE_TEST_SUITE_P(Sources, ImportRefused, testing::ValuesIn(IMPORT_REFUSALS),
                         [](const testing::TestParamInfo<ImportRefusal>& info) { return std::string(info.param.name); });

}  // namespace
