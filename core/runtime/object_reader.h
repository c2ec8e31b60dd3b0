// The least object-reader interface: what reading a list of UUIDs needs. The serialisation layer
// extends it with the rest of its operations.
#pragma once

#include <boost/uuid/uuid.hpp>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

namespace quor {

class IObjectReader;

// A reader registered for one type; reads one value of that type into the storage.
class ICustomReader {
 public:
  virtual void Reserved() {}
  virtual ~ICustomReader() = default;
  virtual void Read(IObjectReader& reader, void* storage) = 0;
};

class IObjectReader {
 public:
  virtual ~IObjectReader() = default;
  // The current value as a wide string; a value that is not one raises the reader's error.
  virtual void Read(std::wstring& value) = 0;
  // Calls the callback once per element of the current array value, in order, with a reader of
  // that element; a value that is not an array raises the reader's error.
  virtual void DoIterateArray(const std::function<void(IObjectReader&)>& callback) = 0;
  // The custom reader registered for the type, or null.
  virtual ICustomReader* FindCustomReader(const std::type_info& type) = 0;
};

// The current value read as an array of UUIDs (custom reader, else the text forms ParseUuid
// accepts). An element that is not a UUID ends the reading with the parse error.
std::vector<boost::uuids::uuid> ReadUuidList(IObjectReader& reader);

}  // namespace quor
