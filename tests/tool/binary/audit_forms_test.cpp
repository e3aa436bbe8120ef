// -a and -l over the forms fleets keep keys in besides PEM and DER (JWK,
// DKIM, DNSKEY, OpenPGP, PKCS#12, certificate lines), made by
// tests/data/forms/make_forms.py: fresh keys in every form raise no alarm
// and are all accounted for, and a key that is one of several at a line
// is named with its set index or OpenPGP key id in text and JSON.
#include <gtest/gtest.h>

#include <string>

#include "common/peer_tools.h"
#include "tool/harness.h"

namespace {

std::string make_forms_command(const std::string& out, const std::string& keys)
{
    return "/usr/bin/python3 " + shell_quote(std::string(MORVIK_TEST_DATA_DIR) + "/forms/make_forms.py") + " " + out +
           " " + keys;
}

std::string json_summary(const RunResult& run)
{
    const size_t at = run.out.rfind("{\"summary\":");
    return at == std::string::npos ? std::string() : run.out.substr(at);
}

}  // namespace

// 300 keys Python has just made, each in every form (1 200 files), with an
// EC JWK, an Ed25519 DKIM key, an ECDSA DNSKEY, Ed25519 OpenPGP keys and a
// PKCS#12 bundle under a passphrase beside them.
TEST(AuditForms, FreshKeysInEveryFormRaiseNoAlarm)
{
    FakeUser user;
    shell_in(user.work(),
             "mkdir keys fleet && /usr/bin/python3 -c '"
             "from cryptography.hazmat.primitives.asymmetric import rsa\n"
             "from cryptography.hazmat.primitives import serialization as s\n"
             "for i in range(300):\n"
             "    k = rsa.generate_private_key(65537, 1024)\n"
             "    open(f\"keys/k{i}.pem\", \"wb\").write(k.private_bytes(s.Encoding.PEM, s.PrivateFormat.PKCS8,"
             " s.NoEncryption()))\n' && " +
                 make_forms_command("fleet", "keys/*.pem") + " && rm fleet/expected.txt");
    const RunResult run = run_morvik(user, {"-a", "--json", "fleet"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json_summary(run), "{\"summary\":{\"keys\":300,\"vulnerable\":0,\"warnings_hidden\":0,"
                                 "\"other_algorithms\":5,\"encrypted_unchecked\":1,\"not_keys\":0,"
                                 "\"read_already\":0,\"unreadable\":0}}\n");
    EXPECT_EQ(run.out.find("\"severity\":\"vulnerable\""), std::string::npos);
}

TEST(AuditForms, OneOfSeveralKeysAtALineIsNamedWithItsPart)
{
    FakeUser user;
    shell_in(user.work(), "mkdir forms && " +
                              make_forms_command("forms", shell_quote(std::string(MORVIK_TEST_DATA_DIR) +
                                                                      "/rfc-example-keys") + "/*.pem"));
    const std::string key_id = "key id E3D723818FC130139B6AA0EDEB23A29C864E5E6C";
    const std::string subkey_id = "key id 34DCE33C20785CFE4A7A493F5841F96BF03CDB18";

    const RunResult listed = run_morvik(user, {"-l", "forms/pair0.pgp", "forms/set.jwks"});
    EXPECT_NE(listed.out.find(" forms/pair0.pgp (" + key_id + ")\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(" forms/pair0.pgp (" + subkey_id + ")\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(" forms/set.jwks (keys[13])\n"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.err, "forms/set.jwks:8: not an RSA key\n");

    const RunResult json = run_morvik(user, {"-l", "--json", "forms/set.jwks"});
    EXPECT_NE(json.out.find("{\"file\":\"forms/set.jwks\",\"line\":3,\"part\":\"keys[0]\",\"format\":\"jwk\","),
              std::string::npos) << json.out;

    // The subkey is also the second member of the set: one key, two places.
    const RunResult audited = run_morvik(user, {"-a", "-w", "--json", "forms/pair0.pgp", "forms/set.jwks"});
    EXPECT_NE(audited.out.find("\"places\":[{\"file\":\"forms/pair0.pgp\",\"line\":2,\"part\":\"" + subkey_id +
                               "\"},{\"file\":\"forms/set.jwks\",\"line\":14,\"part\":\"keys[2]\"}]"),
              std::string::npos) << audited.out;
    const RunResult text = run_morvik(user, {"-a", "-w", "forms/pair0.pgp", "forms/set.jwks"});
    EXPECT_NE(text.out.find("forms/pair0.pgp:2 (" + subkey_id +
                            "): duplicate warning: also in 1 other place (forms/set.jwks:14 (keys[2]))\n"),
              std::string::npos) << text.out;
}
