// The manifest document, its signed payload, the checks before its values are used and
// the version comparison.
#include "error.h"
#include "fuzz_update.h"
#include "security.h"
#include "signing.h"
#include "support.h"
#include "text.h"

#include <gtest/gtest.h>

#include <functional>

namespace tessera::app {
namespace {

using testing::SigningKey;
namespace Security = TesseraUpdateSecurity;

TesseraUpdateManifest sampleManifest()
{
    TesseraUpdateManifest m;
    m.version = "1.3";
    m.fileName = "Tessera-1.3.zip";
    m.downloadUrl = "https://updates.example.test/programs/Tessera-1.3.zip";
    m.notes = "Faster start.\n\"Quoted\" notes, caf\xc3\xa9 / slash \\ backslash";
    m.size = 123456;
    m.sha256 = std::string(64, 'a');
    m.published = "2026-12-01T10:00:00Z";
    return m;
}

UpdateSettings settingsFor(const SigningKey& key)
{
    UpdateSettings s = UpdateSettings::builtIn();
    s.host = "updates.example.test";
    s.publicKey = key.publicKeyBase64();
    return s;
}

// The message verify() throws, or "" when the manifest passes.
std::string verifyMessage(const TesseraUpdateManifest& m, const UpdateSettings& s)
{
    try {
        Security::verify(m, s);
        return "";
    } catch (const UpdateError& e) {
        EXPECT_EQ(e.domain(), "TesseraMacUpdate");
        EXPECT_EQ(e.code(), 1);
        return e.localizedDescription();
    }
}

TEST(UpdateManifest, DecodesTheDocumentAndRefusesMalformedMembers)
{
    const std::string good =
        R"({"version":"1.3","fileName":"a.zip","downloadUrl":"https://h/programs/a.zip",)"
        R"("notes":"n","size":42,"sha256":"ab","published":"p","signature":"s","extra":[1,{}]})";
    const auto m = decodeManifest(good);
    EXPECT_EQ(m.version, "1.3");
    EXPECT_EQ(m.fileName, "a.zip");
    EXPECT_EQ(m.downloadUrl, "https://h/programs/a.zip");
    EXPECT_EQ(m.notes, "n");
    EXPECT_EQ(m.size, 42);
    EXPECT_EQ(m.sha256, "ab");
    EXPECT_EQ(m.published, "p");
    EXPECT_EQ(m.signature, "s");
    EXPECT_EQ(decodeManifest(R"({"version":"1","fileName":"a.zip","downloadUrl":"u","notes":"",)"
                             R"("size":9223372036854775807,"sha256":"","published":"",)"
                             R"("signature":""})")
                  .size,
              INT64_MAX);

    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"size as a string", replaced("42", "\"42\"")},
        {"size with a fraction", replaced("42", "42.5")},
        {"size beyond 64 bits", replaced("42", "9223372036854775808")},
        {"size null", replaced("42", "null")},
        {"version as a number", replaced("\"1.3\"", "1.3")},
        {"notes null", replaced("\"n\"", "null")},
        {"no published", replaced("\"published\":\"p\",", "")},
        {"key in other case", replaced("\"sha256\"", "\"SHA256\"")},
        {"not an object", "[1,2]"},
        {"not JSON", "{\"version\":"},
        {"invalid UTF-8", replaced("\"n\"", "\"\xff\"")},
        {"empty", ""},
    };
    for (const auto& [name, text] : bad) {
        try {
            decodeManifest(text);
            ADD_FAILURE() << name << " decoded";
        } catch (const UpdateError& e) {
            EXPECT_EQ(e.domain(), kJsonErrorDomain) << name;
        }
    }
}

