#pragma once
// Certificates made at run time for TLS tests: a throwaway certificate authority and server
// certificates it signs, all with EC P-256 keys (fast to make, so every test program has its own).
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

struct PemPair {
  std::string certPem;
  std::string keyPem;
};

class TestPki {
 public:
  explicit TestPki(const std::string& caName = "Station Test CA");
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  [[nodiscard]] const std::string& caPem() const { return ca_.certPem; }
  // A server certificate for `names` (DNS names and IP addresses, as subject alternative names),
  // valid from an hour ago for `days` days (a negative count makes one that has expired).
  [[nodiscard]] PemPair issue(const std::vector<std::string>& names, int days = 1) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
  PemPair ca_;
};

// One CA per test program, and a certificate of it for "localhost" and 127.0.0.1.
const TestPki& testPki();
const PemPair& localhostCert();

// The DER bytes of the first certificate in a PEM text (what a verified-chain hook sees).
std::string pemToDer(const std::string& pem);

}  // namespace testing_support
