// Helpers of the value tests: running an outside tool (python3, base64, openssl) on files and a
// kind-exact comparison of values.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"

namespace quor::testing {

// A fresh directory under /tmp, removed with the object.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/quor_values_testXXXXXX";
    if (mkdtemp(pattern)) path_ = pattern;
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& name) const { return path_ + "/" + name; }

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(File(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  std::string path_;
};

// The Debian interpreter when present (a user-level shim in front of it may take seconds to start),
// otherwise whatever python3 the path finds.
inline std::string Python() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Runs a shell command; true when it exited with 0.
inline bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Same kind and same content; floats by their bits (so -0.0 differs from 0.0), containers
// element by element. AnyValue's own == would let 1 equal 1.0.
inline bool StrictEqual(const AnyValue& a, const AnyValue& b) {
  if (a.Type() != b.Type()) return false;
  switch (a.Type()) {
    case AnyValue::ValueType::Null:
      return true;
    case AnyValue::ValueType::Bool:
      return a.GetBool() == b.GetBool();
    case AnyValue::ValueType::Int:
      return a.GetInt() == b.GetInt();
    case AnyValue::ValueType::Float: {
      const double x = a.GetFloat();
      const double y = b.GetFloat();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case AnyValue::ValueType::Text:
      return a.GetText() == b.GetText();
    case AnyValue::ValueType::Array: {
      const MixedArray& x = a.GetArray();
      const MixedArray& y = b.GetArray();
      if (x.Size() != y.Size()) return false;
      for (std::size_t i = 0; i < x.Size(); ++i) {
        if (!StrictEqual(x.At(i), y.At(i))) return false;
      }
      return true;
    }
    case AnyValue::ValueType::Object: {
      const HashTable& x = a.GetObject();
      const HashTable& y = b.GetObject();
      if (x.Size() != y.Size()) return false;
      for (const auto& [key, value] : x) {
        const AnyValue* other = y.TryGet(key);
        if (!other || !StrictEqual(value, *other)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace quor::testing
