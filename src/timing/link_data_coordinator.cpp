#include "timing/link_data_coordinator.h"

#include <algorithm>
#include <utility>

namespace pacenet::timing {

LinkDataCoordinator::Registration& LinkDataCoordinator::Registration::operator=(
    Registration&& other) noexcept {
  if (this != &other) {
    release();
    coordinator_ = std::exchange(other.coordinator_, nullptr);
    listener_ = std::move(other.listener_);
  }
  return *this;
}

void LinkDataCoordinator::Registration::release() noexcept {
  if (coordinator_ && listener_) {
    try {
      coordinator_->remove_listener(listener_);
    } catch (...) {
      // Only an allocation can fail here; the listener then stays, which a one-shot one survives.
    }
  }
  coordinator_ = nullptr;
  listener_.reset();
}

LinkDataCoordinator::LinkDataCoordinator(runtime::EventBus& link_bus, LinkDataSink* sink,
                                         LinkSelectionControl* selection,
                                         runtime::EventBus* application_bus,
                                         runtime::EventBus* data_bus, runtime::Clock& clock,
                                         LinkDataCoordinatorSettings settings)
    : sink_(sink),
      selection_(selection),
      application_bus_(application_bus),
      data_bus_(data_bus),
      clock_(clock),
      settings_(std::move(settings)),
      listeners_(std::make_shared<const ListenerList>()) {
  // One subscription per event class of the variant, all ending in handle().
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (subscriptions_.push_back(link_bus.subscribe<std::variant_alternative_t<I, LinkReplyEvent>>(
         [this](const std::variant_alternative_t<I, LinkReplyEvent>& event) {
           handle(LinkReplyEvent(std::in_place_index<I>, event));
         })),
     ...);
  }
  (std::make_index_sequence<std::variant_size_v<LinkReplyEvent>>());
}

LinkDataCoordinator::~LinkDataCoordinator() { stop(); }

void LinkDataCoordinator::add_listener(ListenerPtr listener) {
  if (!listener) return;
  std::lock_guard lock(mutex_);
  auto next = std::make_shared<ListenerList>(*listeners_);
  next->push_back(std::move(listener));
  listeners_ = std::move(next);
}

void LinkDataCoordinator::remove_listener(const ListenerPtr& listener) {
  std::lock_guard lock(mutex_);
  auto found = std::find(listeners_->begin(), listeners_->end(), listener);
  if (found == listeners_->end()) return;
  auto next = std::make_shared<ListenerList>(*listeners_);
  next->erase(next->begin() + (found - listeners_->begin()));
  listeners_ = std::move(next);
}

LinkDataCoordinator::Registration LinkDataCoordinator::register_listener(ListenerPtr listener) {
  if (!listener) return {};
  add_listener(listener);
  return Registration(this, std::move(listener));
}

std::size_t LinkDataCoordinator::listener_count() const { return snapshot()->size(); }

std::shared_ptr<const LinkDataCoordinator::ListenerList> LinkDataCoordinator::snapshot() const {
  std::lock_guard lock(mutex_);
  return listeners_;
}

void LinkDataCoordinator::dispatch(const LinkReplyEvent& event) const {
  const auto listeners = snapshot();
  for (const auto& listener : *listeners) listener->on_reply(event);
}

void LinkDataCoordinator::handle(const LinkReplyEvent& event) {
  if (sink_ && !std::holds_alternative<LinkSessionEvent>(event)) sink_->on_link_data(event);
  dispatch(event);
}

void LinkDataCoordinator::stop() {
  std::vector<runtime::EventBus::Subscription> subscriptions;
  {
    std::lock_guard lock(subscriptions_mutex_);
    subscriptions.swap(subscriptions_);
  }
  for (auto& subscription : subscriptions) subscription.unsubscribe();
}

}  // namespace pacenet::timing
