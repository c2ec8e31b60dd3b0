// Makes the test run's certificate set (the CTest fixture every test requires):
//   quor_make_test_certificates <folder>
// A failure is printed, not returned: the tests that need the set then make their own and report
// the failure themselves, and the others run.
#include <iostream>

#include "rpc/tests/support/test_servers.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: quor_make_test_certificates <folder>\n";
    return 2;
  }
  const std::string failure = quor::shared::setup::web::testing::PublishTestCertificates(argv[1]);
  if (!failure.empty()) std::cerr << "no shared test certificates: " << failure << "\n";
  return 0;
}
