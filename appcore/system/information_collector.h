// The system-information layer: collectors gather facts about the machine, the operating system,
// the window system and the running process into records; every record renders itself as a text
// block. A collection pass asks the eight collectors of the registry in their fixed order.
//   RecordList records = CollectAll(CreateCollectors());
//   if (const OSInfoData* os = FindRecord<OSInfoData>(records)) Use(os->name);
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quor::appcore::informers {

// A record of collected facts. It owns everything it holds and stays valid after its collector
// is gone.
class InfoData {
 public:
  virtual ~InfoData() = default;
  // The record's text block: a header line "[Name]" and one or more lines, each ending in '\n'.
  virtual std::wstring ToString() const = 0;
};

class IInformationCollector {
 public:
  virtual ~IInformationCollector() = default;
  // Gathers the facts afresh and returns a new record. Failures it expects (a missing file, an
  // unreachable display) leave fields empty; what escapes ends the collection pass.
  virtual std::unique_ptr<InfoData> Collect() = 0;
  virtual std::wstring GetName() const = 0;
};

// A record holding one plain value; its text is the value's ToText.
template <class T>
class InfoDataWrapper final : public InfoData {
 public:
  explicit InfoDataWrapper(T value) : value_(std::move(value)) {}
  const T& Value() const noexcept { return value_; }
  std::wstring ToString() const override { return ToText(value_); }

 private:
  T value_;
};

using CollectorList = std::vector<std::unique_ptr<IInformationCollector>>;
using RecordList = std::vector<std::unique_ptr<InfoData>>;

// One of each collector, in registry order: operating system, system (memory), processor,
// graphics adapters, displays, window system, storage, process environment.
CollectorList CreateCollectors();

// Asks every collector in list order; record n comes from collector n. An exception of a
// collector ends the pass: the records made so far are dropped and the exception goes on.
RecordList CollectAll(const CollectorList& collectors);

// The first record of the wanted type, or null.
template <class T>
const T* FindRecord(const RecordList& records) {
  for (const auto& record : records) {
    if (const T* found = dynamic_cast<const T*>(record.get())) return found;
  }
  return nullptr;
}

}  // namespace quor::appcore::informers
