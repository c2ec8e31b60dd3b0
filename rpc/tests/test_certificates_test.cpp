// The test run's shared certificate set: published whole in place of an earlier set, and used by
// a test process only while it is whole and valid for a while yet; otherwise the process makes
// its own. The processes are fresh runs of this executable with the folder in their environment.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "rpc/tests/support/test_servers.h"

namespace {

namespace fs = std::filesystem;
namespace web = quor::shared::setup::web::testing;

// The certificate folder a fresh process uses when the environment names `folder`.
std::string FolderUsedWith(const std::string& folder) {
  // Resolved here, in the test process: handed on as it stands, /proc/self/exe would name whatever
  // program opens it, which in the command below is env itself.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string output;
  // env sets the variable for the child alone, so this process and cases running beside it keep
  // their own environment. The filter narrows the child to the one test that prints its folder. A
  // failed child is reported with its output, and parsing still goes on.
  EXPECT_EQ(
      web::RunTool({"/usr/bin/env", std::string(web::kTestCertificatesVariable) + "=" + folder,
                    self, "--gtest_filter=TestCertificatesChild.PrintFolder"},
                   &output),
      0)
      << output;
  const std::size_t start = output.find("folder=");
  // This text is neither a folder nor a path under /tmp/, so callers that compare for equality or
  // for that prefix fail and show the child's output.
  if (start == std::string::npos) return "(none printed) " + output;
  // Seven is the length of "folder=". For "folder=/tmp/x" at position 0 the line ends at 13, and
  // 13 - 0 - 7 leaves the six characters "/tmp/x".
  return output.substr(start + 7, output.find('\n', start) - start - 7);
}

// A self-signed certificate that ends a minute from now.
void WriteEndingCertificate(const std::string& path) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  // X.509 counts versions from zero, so 2 means version 3.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  // The offsets are seconds from now: the certificate began an hour ago and has 60 seconds left.
  // It is valid at this moment, so a check of the current time alone would accept it.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 60);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("ending"), -1, -1, 0);
  // The issuer is taken from the subject, which therefore has to be filled in first; the two being
  // equal is what makes the certificate self-issued.
  X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
  X509_set_pubkey(certificate, key);
  // Signing comes after all the fields are set because the signature covers them. X509_sign
  // returns the signature's length, so a positive number means success.
  ASSERT_GT(X509_sign(certificate, key, EVP_sha256()), 0);
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  PEM_write_X509(file, certificate);
  std::fclose(file);
  X509_free(certificate);
  EVP_PKEY_free(key);
}

// The child's half of FolderUsedWith, which reads the printed line back. In an ordinary run it is
// a test like the others and checks whichever set that process uses.
TEST(TestCertificatesChild, PrintFolder) {
  const web::Certificates* certificates = web::TestCertificates();
  ASSERT_NE(certificates, nullptr);
  std::printf("folder=%s\n", fs::path(certificates->ca).parent_path().c_str());
  // OpenSSL loads its default trusted certificates from the file this variable names. Checking it
  // after TestCertificates() shows that the process trusts the authority of the set it really
  // uses.
  EXPECT_EQ(std::string(::getenv("SSL_CERT_FILE")), certificates->ca);
}

TEST(TestCertificatesTest, APublishedSetIsWholeTrustedAndTakesAnEarlierSetsPlace) {
  web::TempDir root;
  const std::string folder = root / "certs";
  ASSERT_EQ(web::PublishTestCertificates(folder), "");
  // Gives the exit status of openssl verify, which is 0 when the certificate chains to the set's
  // authority and may serve a TLS server. No host name is passed, so wrong-host.crt is expected to
  // pass too.
  const auto verify = [&](const std::string& certificate) {
    return web::RunTool({"openssl", "verify", "-CAfile", folder + "/ca.crt", "-purpose",
                         "sslserver", folder + "/" + certificate});
  };
  EXPECT_EQ(verify("server.crt"), 0);
  EXPECT_EQ(verify("wrong-host.crt"), 0);
  EXPECT_NE(verify("untrusted.crt"), 0);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds and leaves the permissions: the
  // owner alone may enter the folder or read the keys.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const char* key : {"server.key", "wrong-host.key", "untrusted.key"}) {
    ASSERT_EQ(::stat((folder + "/" + key).c_str(), &info), 0) << key;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << key;
  }
  // Kept so that the second publishing can be told from the first: a new set has a new authority,
  // hence a different file.
  const std::string firstCa = web::ReadFile(folder + "/ca.crt");

  ASSERT_EQ(web::PublishTestCertificates(folder), "");
  EXPECT_NE(web::ReadFile(folder + "/ca.crt"), firstCa);
  EXPECT_EQ(verify("server.crt"), 0);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root.Path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"certs"}) << "no staging folder is left behind";
}

