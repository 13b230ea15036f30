// Key and certificate handling, checked against material the openssl command-line tool makes at
// test time: a CA, user certificates with RSA, EC P-256 and SM2 keys (the SM2 one signed by the
// RSA CA, which Debian's openssl 3.0 does without extra options) and their PKCS#12 bundles.
#include "platform/Crypto.h"

#include <gtest/gtest.h>
#include <openssl/provider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

std::string g_dir;

int Sh(std::string const& cmd) {
    return std::system(("cd '" + g_dir + "' && (" + cmd + ") >/dev/null 2>&1").c_str());
}

// Runs cmd in the work folder; stdout is returned, the exit status goes to *status.
std::string Capture(std::string const& cmd, int* status) {
    std::string out;
    FILE* f = popen(("cd '" + g_dir + "' && (" + cmd + ") 2>/dev/null").c_str(), "r");
    if (f == nullptr)
        return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        out.append(buf, n);
    *status = pclose(f);
    return out;
}

Bytes Read(std::string const& name) {
    std::ifstream in(g_dir + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void Write(std::string const& name, Bytes const& data) {
    std::ofstream(g_dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<char const*>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

constexpr char kSubject[] = "C=CN\nO=Acme\nOU=Sales\nCN=Li Lei";
constexpr char kPw[] = "p@ss word";

class CryptoTest : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/crypto_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_dir = tmpl;
        std::string const subj = " -subj '/C=CN/O=Acme/OU=Sales/CN=Li Lei'";
        std::string const pass = std::string(" -passout 'pass:") + kPw + "'";
        ASSERT_EQ(Sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt"
                     " -days 2 -subj '/C=CN/O=Acme/CN=Test CA'"),
                  0);
        for (auto const& [name, alg] :
             {std::pair<std::string, std::string>{"rsa", "RSA -pkeyopt rsa_keygen_bits:2048"},
              {"ec", "EC -pkeyopt ec_paramgen_curve:P-256"},
              {"sm2", "EC -pkeyopt ec_paramgen_curve:SM2"}}) {
            ASSERT_EQ(Sh("openssl genpkey -algorithm " + alg + " -out " + name + ".key"), 0);
            ASSERT_EQ(Sh("openssl req -new -key " + name + ".key -out " + name + ".csr" + subj), 0);
            ASSERT_EQ(Sh("openssl x509 -req -in " + name +
                         ".csr -CA ca.crt -CAkey ca.key"
                         " -CAcreateserial -days 2 -out " +
                         name + ".crt"),
                      0);
            ASSERT_EQ(Sh("openssl pkcs8 -topk8 -nocrypt -outform DER -in " + name + ".key -out " +
                         name + ".p8"),
                      0);
            ASSERT_EQ(Sh("openssl x509 -outform DER -in " + name + ".crt -out " + name + ".der"),
                      0);
            // The CA rides along, so the user's certificate must be told apart from it.
            ASSERT_EQ(Sh("openssl pkcs12 -export -in " + name + ".crt -inkey " + name +
                         ".key -certfile ca.crt -out " + name + ".p12" + pass),
                      0);
        }
        ASSERT_EQ(
            Sh("openssl pkcs12 -export -legacy -in rsa.crt -inkey rsa.key -out legacy.p12" + pass),
            0);
        ASSERT_EQ(Sh("openssl pkcs12 -info -noout -legacy -in legacy.p12 -passin 'pass:" +
                     std::string(kPw) + "' 2>&1 | grep -q RC2"),
                  0);
    }

    static void TearDownTestSuite() {
        if (!g_dir.empty())
            Sh("rm -rf '" + g_dir + "'");
    }

    static bool Open(Bytes const& pfx, char const* pw, Bytes& cert, Bytes& key, bool legacy) {
        unsigned int certLen = 0, keyLen = 0;
        if (!GetKeyFromPfx(pfx.data(), static_cast<int>(pfx.size()), pw, nullptr, certLen, nullptr,
                           keyLen, legacy))
            return false;
        cert.assign(certLen, 0);
        key.assign(keyLen, 0);
        bool ok = GetKeyFromPfx(pfx.data(), static_cast<int>(pfx.size()), pw, cert.data(), certLen,
                                key.data(), keyLen, legacy);
        EXPECT_EQ(certLen, cert.size());
        EXPECT_EQ(keyLen, key.size());
        return ok;
    }

    static Bytes Protect(Bytes const& key, char const* pw) {
        unsigned int bound = 0;
        EXPECT_TRUE(Convert2Key(key.data(), static_cast<unsigned>(key.size()), pw, nullptr, bound));
        Bytes out(bound, 0);
        unsigned int len = bound;
        EXPECT_TRUE(
            Convert2Key(key.data(), static_cast<unsigned>(key.size()), pw, out.data(), len));
        EXPECT_LE(len, bound);
        out.resize(len);
        return out;
    }
};

TEST_F(CryptoTest, OpensModernAndLegacyBundlesOfEveryKeyType) {
    for (std::string name : {"rsa", "ec", "sm2", "legacy"}) {
        SCOPED_TRACE(name);
        std::string const base = name == "legacy" ? "rsa" : name;
        Bytes const pfx = Read(name + ".p12");
        Bytes cert, key;
        ASSERT_TRUE(Open(pfx, kPw, cert, key, true));
        EXPECT_EQ(cert, Read(base + ".der"));
        EXPECT_EQ(key, Read(base + ".p8"));

        tagCERT info;
        ASSERT_TRUE(GetCertInfo(cert.data(), static_cast<int>(cert.size()), info));
        EXPECT_STREQ(info.subject, kSubject);

        // Buffers one byte short are refused.
        unsigned int certLen = static_cast<unsigned>(cert.size()) - 1, keyLen = 4096;
        EXPECT_FALSE(GetKeyFromPfx(pfx.data(), static_cast<int>(pfx.size()), kPw, cert.data(),
                                   certLen, key.data(), keyLen, true));
        certLen = 4096;
        keyLen = static_cast<unsigned>(key.size()) - 1;
        EXPECT_FALSE(GetKeyFromPfx(pfx.data(), static_cast<int>(pfx.size()), kPw, cert.data(),
                                   certLen, key.data(), keyLen, true));
    }
    // RC2 belongs to the legacy provider: only asked for, it opens the old bundle.
    Bytes cert, key;
    EXPECT_FALSE(Open(Read("legacy.p12"), kPw, cert, key, false));
    EXPECT_TRUE(Open(Read("rsa.p12"), kPw, cert, key, false));
}

TEST_F(CryptoTest, RejectsBundlesThatDoNotOpen) {
    Bytes const pfx = Read("rsa.p12");
    Bytes cert, key;
    EXPECT_FALSE(Open(pfx, "wrong", cert, key, true));
    EXPECT_FALSE(Open(pfx, "", cert, key, true));
    EXPECT_FALSE(Open(Read("legacy.p12"), "wrong", cert, key, true));
    for (size_t cut : {size_t{1}, size_t{16}, pfx.size() / 2, pfx.size() - 1})
        EXPECT_FALSE(
            Open(Bytes(pfx.begin(), pfx.begin() + static_cast<long>(cut)), kPw, cert, key, true))
            << cut;
    std::mt19937 rng(7);
    Bytes noise(pfx.size());
    for (auto& b : noise)
        b = static_cast<unsigned char>(rng());
    EXPECT_FALSE(Open(noise, kPw, cert, key, true));
    noise[0] = 0x30;  // looks like a SEQUENCE, then garbage
    EXPECT_FALSE(Open(noise, kPw, cert, key, true));

    unsigned int c = 0, k = 0;
    unsigned char buf[8];
    int const n = static_cast<int>(pfx.size());
    EXPECT_FALSE(GetKeyFromPfx(nullptr, n, kPw, nullptr, c, nullptr, k, true));
    EXPECT_FALSE(GetKeyFromPfx(pfx.data(), 0, kPw, nullptr, c, nullptr, k, true));
    EXPECT_FALSE(GetKeyFromPfx(pfx.data(), -5, kPw, nullptr, c, nullptr, k, true));
    EXPECT_FALSE(GetKeyFromPfx(pfx.data(), n, nullptr, nullptr, c, nullptr, k, true));
    c = k = sizeof buf;
    EXPECT_FALSE(GetKeyFromPfx(pfx.data(), n, kPw, buf, c, nullptr, k, true));
}

TEST_F(CryptoTest, DescribesSubjects) {
    ASSERT_EQ(Sh("printf 'oid_section=o\\n[o]\\ntestAttr=1.2.3.4\\n[req]\\n"
                 "distinguished_name=d\\n[d]\\n' > oid.cnf"),
              0);
    std::string const req = "openssl req -config oid.cnf -x509 -key ec.key -days 2 -utf8 ";
    ASSERT_EQ(Sh(req + "-out utf.crt -subj '/C=CN/O=Acme/CN=李雷/testAttr=x'"), 0);
    ASSERT_EQ(Sh(req + "-out long.crt -subj '/C=CN/testAttr=" + std::string(6800, 'a') + "'"), 0);
    ASSERT_EQ(Sh("openssl x509 -outform DER -in utf.crt -out utf.der && "
                 "openssl x509 -outform DER -in long.crt -out long.der"),
              0);

    Bytes const utf = Read("utf.der");
    tagCERT info;
    std::memset(&info, 0x5a, sizeof info);
    ASSERT_TRUE(GetCertInfo(utf.data(), static_cast<int>(utf.size()), info));
    EXPECT_STREQ(info.subject, "C=CN\nO=Acme\nCN=李雷\n1.2.3.4=x");
    EXPECT_EQ(info.reserved[0], 0);
    EXPECT_EQ(info.subject[sizeof info.subject - 1], 0);

    // 6808 characters of subject do not fit in 6792.
    Bytes const longCert = Read("long.der");
    EXPECT_FALSE(GetCertInfo(longCert.data(), static_cast<int>(longCert.size()), info));
    EXPECT_EQ(info.subject[0], 0);

    EXPECT_FALSE(GetCertInfo(utf.data(), static_cast<int>(utf.size()) / 2, info));
    EXPECT_FALSE(GetCertInfo(utf.data(), 0, info));
    EXPECT_FALSE(GetCertInfo(nullptr, 10, info));
}

TEST_F(CryptoTest, ProtectedKeysOpenWithTheOpensslTool) {
    for (std::string name : {"rsa", "sm2"}) {
        SCOPED_TRACE(name);
        Bytes const key = Read(name + ".p8");
        Bytes const stored = Protect(key, kPw);
        ASSERT_FALSE(stored.empty());
        EXPECT_NE(stored, Protect(key, kPw));  // fresh salt and IV each time
        Write("stored.der", stored);

        int status = -1;
        std::string const pem = Capture(
            "openssl pkcs8 -inform DER -in stored.der -passin "
            "'pass:" +
                std::string(kPw) + "'",
            &status);
        EXPECT_EQ(status, 0);
        EXPECT_NE(pem.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
        Capture("openssl pkcs8 -inform DER -in stored.der -passin pass:wrong", &status);
        EXPECT_NE(status, 0);

        std::string const asn1 = Capture("openssl asn1parse -inform DER -in stored.der", &status);
        for (char const* what : {"PBES2", "PBKDF2", "hmacWithSHA256", "aes-256-cbc"})
            EXPECT_NE(asn1.find(what), std::string::npos) << what;

        // A buffer one byte short of the real length is refused.
        unsigned int len = static_cast<unsigned>(stored.size()) - 1;
        Bytes out(len);
        EXPECT_FALSE(
            Convert2Key(key.data(), static_cast<unsigned>(key.size()), kPw, out.data(), len));
    }
    Bytes const key = Read("ec.p8");
    unsigned int len = 0;
    Bytes junk(key.begin(), key.end() - 1);
    EXPECT_FALSE(Convert2Key(junk.data(), static_cast<unsigned>(junk.size()), kPw, nullptr, len));
    junk = key;
    junk.push_back(0);
    EXPECT_FALSE(Convert2Key(junk.data(), static_cast<unsigned>(junk.size()), kPw, nullptr, len));
    EXPECT_FALSE(Convert2Key(key.data(), 0, kPw, nullptr, len));
    EXPECT_FALSE(Convert2Key(nullptr, 100, kPw, nullptr, len));
    EXPECT_FALSE(Convert2Key(key.data(), static_cast<unsigned>(key.size()), nullptr, nullptr, len));
}

TEST_F(CryptoTest, DecryptsInPlace) {
    for (std::string name : {"rsa", "ec", "sm2"}) {
        SCOPED_TRACE(name);
        Bytes const key = Read(name + ".p8");
        Bytes data = Protect(key, kPw);
        Bytes const stored = data;
        unsigned int len = static_cast<unsigned>(data.size());

        EXPECT_NE(DecryptKey(data.data(), len, "wrong"), 0);
        EXPECT_EQ(data, stored);
        EXPECT_EQ(len, stored.size());
        len = static_cast<unsigned>(data.size()) - 1;
        EXPECT_NE(DecryptKey(data.data(), len, kPw), 0);
        EXPECT_EQ(data, stored);

        len = static_cast<unsigned>(data.size());
        ASSERT_EQ(DecryptKey(data.data(), len, kPw), 0);
        EXPECT_EQ(Bytes(data.begin(), data.begin() + len), key);
    }
    // Keys the openssl tool protected open too.
    ASSERT_EQ(Sh("openssl pkcs8 -topk8 -v2 aes-256-cbc -outform DER -in ec.key -out cli.der "
                 "-passout pass:abc"),
              0);
    Bytes data = Read("cli.der");
    unsigned int len = static_cast<unsigned>(data.size());
    ASSERT_EQ(DecryptKey(data.data(), len, "abc"), 0);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + len), Read("ec.p8"));

    len = 0;
    EXPECT_NE(DecryptKey(data.data(), len, "abc"), 0);
    len = 10;
    EXPECT_NE(DecryptKey(nullptr, len, "abc"), 0);
    EXPECT_NE(DecryptKey(data.data(), len, nullptr), 0);
}

// The caller's own OpenSSL set-up must not matter: with nothing usable in the default context,
// everything still works from ours.
bool WorksWithEmptyDefaultContext(Bytes const& pfx) {
    if (OSSL_PROVIDER_load(nullptr, "null") == nullptr)
        return false;
    Bytes cert, key;
    tagCERT info;
    if (!CryptoTest::Open(pfx, kPw, cert, key, true) ||
        !GetCertInfo(cert.data(), static_cast<int>(cert.size()), info))
        return false;
    Bytes data = CryptoTest::Protect(key, kPw);
    unsigned int len = static_cast<unsigned>(data.size());
    return DecryptKey(data.data(), len, kPw) == 0 && Bytes(data.begin(), data.begin() + len) == key;
}

TEST_F(CryptoTest, IgnoresTheDefaultContext) {
    Bytes const pfx = Read("legacy.p12");
    EXPECT_EXIT(std::_Exit(WorksWithEmptyDefaultContext(pfx) ? 0 : 1), ::testing::ExitedWithCode(0),
                "");
}

}  // namespace
