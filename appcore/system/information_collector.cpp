// The registry of collectors and the collection pass.
#include "appcore/system/information_collector.h"

#include "appcore/system/hardware_info.h"
#include "appcore/system/software_info.h"
#include "appcore/system/window_system.h"

namespace quor::appcore::informers {

// Builds the list of eight collectors and runs a collection pass over any such list. CollectAll
// keeps the list's order, so the order set here is also the order of the records.
CollectorList CreateCollectors() {
  CollectorList collectors;
  collectors.reserve(8);
  collectors.push_back(std::make_unique<OSInformationCollector>());
  collectors.push_back(std::make_unique<SystemInformationCollector>());
  collectors.push_back(std::make_unique<CPUInformationCollector>());
  collectors.push_back(std::make_unique<GPUInformationCollector>());
  collectors.push_back(std::make_unique<DisplayInformationCollector>());
  collectors.push_back(std::make_unique<WindowSystemCollector>());
  collectors.push_back(std::make_unique<StorageInformationCollector>());
  collectors.push_back(std::make_unique<EnvironmentCollector>());
  return collectors;
}

RecordList CollectAll(const CollectorList& collectors) {
  RecordList records;
  records.reserve(collectors.size());
  // Nothing is caught here, so one collector that throws, such as the graphics one when sh cannot
  // be started, costs the whole pass and the later collectors are not asked.
  for (const auto& collector : collectors) records.push_back(collector->Collect());
  return records;
}

}  // namespace quor::appcore::informers
