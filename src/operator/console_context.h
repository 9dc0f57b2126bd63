#pragma once
// ConsoleContext: what an OperatorConsole works with, all borrowed and each optional (a console
// without a store answers its listings with one line saying so). One context is shared by the
// local console and every SSH console; the objects it points to must outlive them and be safe
// for concurrent use.

namespace pacenet::runtime {
class EventBus;
}  // namespace pacenet::runtime
namespace pacenet::timing {
class AppInfo;
class LinkManager;
}  // namespace pacenet::timing
namespace pacenet::cloud {
class CloudQueueService;
class TimingStoreService;
}  // namespace pacenet::cloud
namespace pacenet::app {
class DataSource;
}  // namespace pacenet::app

namespace pacenet::ops {

class RelayStatusMonitor;

struct ConsoleContext {
  // Link commands go to its connected session; its bus carries the link events shown.
  timing::LinkManager* link_manager = nullptr;
  const RelayStatusMonitor* status = nullptr;
  cloud::TimingStoreService* store = nullptr;
  cloud::CloudQueueService* queue = nullptr;
  // Listings that the store services have no look-up for read it directly.
  app::DataSource* data_source = nullptr;
  const timing::AppInfo* app_info = nullptr;
  // The exit word publishes timing::AppControlEvent(kExit) here; the shell subscribes.
  runtime::EventBus* control_bus = nullptr;
};

}  // namespace pacenet::ops