// The payload is what a publisher's JSON writer makes with sorted keys, no blanks and "/"
// unescaped: Python's json module is the reference.
TEST(UpdateManifest, SignedPayloadMatchesASortedCompactJsonWriter)
{
    testing::TempDir dir;
    const auto m = sampleManifest();
    testing::writeText(dir / "manifest.json", testing::manifestDocument(m));
    const auto reference = testing::runShell(
        "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); del d[\"signature\"]; "
        "sys.stdout.write(json.dumps(d, sort_keys=True, separators=(\",\",\":\"), "
        "ensure_ascii=False))' " +
        dir / "manifest.json");
    ASSERT_EQ(reference.status, 0) << reference.output;
    EXPECT_EQ(m.signedPayload(), reference.output);
    EXPECT_TRUE(m.signedPayload().starts_with(
        R"({"downloadUrl":"https://updates.example.test/programs/Tessera-1.3.zip","fileName":)"))
        << m.signedPayload();
    EXPECT_NE(m.signedPayload().find(R"("sha256":"aaaa)"), std::string::npos);
    EXPECT_LT(m.signedPayload().find("\"sha256\""), m.signedPayload().find("\"size\":123456,"));
}

// A key made by the openssl command and a signature made by it over the payload written
// to a file: the checker agrees with another Ed25519 implementation.
TEST(UpdateManifest, VerifiesASignatureMadeByTheOpensslCommand)
{
    testing::TempDir dir;
    auto m = sampleManifest();
    testing::writeText(dir / "payload", m.signedPayload());
    const auto r = testing::runShell(
        "cd " + dir.path() +
        " && openssl genpkey -algorithm ed25519 -out key.pem"
        " && openssl pkeyutl -sign -rawin -inkey key.pem -in payload -out sig"
        " && openssl pkey -in key.pem -pubout -outform DER | tail -c 32 | base64 -w0 > pub"
        " && base64 -w0 sig > sig.b64");
    ASSERT_EQ(r.status, 0) << r.output;
    UpdateSettings s = UpdateSettings::builtIn();
    s.host = "updates.example.test";
    s.publicKey = testing::readText(dir / "pub");
    m.signature = testing::readText(dir / "sig.b64");
    EXPECT_EQ(verifyMessage(m, s), "");
    m.published += " ";
    EXPECT_EQ(verifyMessage(m, s), "The update manifest signature is not valid.");
}

// The test-only signing tool signs what the checker checks, with a key from the openssl
// command.
TEST(UpdateManifest, SigningToolSignsWhatTheCheckerChecks)
{
    testing::TempDir dir;
    auto m = sampleManifest();
    testing::writeText(dir / "unsigned.json", testing::manifestDocument(m));
    const auto r = testing::runShell(
        "cd " + dir.path() + " && openssl genpkey -algorithm ed25519 -out key.pem && " +
        SIGN_UPDATE_MANIFEST + " key.pem < unsigned.json > signed.json");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto signedManifest = decodeManifest(testing::readText(dir / "signed.json"));
    UpdateSettings s = UpdateSettings::builtIn();
    s.host = "updates.example.test";
    s.publicKey = SigningKey::fromPemFile(dir / "key.pem").publicKeyBase64();
    EXPECT_EQ(verifyMessage(signedManifest, s), "");
}

struct VerifyCase {
    std::string name;
    // Changes the manifest before it is signed, or (second) after.
    std::function<void(TesseraUpdateManifest&)> beforeSigning, afterSigning;
    std::string message;  // "" passes
};

TEST(UpdateManifest, ChecksEveryFieldInOrder)
{
    const auto key = SigningKey::generate();
    const auto s = settingsFor(key);
    const std::string signature = "The update manifest signature is not valid.";
    const std::string size = "The update manifest has an invalid package size.";
    const std::string hash = "The update manifest has an invalid SHA-256 hash.";
    const std::string name = "The update manifest contains an invalid package name.";
    const std::string location = "The update manifest points to an unexpected download location.";
    const std::string version = "The update manifest has an invalid version.";
    using M = TesseraUpdateManifest;
    const auto none = [](M&) {};
    const auto url = [](std::string u) { return [u](M& m) { m.downloadUrl = u; }; };
    const auto file = [](std::string f, std::string u) {
        return [f, u](M& m) {
            m.fileName = f;
            m.downloadUrl = u;
        };
    };
    const std::vector<VerifyCase> cases = {
        {"signed as is", none, none, ""},
        {"version changed", none, [](M& m) { m.version = "1.4"; }, signature},
        {"file name changed", none, [](M& m) { m.fileName = "b.zip"; }, signature},
        {"address changed", none, [](M& m) { m.downloadUrl += "?x"; }, signature},
        {"notes changed", none, [](M& m) { m.notes += "."; }, signature},
        {"size changed", none, [](M& m) { m.size += 1; }, signature},
        {"hash changed", none, [](M& m) { m.sha256[0] = 'b'; }, signature},
        {"publication changed", none, [](M& m) { m.published = "x"; }, signature},
        {"signature not base64", none, [](M& m) { m.signature = "not base64!"; }, signature},
        {"signature with a line break", none, [](M& m) { m.signature.insert(44, "\n"); },
         signature},
        {"signature with a blank", none, [](M& m) { m.signature.insert(4, " "); }, signature},
        {"signature without padding", none, [](M& m) { m.signature.pop_back(); }, signature},
        {"signature too short", none, [](M& m) { m.signature = "AAAA"; }, signature},
        {"size 0", [](M& m) { m.size = 0; }, none, size},
        {"size -5", [](M& m) { m.size = -5; }, none, size},
        {"size 0 unsigned", none, [](M& m) { m.size = 0; }, signature},
        {"hash of 63 digits", [](M& m) { m.sha256.pop_back(); }, none, hash},
        {"hash of 65 digits", [](M& m) { m.sha256 += "a"; }, none, hash},
        {"hash with g", [](M& m) { m.sha256[10] = 'g'; }, none, hash},
        {"hash with a line break", [](M& m) { m.sha256 += "\n"; }, none, hash},
        {"hash in upper case", [](M& m) { m.sha256 = std::string(64, 'F'); }, none, ""},
        {"name x/y.zip", file("x/y.zip", "https://updates.example.test/programs/x/y.zip"), none,
         name},
        {"name x\\y.zip", file("x\\y.zip", "https://updates.example.test/programs/y.zip"), none,
         name},
        {"name update.ZIP", file("update.ZIP", "https://updates.example.test/programs/update.ZIP"),
         none, name},
        {"name update", file("update", "https://updates.example.test/programs/update"), none, name},
        {"name with NUL",
         file(std::string("a\0b.zip", 7), "https://updates.example.test/programs/a%00b.zip"), none,
         name},
        {"name with a line break",
         file("a\nb.zip", "https://updates.example.test/programs/a%0Ab.zip"), none, name},
        {"name .zip", file(".zip", "https://updates.example.test/programs/.zip"), none, ""},
        {"scheme http", url("http://updates.example.test/programs/Tessera-1.3.zip"), none,
         location},
        {"scheme in capitals", url("HTTPS://updates.example.test/programs/Tessera-1.3.zip"), none,
         location},
        {"no scheme", url("//updates.example.test/programs/Tessera-1.3.zip"), none, location},
        {"other host", url("https://evil.example.test/programs/Tessera-1.3.zip"), none, location},
        {"host as a suffix", url("https://updates.example.test.evil.test/programs/Tessera-1.3.zip"),
         none, location},
        {"path /program/", url("https://updates.example.test/program/Tessera-1.3.zip"), none,
         location},
        {"other last component", url("https://updates.example.test/programs/Other.zip"), none,
         location},
        {"sub-folder", file("a.zip", "https://updates.example.test/programs/old/a.zip"), none, ""},
        {"port, user, query and fragment",
         url("https://u:p@updates.example.test:8443/programs/Tessera-1.3.zip?x=1#f"), none, ""},
        {"escaped letters", url("https://updates.example.test/%70rograms/Tessera-1.3.zip"), none,
         ""},
        {"encoded dot dot", url("https://updates.example.test/programs/%2e%2e/Tessera-1.3.zip"),
         none, location},
        {"encoded dot dot in capitals",
         url("https://updates.example.test/programs/%2E%2E/Tessera-1.3.zip"), none, location},
        {"dot dot", url("https://updates.example.test/programs/../Tessera-1.3.zip"), none,
         location},
        {"dot", url("https://updates.example.test/programs/./Tessera-1.3.zip"), none, location},
        {"encoded slash", url("https://updates.example.test/programs%2FTessera-1.3.zip"), none,
         location},
        {"encoded slash after the folder",
         url("https://updates.example.test/programs/x%2f..%2fTessera-1.3.zip"), none, location},
        {"encoded backslash", url("https://updates.example.test/programs/x%5c..%5cTessera-1.3.zip"),
         none, location},
        {"encoded NUL", url("https://updates.example.test/programs/%00/Tessera-1.3.zip"), none,
         location},
        {"blank in the address", url("https://updates.example.test/programs/a b/Tessera-1.3.zip"),
         none, location},
        {"broken escape", url("https://updates.example.test/programs/%zz/Tessera-1.3.zip"), none,
         location},
        {"version with a line break", [](M& m) { m.version = "1.3\nrm -rf /"; }, none, version},
        {"version with NUL", [](M& m) { m.version = std::string("1.3\0x", 5); }, none, version},
    };
    for (const auto& c : cases) {
        auto m = sampleManifest();
        c.beforeSigning(m);
        key.signManifest(m);
        c.afterSigning(m);
        EXPECT_EQ(verifyMessage(m, s), c.message) << c.name;
    }
}

TEST(UpdateManifest, RefusesOtherKeysAndPayloadsInAnotherForm)
{
    const auto key = SigningKey::generate();
    const auto other = SigningKey::generate();
    const std::string invalid = "The update manifest signature is not valid.";
    auto m = sampleManifest();
    key.signManifest(m);
    ASSERT_EQ(verifyMessage(m, settingsFor(key)), "");

    EXPECT_EQ(verifyMessage(m, settingsFor(other)), invalid);
    auto s = settingsFor(key);
    for (const std::string& badKey :
         std::vector<std::string>{"", "AAAA", "not a key", s.publicKey.substr(0, 40) + "===="}) {
        s.publicKey = badKey;
        EXPECT_EQ(verifyMessage(m, s), invalid) << badKey;
    }

    // Signatures over other writings of the same record never verify: blanks, another
    // member order, "/" escaped.
    std::string payload = m.signedPayload();
    const std::vector<std::string> others = {
        [&] {
            std::string p = payload;
            p.insert(1, " ");
            return p;
        }(),
        R"({"version":")" + m.version + R"(",)" +
            payload.substr(1, payload.rfind(",\"version") - 1) + "}",
        [&] {
            std::string p = payload;
            for (size_t at = p.find('/'); at != std::string::npos; at = p.find('/', at + 2))
                p.insert(at, "\\");
            return p;
        }(),
        payload + "\n",
    };
    for (const auto& p : others) {
        ASSERT_NE(p, payload);
        m.signature = key.sign(p);
        EXPECT_EQ(verifyMessage(m, settingsFor(key)), invalid) << p;
    }
}

TEST(UpdateVersion, ComparesNumericRuns)
{
    struct Case {
        std::string candidate, current;
        bool newer;
    };
    const std::vector<Case> cases = {
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"1.0.0", "1.0", false},
        {"1.0", "1.0.0", false},
        {"V2.0", "1.9.9", true},
        {"2.0-beta.3", "2.0", true},
        {"2.0", "2.0-beta.3", false},
        {"1.2 (45)", "1.2", true},
        {"", "0", false},
        {"1." + std::string(20, '9'), "1.0", false},
        {"1.9223372036854775807", "1.9223372036854775806", true},
        {"1.3", "1.3", false},
        {"1.2.1", "1.2", true},
        // Digits of other scripts and other numerals form runs worth 0.
        {"1.\xd9\xa3", "1.0", false},  // ARABIC-INDIC DIGIT THREE
        {"1.0", "1.\xd9\xa3", false},
        {"1.5\xc2\xbd", "1.4", false},  // VULGAR FRACTION ONE HALF joins the run: 0
        {"1\xc2\xbd.2", "0.3", false},
        {"\xc2\xbd.2", "0.1", true},  // the run "½" is 0, then 2 > 1
    };
    for (const auto& c : cases)
        EXPECT_EQ(Security::isVersion(c.candidate, c.current), c.newer)
            << c.candidate << " vs " << c.current;
}

TEST(UpdateManifest, ManifestAddressIsFixedByTheServer)
{
    UpdateSettings s = UpdateSettings::builtIn();
    s.host = "updates.example.test";
    EXPECT_EQ(Security::manifestURL(s),
              "https://updates.example.test/programs/.TesseraMacEmbedded.json");
    s.port = 8443;
    EXPECT_EQ(Security::manifestURL(s),
              "https://updates.example.test:8443/programs/.TesseraMacEmbedded.json");
}

// The fuzz target's body over a few inputs, so that every build (ASan included) runs it.
TEST(UpdateFuzzBody, RunsOverSeeds)
{
    const auto key = SigningKey::generate();
    auto m = sampleManifest();
    key.signManifest(m);
    const std::vector<std::string> inputs = {testing::manifestDocument(m),
                                             "",
                                             "{",
                                             "\xff\xfe",
                                             "https://a/%",
                                             "1.\xd9\xa3.\xc2\xbd",
                                             std::string(3000, '9'),
                                             "https://[::1/programs/a.zip"};
    for (const auto& input : inputs)
        testing::fuzzUpdateInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

}  // namespace
}  // namespace tessera::app
