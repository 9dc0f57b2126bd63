#pragma once
// WebRecordController: the paged JSON endpoints of the stored data.
//
//   GET /api/records?before=ID&size=N   stored records, newest id first, the page below record
//                                       id ID (all when absent); "next_before" continues.
//   GET /api/queue?page=P&size=N&status=NEW,SENT,...
//                                       queue rows in ascending id, page P (0 first) of the rows
//                                       in the given send statuses (every status when absent).
//
// size is 1..200 (default 20). A source that is not given answers 503; a bad parameter 400.
//
// Thread-safety: safe for concurrent requests (the services are).

#include "cloud/cloud_queue_service.h"
#include "cloud/timing_store_service.h"
#include "operator/web_router.h"

namespace pacenet::app {
class DataSource;
}  // namespace pacenet::app

namespace pacenet::ops {

class WebRecordController {
 public:
  static constexpr int kMaxPageSize = 200;

  // Any of them may be null; those given must outlive the controller.
  WebRecordController(app::DataSource* data_source, cloud::TimingStoreService* store,
                      cloud::CloudQueueService* queue);

  void add_routes(WebRouter& router);

 private:
  void records(WebExchange& exchange);
  void queue(WebExchange& exchange);

  app::DataSource* data_source_;
  cloud::TimingStoreService* store_;
  cloud::CloudQueueService* queue_;
};

}  // namespace pacenet::ops
