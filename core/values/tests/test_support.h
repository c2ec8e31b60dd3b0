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

#include "core/text/encoding.h"
#include "core/text/tests/support/python_oracle.h"
#include "core/text/tests/support/temp_dir.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"

namespace quor::testing {

using TempDir = testing_support::TempDir;

using testing_support::Python;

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

// The JSON text of UTF-8 bytes, read from the bytes themselves (from_bytes) or from the text
// they decode to: the two readers every value test holds to the same result.
inline AnyValue ReadJson(const std::string& utf8, bool from_bytes) {
  AnyValue value;
  if (from_bytes) {
    value.Parse(utf8, Encoding::Utf8);
  } else {
    value = AnyValue::FromString(DecodeToString<Encoding::Utf8>(utf8, ExceptionThrowPolicy{}));
  }
  return value;
}

}  // namespace quor::testing
