// The platform's values through the object interfaces: dynamic values, hash tables, floats, UUIDs,
// decimals, times and intervals written through an IObjectWriter and read from an IObjectReader,
// and the two choices of a field's text form. A writer's or reader's own custom writer or reader
// for a type, when it offers one, handles the whole value in place of the forms here.
//   WriteAnyValue(writer, AnyValue::FromString(L"{\"b\":1,\"a\":[true,null]}"));  // {"a":[...],"b":1}
//   HashTable table;  ReadHashTable(reader, table);   // the members set into the caller's table
#pragma once

#include <boost/uuid/uuid.hpp>

#include "core/runtime/object_reader.h"
#include "core/runtime/object_writer.h"

namespace quor {

class AnyValue;
class HashTable;
class IFldFormat;
class Time;
class TimeInterval;

// Writing.
void WriteFloatDefault(IObjectWriter& writer, float value);
void WriteUuidText(IObjectWriter& writer, const boost::uuids::uuid& value);
// "%H:%M:%S%N" from protocol 5 on, "%H:%M:%S%N%z" before, as a string.
void WriteTime(IObjectWriter& writer, const Time& value);
void SerializeTime(IObjectWriter& writer, const Time& value);
void SerializeTimeInterval(IObjectWriter& writer, const TimeInterval& value);
// A value without a kind (moved from) raises AnyValueWrongTypeException, logged first.
void WriteAnyValue(IObjectWriter& writer, const AnyValue& value);
void SerializeAnyValue(IObjectWriter& writer, const AnyValue& value);
// The members in key order.
void WriteHashTable(IObjectWriter& writer, const HashTable& table);
// Protocol 5 or more and bit 13 of the field's flag word: date-times in their text form.
bool UseDateTimeTextForm(IObjectWriter& writer, const IFldFormat& format);
// Protocol 4 or more and a money precision above 3 or bit 14 of the flag word: decimals quoted.
// The format is a money field's (others have no precision to ask).
bool DecimalAsString(IObjectWriter& writer, const IFldFormat& format);

// Reading.
void ReadUuid(IObjectReader& reader, boost::uuids::uuid& value);
// Objects become hash tables and arrays mixed arrays, members and elements recursively.
void ReadAnyValue(IObjectReader& reader, AnyValue& value);
// The object's members set into the caller's table (an existing key is overwritten).
void ReadHashTable(IObjectReader& reader, HashTable& table);

}  // namespace quor
