// ApiMisuse: the error framework code throws when it is used wrongly. Making one reports it at
// once, in the log and on standard error, whether or not it is thrown.
//   throw ApiMisuse("the scoped state stack is empty");
//   // stderr: "BUG! the scoped state stack is empty"; what() == "the scoped state stack is empty"
#pragma once

#include <stdexcept>
#include <string>

namespace quor::appcore {

class ApiMisuse : public std::logic_error {
 public:
  // The message in UTF-8; the pointer must not be null.
  explicit ApiMisuse(const char* message);
  explicit ApiMisuse(const std::string& message);

  // Throws a copy of this object as an ApiMisuse.
  [[noreturn]] void Throw() const;

 private:
  void Report() const noexcept;
};

}  // namespace quor::appcore
