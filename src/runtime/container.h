#pragma once
// The registry of the relay's long-lived singletons. One configure function registers a factory
// per singleton under a unique name; start() builds them in registration order (a factory may
// get() the singletons it depends on, which are then built first); close() releases them in the
// reverse order of their creation.
//
// Lookups are by type (the one singleton registered with exactly that type) or by name (which
// must have been registered with exactly that type: asking for the wrong type is a
// ContainerTypeError naming both types). Thread-safety: every method is safe from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "runtime/type_name.h"

namespace pacenet::runtime {

class ContainerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ContainerTypeError : public ContainerError {
 public:
  using ContainerError::ContainerError;
};

class Container {
 public:
  template <class T>
  using Factory = std::function<std::shared_ptr<T>(Container&)>;

  Container() = default;
  ~Container();
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  // Registers a singleton built on first get() or at start(). Throws ContainerError when the
  // name is taken or the container is closed.
  template <class T>
  void add(std::string name, Factory<T> factory) {
    add_entry(std::move(name), typeid(T), type_name<T>(),
              [factory = std::move(factory)](Container& c) -> std::shared_ptr<void> {
                return factory(c);
              });
  }

  // Registers an object built elsewhere.
  template <class T>
  void add_instance(std::string name, std::shared_ptr<T> instance) {
    add<T>(std::move(name), [instance = std::move(instance)](Container&) { return instance; });
  }

  // The singleton registered under `name`, built if needed. Throws ContainerError when there is
  // none (or its factory fails or returns nothing) and ContainerTypeError when it is not a T.
  template <class T>
  std::shared_ptr<T> get(std::string_view name) {
    return std::static_pointer_cast<T>(get_entry(name, typeid(T), type_name<T>()));
  }

  // The one singleton registered as a T. Throws ContainerError when there is none or several.
  template <class T>
  std::shared_ptr<T> get() {
    return std::static_pointer_cast<T>(get_by_type(typeid(T), type_name<T>()));
  }

  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;

  // Builds every singleton not built yet, in registration order. A failure propagates (as
  // ContainerError with the name and the cause) and leaves the ones built so far in place.
  void start();
  // Releases the singletons, newest first; afterwards get() and add() throw. Idempotent.
  void close();

 private:
  struct Entry {
    std::string name;
    std::type_index type;
    std::string type_name;
    std::function<std::shared_ptr<void>(Container&)> factory;
    std::shared_ptr<void> instance;
    bool building = false;
  };

  void add_entry(std::string name, std::type_index type, std::string type_name,
                 std::function<std::shared_ptr<void>(Container&)> factory);
  std::shared_ptr<void> get_entry(std::string_view name, std::type_index type,
                                  const std::string& type_name);
  std::shared_ptr<void> get_by_type(std::type_index type, const std::string& type_name);
  std::shared_ptr<void> build(Entry& entry);
  Entry* find(std::string_view name);

  // Recursive: a factory runs under the lock and may get() its dependencies.
  mutable std::recursive_mutex mutex_;
  std::vector<std::unique_ptr<Entry>> entries_;  // guarded by mutex_, in registration order
  std::vector<Entry*> created_;                  // guarded by mutex_, in creation order
  bool closed_ = false;                          // guarded by mutex_
};

}  // namespace pacenet::runtime
