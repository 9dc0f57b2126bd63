/*
 * Keeps named singletons that are built by their factories on first request or by start(), and
 * releases them in reverse order of creation. Lookups by name or by type both end in build(),
 * which runs the factory with the container as argument so that it can fetch what it depends on. A
 * single mutex covers entries, creation order and the closed flag, and is held while factories
 * run. After close() the container accepts no additions, lookups or start.
 */
#include "runtime/container.h"

#include <algorithm>

namespace pacenet::runtime {

Container::~Container() { close(); }

void Container::add_entry(std::string name, std::type_index type, std::string type_name,
                          std::function<std::shared_ptr<void>(Container&)> factory) {
  std::lock_guard guard(mutex_);
  if (closed_) throw ContainerError("the container is closed; cannot add '" + name + "'");
  if (find(name) != nullptr) {
    throw ContainerError("a singleton named '" + name + "' is registered already");
  }
  // Each entry has its own allocation, so references held by build() and pointers in created_ stay
  // valid when a factory adds entries and the vector grows.
  entries_.push_back(std::make_unique<Entry>(
      Entry{std::move(name), type, std::move(type_name), std::move(factory), nullptr, false}));
}

// The caller must hold mutex_, and the pointer is good until close() takes the entries away.
Container::Entry* Container::find(std::string_view name) {
  for (auto& entry : entries_) {
    if (entry->name == name) return entry.get();
  }
  return nullptr;
}

std::shared_ptr<void> Container::get_entry(std::string_view name, std::type_index type,
                                           const std::string& type_name) {
  std::lock_guard guard(mutex_);
  if (closed_)
    throw ContainerError("the container is closed; cannot get '" + std::string(name) + "'");
  Entry* entry = find(name);
  if (entry == nullptr) throw ContainerError("no singleton named '" + std::string(name) + "'");
  // The shared_ptr<void> handed back carries no type, so a mismatch has to be caught here.
  if (entry->type != type) {
    throw ContainerTypeError("singleton '" + entry->name + "' is a " + entry->type_name +
                             ", not a " + type_name);
  }
  return build(*entry);
}

std::shared_ptr<void> Container::get_by_type(std::type_index type, const std::string& type_name) {
  std::lock_guard guard(mutex_);
  if (closed_) throw ContainerError("the container is closed; cannot get a " + type_name);
  Entry* match = nullptr;
  for (auto& entry : entries_) {
    // Compares exact types: a singleton registered as a derived class is not found by its base.
    if (entry->type != type) continue;
    // The scan goes on after the first match to detect a second one, so the result never depends
    // on registration order.
    if (match != nullptr) {
      throw ContainerError("several singletons are a " + type_name + " ('" + match->name + "', '" +
                           entry->name + "'); get one by name");
    }
    match = entry.get();
  }
  if (match == nullptr) throw ContainerError("no singleton is a " + type_name);
  return build(*match);
}

// Called with mutex_ held. The factory may call back into the container on the same thread, which
// needs a mutex that its owner can lock again.
std::shared_ptr<void> Container::build(Entry& entry) {
  if (entry.instance) return entry.instance;
  // Catches cycles: if A's factory asks for B and B's asks for A, A is still marked as building
  // when the second request arrives.
  if (entry.building) {
    throw ContainerError("singleton '" + entry.name + "' depends on itself");
  }
  entry.building = true;
  std::shared_ptr<void> instance;
  try {
    instance = entry.factory(*this);
  } catch (const ContainerError&) {
    entry.building = false;
    throw;
  } catch (const std::exception& e) {
    // With the mark cleared and no instance stored, a later request runs the factory again.
    entry.building = false;
    throw ContainerError("building singleton '" + entry.name + "' failed: " + e.what());
  }
  entry.building = false;
  if (!instance) throw ContainerError("the factory of singleton '" + entry.name + "' gave nothing");
  entry.instance = std::move(instance);
  // Added after the factory returns, so dependencies it fetched come first: if A fetches B, the
  // order is B, A, and close() releases A before B.
  created_.push_back(&entry);
  return entry.instance;
}

bool Container::contains(std::string_view name) const {
  std::lock_guard guard(mutex_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const auto& entry) { return entry->name == name; });
}

std::vector<std::string> Container::names() const {
  std::lock_guard guard(mutex_);
  std::vector<std::string> result;
  for (const auto& entry : entries_) result.push_back(entry->name);
  return result;
}

void Container::start() {
  std::lock_guard guard(mutex_);
  if (closed_) throw ContainerError("the container is closed; cannot start it");
  // Index loop: a factory may register further singletons while we walk.
  for (std::size_t i = 0; i < entries_.size(); ++i) build(*entries_[i]);
}

void Container::close() {
  std::vector<std::shared_ptr<void>> released;
  std::vector<std::unique_ptr<Entry>> factories;
  {
    std::lock_guard guard(mutex_);
    if (closed_) return;
    // Set before anything is released, so a destructor that asks the container for a singleton
    // gets a ContainerError. A second close() returns above.
    closed_ = true;
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      // Moves out the container's own reference; an object that others still hold lives on until
      // they let go.
      released.push_back(std::move((*it)->instance));
    }
    created_.clear();
    // Leaves entries_ empty, so names() and contains() find nothing after closing.
    factories.swap(entries_);
  }
  // Destroy newest first, outside the lock, so destructors may still use older singletons.
  for (auto& instance : released) instance.reset();
  // Factories may hold instances of their own (add_instance); they go last.
  factories.clear();
}

}  // namespace pacenet::runtime
