#pragma once
// WebLogController: the recent log events of the in-memory log buffer.
//
//   GET /logs                           page of the newest events (rendered on the server); its
//                                       script appends new ones from the log topic of the push.
//   GET /api/logs?after=SEQ&limit=N     events newer than sequence SEQ, oldest first, at most N
//                                       (1..1000, default 200) of the newest.
//
// Thread-safety: safe for concurrent requests (the buffer is).

#include <Poco/AutoPtr.h>

#include "core/log_buffer.h"
#include "operator/web_router.h"
#include "operator/web_templates.h"

namespace pacenet::ops {

class WebLogController {
 public:
  // `buffer` may be null (no events); `templates` must outlive the controller.
  WebLogController(Poco::AutoPtr<app::LogBuffer> buffer, const WebTemplates& templates);

  void add_routes(WebRouter& router);

  static nlohmann::json event_json(const app::LogEvent& event);

 private:
  Poco::AutoPtr<app::LogBuffer> buffer_;
  const WebTemplates& templates_;
};

}  // namespace pacenet::ops
