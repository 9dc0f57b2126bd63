#include "cloud/http_client_factory.h"

#include <Poco/Logger.h>

#include "cloud/cloud_api_exception.h"
#include "runtime/logging.h"

namespace pacenet::cloud {

HttpClientFactory::HttpClientFactory(HttpClientFactorySettings settings, runtime::Clock& clock)
    : settings_(std::move(settings)), clock_(clock) {}

HttpClientFactory::~HttpClientFactory() { close_all(); }

std::shared_ptr<HttpClient> HttpClientFactory::shared_client(bool own_tls) {
  std::lock_guard lock(mutex_);
  if (closed_) {
    throw CloudApiException(CloudApiException::Failure::kClosed,
                            "the shared HTTP clients are closed (shutting down)");
  }
  auto& slot = slots_[own_tls ? 1 : 0];
  if (!slot) slot = build_client(own_tls);
  return slot;
}

bool HttpClientFactory::has_shared_client(bool own_tls) const {
  std::lock_guard lock(mutex_);
  return slots_[own_tls ? 1 : 0] != nullptr;
}

HttpClientOptions HttpClientFactory::build_client_options(bool own_tls) const {
  HttpClientOptions options;
  options.name = own_tls ? "own-tls" : "platform-tls";
  options.ca_file = own_tls ? settings_.ca_file : std::filesystem::path();
  options.require_tls12 = own_tls;
  options.max_connections = settings_.max_connections;
  options.max_idle = settings_.max_idle;
  options.progress_interval = settings_.progress_interval;
  options.user_agent = settings_.user_agent;
  return options;
}

std::shared_ptr<HttpClient> HttpClientFactory::build_client(bool own_tls) const {
  return HttpClient::create(build_client_options(own_tls), clock_);
}

HttpRequestConfig HttpClientFactory::build_request_config() const {
  HttpRequestConfig config;
  config.connect_timeout = settings_.connect_timeout;
  config.connection_request_timeout = settings_.connection_request_timeout;
  config.socket_timeout = settings_.socket_timeout;
  config.max_body_bytes = settings_.max_body_bytes;
  return config;
}

void HttpClientFactory::close_all() noexcept {
  std::array<std::shared_ptr<HttpClient>, 2> closing;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    closing.swap(slots_);
  }
  for (auto& client : closing) {
    if (!client) continue;
    try {
      client->close();
    } catch (...) {
      // Quietly: shutdown goes on whatever a client does while closing.
    }
  }
}

}  // namespace pacenet::cloud