TEST(TestCertificatesTest, AProcessUsesTheSharedSetWhileItIsWholeAndValid) {
  web::TempDir root;
  const std::string shared = root / "certs";
  ASSERT_EQ(web::PublishTestCertificates(shared), "");
  EXPECT_EQ(FolderUsedWith(shared), shared);
  // An empty name shares nothing.
  EXPECT_TRUE(FolderUsedWith("").starts_with("/tmp/"));
}

// A way of spoiling a copy of the shared set.
struct Spoiling {
  const char* name;
  // A plain function pointer is enough because the lambdas below capture nothing.
  void (*spoil)(const std::string& folder);
};

// GoogleTest finds this by argument lookup and prints the case's name in its messages instead of
// the raw bytes of the struct.
void PrintTo(const Spoiling& spoiling, std::ostream* out) { *out << spoiling.name; }

class TestCertificatesSpoiltTest : public ::testing::TestWithParam<Spoiling> {};

// Each case makes a set of its own in a process of its own: the cases run side by side.
TEST_P(TestCertificatesSpoiltTest, AProcessMakesItsOwnSet) {
  web::TempDir root;
  const std::string shared = root / "certs";
  ASSERT_EQ(web::PublishTestCertificates(shared), "");
  const std::string folder = root / "spoilt";
  // Without the recursive option fs::copy still creates the target folder and copies the files
  // directly inside it, which is all a set consists of here. The spoiling then touches the copy
  // alone.
  fs::copy(shared, folder);
  GetParam().spoil(folder);
  const std::string used = FolderUsedWith(folder);
  EXPECT_NE(used, folder);
  // Needed beside the inequality above, which FolderUsedWith's "(none printed)" text would also
  // satisfy.
  EXPECT_TRUE(used.starts_with("/tmp/")) << used;
}

// The last argument turns the case's name into the end of the test's name, so names must be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Spoilt, TestCertificatesSpoiltTest,
    ::testing::Values(
        Spoiling{"AKeyIsMissing", [](const std::string& d) { fs::remove(d + "/server.key"); }},
        Spoiling{"AFileIsEmpty",
                 [](const std::string& d) { web::WriteFile(d + "/untrusted.key", ""); }},
        Spoiling{"ACertificateIsNoCertificate",
                 [](const std::string& d) {
                   // The file is there and is not empty, so the process has to parse it to find
                   // out that it is unusable.
                   web::WriteFile(d + "/server.crt", "-----BEGIN nonsense\n");
                 }},
        Spoiling{"ACertificateEndsWithinTheHour",
                 [](const std::string& d) { WriteEndingCertificate(d + "/wrong-host.crt"); }},
        Spoiling{"TheFolderIsMissing", [](const std::string& d) { fs::remove_all(d); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TestCertificatesTest, APasswordHashIsMadeOnceForTheSharedSetAndChecksOut) {
  web::TempDir root;
  const std::string shared = root / "certs";
  ASSERT_EQ(web::PublishTestCertificates(shared), "");
  // PasswordHash runs in this process rather than in a child, so the variable is set here, and it
  // is taken away before the checks so that a failing one cannot leave it behind.
  ASSERT_EQ(::setenv(web::kTestCertificatesVariable, shared.c_str(), 1), 0);
  const std::string first = web::PasswordHash("-6", "s3cret word");
  const std::string again = web::PasswordHash("-6", "s3cret word");
  const std::string other = web::PasswordHash("-6", "another");
  const std::string apr1 = web::PasswordHash("-apr1", "s3cret word");
  ::unsetenv(web::kTestCertificatesVariable);
  // openssl passwd picks a random salt when given none, so two equal hashes mean that the second
  // call returned the first one's result.
  EXPECT_EQ(again, first);
  EXPECT_NE(other, first);
  ASSERT_TRUE(apr1.starts_with("$apr1$")) << apr1;
  // openssl passwd with the kept salt gives the kept hash for that password only.
  const auto remade = [](const std::string& scheme, const std::string& hash,
                         const std::string& password) {
    // The salt lies between the second "$" and the last one. In "$apr1$ab$xyz" the last is at 8,
    // which leaves "$apr1$ab"; the second is at 5, so the text from 6 on is "ab".
    const std::string salt = hash.substr(0, hash.rfind('$')).substr(hash.find('$', 1) + 1);
    std::string output;
    web::RunTool({"openssl", "passwd", scheme, "-salt", salt, password}, &output);
    return output.substr(0, output.find('\n'));
  };
  EXPECT_EQ(remade("-6", first, "s3cret word"), first);
  // One changed letter is enough to give another hash, so the match above is not owed to the salt
  // alone.
  EXPECT_NE(remade("-6", first, "s3cret wore"), first);
  EXPECT_EQ(remade("-apr1", apr1, "s3cret word"), apr1);
}

}  // namespace
