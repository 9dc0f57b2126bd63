#include "timing/link/timing_link_session.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include <random>
#include <stdexcept>

#include "runtime/logging.h"
#include "timing/decode/record_codec_util.h"
#include "timing/frames/command00.h"
#include "timing/frames/command49.h"
#include "timing/frames/command56.h"
#include "timing/frames/command_context.h"
#include "timing/frames/command_encoding_exception.h"
#include "timing/frames/fetch_command_a.h"
#include "timing/frames/fetch_command_b.h"
#include "timing/frames/fetch_command_c.h"
#include "timing/frames/fetch_command_d.h"
#include "timing/frames/fetch_command_e.h"
#include "timing/frames/long_id_command.h"
#include "timing/frames/mode_switch_command.h"
#include "timing/frames/parameter_command.h"
#include "timing/link/link_session_event.h"
#include "timing/link/session_message_listener.h"

namespace pacenet::timing {
namespace {

// Holds a worker whose last owner was a handler of the worker's own bus, which cannot shut that
// bus down; published on the application bus, it is let go on that bus's dispatcher thread.
struct RetiredLinkWorker {
  std::shared_ptr<LinkWorker> worker;
  std::shared_ptr<SessionMessageListener> listener;
};

std::array<std::uint8_t, 4> draw_session_id(runtime::Clock& clock) {
  std::random_device device;
  std::mt19937 generator(static_cast<std::uint32_t>(clock.steady_now().time_since_epoch().count()) ^
                         device());
  const std::uint32_t value = static_cast<std::uint32_t>(generator());
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::vector<std::uint8_t> address_bytes(const std::optional<Poco::Net::IPAddress>& address) {
  if (!address) return {};
  const auto* raw = static_cast<const std::uint8_t*>(address->addr());
  return {raw, raw + address->length()};
}

}  // namespace

TimingLinkSession::TimingLinkSession(LinkKind kind, std::string host,
                                     Poco::Net::IPAddress host_address, std::int32_t port,
                                     runtime::EventBus& application_bus,
                                     TimingLinkSessionSettings settings)
    : logger_(runtime::get_logger("timing.link.session")),
      host_(std::move(host)),
      host_address_(std::move(host_address)),
      port_(port),
      application_bus_(application_bus),
      settings_(std::move(settings)),
      clock_(*settings_.clock),
      charset_(RecordCodecUtil::charset_for(kind)) {}

TimingLinkSession::~TimingLinkSession() {
  std::lock_guard lock(lifecycle_mutex_);
  disconnect_locked();
}

void TimingLinkSession::connect() {
  std::lock_guard lock(lifecycle_mutex_);
  if (connected_ && is_link_connected()) {
    logger_.information(fmt::format("{}:{} is connected already", host_, port_));
    return;
  }
  if (connected_) disconnect_locked();  // the old link died: clear it away first
  connect_locked();
}

void TimingLinkSession::reconnect() {
  std::lock_guard lock(lifecycle_mutex_);
  if (connected_) disconnect_locked();
  connect_locked();
}

void TimingLinkSession::disconnect() {
  std::lock_guard lock(lifecycle_mutex_);
  if (!connected_) {
    logger_.debug(fmt::format("{}:{} is not connected", host_, port_));
  }
  disconnect_locked();
}

void TimingLinkSession::connect_locked() {
  if (weak_from_this().expired()) {
    throw std::logic_error("a link session must be owned by a std::shared_ptr to connect");
  }
  // Every connection begins with the handshake: the device's header is what is read first.
  mode_.store(ProtocolMode::kAwaitHeader);
  TimingStreamDecoderSettings decoder_settings = settings_.decoder;
  decoder_settings.charset = charset_;
  auto decoder = std::make_shared<TimingStreamDecoder>(get_link_kind(), decoder_settings, clock_);
  {
    std::lock_guard lock(state_mutex_);
    decoder_ = decoder;
  }
  logger_.information(fmt::format("connecting to {} port {}, protocol mode {}",
                                  host_address_.toString(), port_, enum_name(mode_.load())));
  auto link = std::make_shared<TcpTimingLink>(host_address_, port_, decoder, settings_.link);
  link->connect();  // its failure leaves everything else undone

  std::shared_ptr<LinkWorker> worker;
  std::shared_ptr<SessionMessageListener> listener;
  bool announced = false;
  try {
    LinkStatus status;
    status.session_id = draw_session_id(clock_);
    traffic_.log_tagged(TrafficTag::kSessionId, status.session_id);
    status.local_mac = link->local_mac_address().value_or(std::array<std::uint8_t, 6>{});
    traffic_.log_tagged(TrafficTag::kLocalMac, status.local_mac);
    status.remote_address = link->remote_address();
    traffic_.log_tagged(TrafficTag::kRemoteAddress, address_bytes(status.remote_address));
    status.local_address = link->local_address();
    traffic_.log_tagged(TrafficTag::kAddress, address_bytes(status.local_address));
    status.local_host_name = link->local_host_name().value_or("");
    status.remote_host_name = link->remote_host_name().value_or("");
    decoder->set_local_identity(status.local_identity());
    decoder->set_protocol_mode(mode_.load());

    LinkWorkerSettings worker_settings = settings_.worker;
    worker_settings.name = fmt::format("link-{}", port_);
    worker_settings.read_check = header_check(decoder);
    worker = std::make_shared<LinkWorker>(link, worker_settings, clock_);
    listener = std::make_shared<SessionMessageListener>(
        weak_from_this(), application_bus_,
        SessionMessageListenerOptions{worker, settings_.acknowledge_after_storing, settings_.acks});
    listener->subscribe(worker->event_bus());
    {
      std::lock_guard lock(state_mutex_);
      status_ = status;
      link_ = link;
      worker_ = worker;
      listener_ = listener;
    }
    // Published before the worker starts, so that every event of this connection follows it.
    application_bus_.publish(
        LinkSessionEvent{shared_from_this(), LinkSessionState::kConnected, link->describe()});
    announced = true;
    worker->start();
    listener->send_startup_request();
  } catch (...) {
    // Half made: take down what was made, so nothing runs for a session that did not connect.
    {
      std::lock_guard lock(state_mutex_);
      link_.reset();
      worker_.reset();
      listener_.reset();
    }
    if (worker) worker->stop();
    worker.reset();
    link->close();
    if (announced) {
      application_bus_.publish(LinkSessionEvent{shared_from_this(), LinkSessionState::kLinkDown,
                                                "the connection could not be set up"});
    }
    throw;
  }
  connected_ = true;
}

std::function<std::optional<std::string>()> TimingLinkSession::header_check(
    std::shared_ptr<TimingStreamDecoder> decoder) {
  if (settings_.header_timeout <= runtime::Millis::zero()) return {};
  // Runs on the reader, which alone touches the decoder's buffer; the decoder leaves the header
  // mode on that thread as soon as it has read the header.
  return [this, decoder = std::move(decoder),
          deadline = clock_.deadline_after(settings_.header_timeout),
          seen = false]() mutable -> std::optional<std::string> {
    if (seen) return std::nullopt;
    if (decoder->protocol_mode() != ProtocolMode::kAwaitHeader) {
      seen = true;
      return std::nullopt;
    }
    if (clock_.steady_now() < deadline) return std::nullopt;
    logger_.warning(fmt::format(
        "{}:{}: no header from the device within {} ms; {} bytes wait undecoded; connecting again",
        host_, port_, settings_.header_timeout.count(), decoder->buffered_bytes()));
    return std::string(kNoHeaderText);
  };
}

void TimingLinkSession::disconnect_locked() {
  std::shared_ptr<LinkWorker> worker;
  std::shared_ptr<TcpTimingLink> link;
  std::shared_ptr<SessionMessageListener> listener;
  std::shared_ptr<TimingStreamDecoder> decoder;
  {
    std::lock_guard lock(state_mutex_);
    worker = std::move(worker_);
    link = std::move(link_);
    listener = std::move(listener_);
    decoder = decoder_;
  }
  connected_ = false;
  if (worker) {
    worker->stop();
    // The connection's read buffer is big; it goes with the connection, once no read can run.
    if (decoder && worker->loops_ended()) decoder->release_read_buffer();
    if (worker->event_bus().handler_pool().runs_on_current_thread()) {
      application_bus_.publish_async(RetiredLinkWorker{std::move(worker), std::move(listener)});
    }
    worker.reset();  // drains the worker's bus: the listener reports the stop
  }
  if (link) link->close();
}

void TimingLinkSession::stop_reading() {
  if (const auto worker = current_worker()) worker->stop_reading();
}

bool TimingLinkSession::await_input_handled(runtime::Millis timeout) {
  const auto worker = current_worker();
  if (!worker) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!worker->await_reader_ended(timeout)) return false;
  return worker->event_bus().await_handled(runtime::real_time_left(deadline));
}

bool TimingLinkSession::await_acks_written(runtime::Millis timeout) {
  std::shared_ptr<LinkWorker> worker;
  std::shared_ptr<SessionMessageListener> listener;
  {
    std::lock_guard lock(state_mutex_);
    worker = worker_;
    listener = listener_;
  }
  if (!worker || !listener) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const bool settled = listener->acks().await_empty(timeout);
  return worker->await_written(runtime::real_time_left(deadline)) && settled;
}

std::size_t TimingLinkSession::acks_waiting() const {
  std::lock_guard lock(state_mutex_);
  return listener_ ? listener_->acks().waiting() : 0;
}

bool TimingLinkSession::is_link_connected() const {
  std::lock_guard lock(state_mutex_);
  return link_ && link_->is_connected() && worker_ && worker_->is_running();
}

LinkStatus TimingLinkSession::get_status() const {
  std::lock_guard lock(state_mutex_);
  return status_;
}

std::shared_ptr<TimingStreamDecoder> TimingLinkSession::get_decoder() const {
  std::lock_guard lock(state_mutex_);
  return decoder_;
}

std::shared_ptr<LinkWorker> TimingLinkSession::current_worker() const {
  std::lock_guard lock(state_mutex_);
  return worker_;
}

void TimingLinkSession::set_protocol_mode(ProtocolMode mode) {
  mode_.store(mode);
  if (auto decoder = get_decoder()) decoder->set_protocol_mode(mode);
}

void TimingLinkSession::set_peer(const std::array<std::uint8_t, 6>& mac,
                                 const std::array<std::uint8_t, 4>& id, const std::string& name) {
  std::lock_guard lock(state_mutex_);
  status_.peer_mac = mac;
  status_.peer_id = id;
  status_.remote_host_name = name;
}

CommandContext TimingLinkSession::command_context(std::string_view message_name) {
  const LinkStatus status = get_status();
  const std::span<const std::uint8_t> peer_id = status.peer_id
                                                    ? std::span<const std::uint8_t>(*status.peer_id)
                                                    : std::span<const std::uint8_t>();
  const std::span<const std::uint8_t> peer_mac =
      status.peer_mac ? std::span<const std::uint8_t>(*status.peer_mac)
                      : std::span<const std::uint8_t>();
  CommandContext context;
  context.address =
      OutgoingAddress::from_bytes(message_name, status.local_identity(), peer_id, peer_mac);
  context.sequence_number = ++sequence_;
  context.charset = charset_;
  context.clock = &clock_;
  return context;
}

template <class M, class... Args>
std::optional<std::int32_t> TimingLinkSession::build_and_send(std::string_view name,
                                                              Args&&... args) {
  if (!current_worker()) return std::nullopt;  // not connected: dropped, nothing changes
  std::shared_ptr<M> message;
  std::int32_t sequence = 0;
  try {
    CommandContext context = command_context(name);
    sequence = context.sequence_number;
    message = std::make_shared<M>(context, std::forward<Args>(args)...);
  } catch (const CommandEncodingException& e) {
    logger_.error(fmt::format("{}:{}: {} refused: {}", host_, port_, name, e.what()));
    throw;
  }
  if (!send(std::move(message))) return std::nullopt;
  return sequence;
}

std::optional<std::int32_t> TimingLinkSession::send_command(std::int64_t request_id) {
  return build_and_send<LongIdCommand>(LongIdCommand::kMessageName, request_id, request_id);
}

std::optional<std::int32_t> TimingLinkSession::send_command(const ParameterCommand& earlier) {
  return build_and_send<LongIdCommand>(LongIdCommand::kMessageName, earlier.request_id(),
                                       std::int64_t{earlier.sequence_number()});
}

std::optional<std::int32_t> TimingLinkSession::send_command(std::int64_t request_id,
                                                            std::int64_t value) {
  return build_and_send<LongIdCommand>(LongIdCommand::kMessageName, request_id, value);
}

std::optional<std::int32_t> TimingLinkSession::send_fetch_e(std::int64_t request_id,
                                                            bool expects_reply) {
  return build_and_send<FetchCommandE>(FetchCommandE::kMessageName, request_id, expects_reply);
}

std::optional<std::int32_t> TimingLinkSession::send_mode_switch() {
  return build_and_send<ModeSwitchCommand>(ModeSwitchCommand::kMessageName);
}

std::optional<std::int32_t> TimingLinkSession::send_fetch_d(std::int64_t request_id,
                                                            bool expects_reply) {
  return build_and_send<FetchCommandD>(FetchCommandD::kMessageName, request_id, expects_reply);
}

std::optional<std::int32_t> TimingLinkSession::send_command56(std::int64_t request_id,
                                                              bool expects_reply) {
  return build_and_send<Command56>(Command56::kMessageName, request_id, expects_reply);
}

std::optional<std::int32_t> TimingLinkSession::send_command49(std::int64_t request_id,
                                                              std::int64_t value) {
  return build_and_send<Command49>(Command49::kMessageName, request_id, value);
}

std::optional<std::int32_t> TimingLinkSession::send_fetch_b(std::int64_t request_id,
                                                            bool expects_reply) {
  return build_and_send<FetchCommandB>(FetchCommandB::kMessageName, request_id, expects_reply);
}

std::optional<std::int32_t> TimingLinkSession::send_fetch_a(std::int64_t request_id,
                                                            bool expects_reply) {
  return build_and_send<FetchCommandA>(FetchCommandA::kMessageName, request_id, expects_reply);
}

std::optional<std::int32_t> TimingLinkSession::send_fetch_c(std::int64_t request_id,
                                                            std::int64_t value,
                                                            bool expects_reply) {
  return build_and_send<FetchCommandC>(FetchCommandC::kMessageName, request_id, value,
                                       expects_reply);
}

std::optional<std::int32_t> TimingLinkSession::send_command00(std::int64_t request_id,
                                                              std::int64_t value) {
  return build_and_send<Command00>(Command00::kMessageName, request_id, value);
}

bool TimingLinkSession::send(std::shared_ptr<const OutgoingMessage> message) {
  if (!message) return false;
  const auto worker = current_worker();
  if (!worker) return false;
  if (dynamic_cast<const ModeSwitchCommand*>(message.get())) {
    set_protocol_mode(ProtocolMode::kSwitched);
  }
  file_request(message);
  const std::int64_t request_id = message->request_id();
  if (!worker->enqueue(std::move(message))) {
    if (request_id != 0) forget_request(request_id);
    return false;
  }
  return true;
}

void TimingLinkSession::file_request(const std::shared_ptr<const OutgoingMessage>& message) {
  const std::int64_t id = message->request_id();
  if (id == 0) return;  // acknowledgements and announcements name no request
  std::lock_guard lock(pending_mutex_);
  auto [entry, fresh] = pending_.try_emplace(id);
  entry->second.push_back(message);
  if (!fresh) return;
  pending_order_.push_back(id);
  while (pending_.size() > settings_.max_pending_requests && !pending_order_.empty()) {
    pending_.erase(pending_order_.front());
    pending_order_.pop_front();
  }
}

std::vector<std::shared_ptr<const OutgoingMessage>> TimingLinkSession::pending_requests(
    std::int64_t request_id) const {
  std::lock_guard lock(pending_mutex_);
  const auto found = pending_.find(request_id);
  if (found == pending_.end()) return {};
  return found->second;
}

void TimingLinkSession::forget_request(std::int64_t request_id) {
  std::lock_guard lock(pending_mutex_);
  if (pending_.erase(request_id) == 0) return;
  std::erase(pending_order_, request_id);
}

std::size_t TimingLinkSession::pending_request_count() const {
  std::lock_guard lock(pending_mutex_);
  return pending_.size();
}

}  // namespace pacenet::timing
